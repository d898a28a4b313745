// vmalloc and vmap memory used through the MMU: loads and stores at
// vmalloc addresses go through the PTEs the vmalloc code wrote.
#include "mmu_on.h"
#include "vmalloc_fixture.h"

#include <ovrin/gfp.h>
#include <ovrin/mm.h>

using namespace vmtest;
using mmtest::mmu_on;

OVTEST(vmalloc_mmu, stores_through_the_area_land_in_its_pages)
{
	constexpr unsigned pages = 3;
	auto *p = static_cast<volatile u32 *>(vzalloc(pages * PAGE_SIZE));
	ASSERT_TRUE(p);
	struct vm_struct *area = find_vm_area(const_cast<u32 *>(p));
	u32 sum = 0;
	{
		mmu_on on;
		for (unsigned i = 0; i < pages * PAGE_SIZE / 4; i++)
			sum += p[i];
		for (unsigned i = 0; i < pages * PAGE_SIZE / 4; i++)
			p[i] = 0x1000 + i;
	}
	EXPECT_EQ(sum, 0U);
	// Each page of the area, read through the direct mapping.
	bool ok = true;
	for (unsigned pg = 0; pg < pages; pg++) {
		const u32 *w = static_cast<const u32 *>(page_address(area->pages[pg]));
		for (unsigned i = 0; i < PAGE_SIZE / 4; i++)
			ok &= w[i] == 0x1000 + pg * PAGE_SIZE / 4 + i;
	}
	EXPECT_TRUE(ok);
	vfree(const_cast<u32 *>(p));
}

OVTEST(vmalloc_mmu, vmap_shows_caller_pages_in_the_given_order)
{
	struct page *pg[2] = {alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL)};
	struct page *order[2] = {pg[1], pg[0]};
	*static_cast<u32 *>(page_address(pg[0])) = 0xaaaa0000;
	*static_cast<u32 *>(page_address(pg[1])) = 0xbbbb1111;
	auto *v = static_cast<volatile u32 *>(vmap(order, 2, VMAREA_VMAP, PAGE_KERNEL));
	ASSERT_TRUE(v);
	u32 first, second;
	{
		mmu_on on;
		first = v[0];
		second = v[PAGE_SIZE / 4];
		v[1] = 0x12345678;
	}
	EXPECT_EQ(first, 0xbbbb1111U);
	EXPECT_EQ(second, 0xaaaa0000U);
	EXPECT_EQ(static_cast<u32 *>(page_address(pg[1]))[1], 0x12345678U);
	vunmap(const_cast<u32 *>(v));
	__free_page(pg[0]);
	__free_page(pg[1]);
}

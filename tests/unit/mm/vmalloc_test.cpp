// vmalloc areas: guard pages and PTEs, the flags and alignment of areas,
// freeing (bad addresses, inner addresses, deferred frees), vmap of caller
// pages, and the /proc/vmallocinfo lines.
#include "../kernel/deferred.h"
#include "mm_env.h"
#include "user_mm.h"
#include "vmalloc_fixture.h"

#include <ovrin/gfp.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <ovrin/errno.h>
#include <ovrin/vmstat.h>

using namespace vmtest;

namespace {

constexpr unsigned long P = PAGE_SIZE;

char info[8192];

const char *vmallocinfo()
{
	vmallocinfo_show(info, sizeof(info));
	return info;
}

// The line of /proc/vmallocinfo that starts with the area's range.
// The line of the area at addr.  Addresses are shown raw to a privileged
// reader (kptr_restrict 1), whatever state the pointer-hash key is in.
const char *line_of(const void *addr)
{
	int saved = kptr_restrict;
	kptr_restrict = 1;
	char head[40];
	snprintf(head, sizeof(head), "0x%pK-", addr);
	const char *p = strstr(vmallocinfo(), head);
	kptr_restrict = saved;
	return p;
}

bool line_has(const char *line, const char *what)
{
	if (!line)
		return false;
	const char *eol = strchr(line, '\n');
	const char *hit = strstr(line, what);
	return hit && (!eol || hit < eol);
}

} // namespace

OVTEST(vmalloc, one_byte_maps_one_page_before_a_guard_page)
{
	unsigned long before = vmalloc_nr_pages();
	auto *p = static_cast<char *>(vmalloc(1));
	ASSERT_TRUE(p);
	EXPECT_TRUE(is_vmalloc_addr(p));
	struct vm_struct *area = find_vm_area(p);
	ASSERT_TRUE(area);
	EXPECT_EQ(area->addr, (void *)p);
	EXPECT_EQ(area->size, 2 * P);
	EXPECT_EQ(get_vm_area_size(area), P);
	EXPECT_EQ(area->nr_pages, 1U);
	EXPECT_EQ(area->flags, VMAREA_VMALLOC);
	EXPECT_EQ(vmalloc_nr_pages(), before + 1);
	EXPECT_EQ(pte_of(p), pfn_pte(page_to_pfn(area->pages[0]), PAGE_KERNEL));
	EXPECT_EQ(pte_of(p + P), 0U);
	EXPECT_EQ(vmalloc_to_page(p + 100), area->pages[0]);
	EXPECT_EQ(find_vm_area(p + P), area); // the guard page is part of the range

	vfree(p);
	EXPECT_EQ(find_vm_area(p), (struct vm_struct *)nullptr);
	EXPECT_EQ(pte_of(p), 0U);
	EXPECT_EQ(vmalloc_nr_pages(), before);
	EXPECT_EQ(vmalloc_to_page(p), (struct page *)nullptr);
}

OVTEST(vmalloc, zero_size_fails_with_a_report)
{
	// Allocation-failure reports are rate limited to one per 10 s.
	time_test::pass_jiffies(11 * HZ);
	ovtest_capture_start();
	void *p = vmalloc(0);
	ovtest_capture_stop();
	EXPECT_EQ(p, (void *)nullptr);
	EXPECT_LOGGED("vmalloc: allocation failure: 0 bytes");

	time_test::pass_jiffies(11 * HZ);
	ovtest_capture_start();
	p = vmalloc((totalram_pages() + 1) * P);
	ovtest_capture_stop();
	EXPECT_EQ(p, (void *)nullptr);
	EXPECT_LOGGED("vmalloc: allocation failure:");
}

OVTEST(vmalloc, family_flags_and_alignment)
{
	struct {
		const char *name;
		void *(*fn)(unsigned long);
		unsigned long flags;
		unsigned long align;
		bool zeroed;
	} const cases[] = {
		{"vmalloc", vmalloc, VMAREA_VMALLOC, P, false},
		{"vzalloc", vzalloc, VMAREA_VMALLOC, P, true},
		{"vmalloc_32", vmalloc_32, VMAREA_VMALLOC, P, false},
		{"vmalloc_user", vmalloc_user, VMAREA_VMALLOC | VMAREA_USERMAP, SHMLBA, true},
		{"vmalloc_32_user", vmalloc_32_user, VMAREA_VMALLOC | VMAREA_USERMAP, SHMLBA, true},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		// Leave a one-page area first so that an alignment above a page shows.
		void *pad = vmalloc(P);
		void *p = c.fn(3 * P);
		ASSERT_TRUE(p);
		struct vm_struct *area = find_vm_area(p);
		ASSERT_TRUE(area);
		EXPECT_EQ(area->flags, c.flags);
		EXPECT_EQ(reinterpret_cast<unsigned long>(p) % c.align, 0UL);
		EXPECT_EQ(area->nr_pages, 3U);
		if (c.zeroed) {
			// The MMU is off: read the pages through their direct mapping.
			bool zero = true;
			for (unsigned i = 0; i < 3; i++) {
				const u8 *b = static_cast<const u8 *>(page_address(area->pages[i]));
				for (unsigned j = 0; j < P; j++)
					zero &= b[j] == 0;
			}
			EXPECT_TRUE(zero);
		}
		vfree(p);
		vfree(pad);
	}
	t->context = nullptr;
}

OVTEST(vmalloc, ioremap_areas_align_to_their_size)
{
	constexpr unsigned long W = 0x94000000;
	settle();
	struct {
		unsigned long size, expect;
	} const cases[] = {
		{5UL << 20, W + (8UL << 20)},
		{64UL << 20, W + (16UL << 20)},
		{2048, W + P},
	};
	for (const auto &c : cases) {
		struct vm_struct *area = __get_vm_area_caller(c.size, VMAREA_IOREMAP, W + P, W + (256UL << 20),
							      __builtin_return_address(0));
		ASSERT_TRUE(area);
		EXPECT_EQ(reinterpret_cast<unsigned long>(area->addr), c.expect);
		EXPECT_EQ(area->size, PAGE_ALIGN(c.size) + P);
		free_vm_area(area);
		settle();
	}
}

OVTEST(vmalloc, vfree_of_bad_inner_and_unknown_addresses)
{
	auto *p = static_cast<char *>(vmalloc(3 * P));
	ASSERT_TRUE(p);

	ovtest_capture_start();
	vfree(p + 8);
	ovtest_capture_stop();
	EXPECT_LOGGED("Trying to vfree() bad address");
	EXPECT_TRUE(find_vm_area(p));

	ovtest_capture_start();
	vfree(reinterpret_cast<void *>(0x93000000));
	ovtest_capture_stop();
	EXPECT_LOGGED("Trying to vfree() nonexistent vm area");

	vfree(nullptr);
	vfree(p + P); // inside the area: the whole area goes
	EXPECT_EQ(find_vm_area(p), (struct vm_struct *)nullptr);
	EXPECT_EQ(pte_of(p), 0U);
	EXPECT_EQ(pte_of(p + 2 * P), 0U);
}

OVTEST(vmalloc, vfree_atomic_defers_through_the_worker)
{
	unsigned long before = vmalloc_nr_pages();
	void *p = vmalloc(2 * P);
	ASSERT_TRUE(p);
	vfree_atomic(p);
	EXPECT_TRUE(find_vm_area(p) != nullptr);
	rcu_test::run_workers();
	EXPECT_EQ(find_vm_area(p), (struct vm_struct *)nullptr);
	EXPECT_EQ(vmalloc_nr_pages(), before);
}

OVTEST(vmalloc, vmap_maps_caller_pages_and_vunmap_keeps_them)
{
	struct page *pages[3];
	for (auto &pg : pages)
		pg = alloc_page(GFP_KERNEL);
	auto *p = static_cast<char *>(vmap(pages, 3, VMAREA_VMAP, PAGE_KERNEL));
	ASSERT_TRUE(p);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(vmalloc_to_page(p + i * P), pages[i]);
	const char *line = line_of(p);
	ASSERT_TRUE(line);
	EXPECT_TRUE(line_has(line, " vmap\n"));
	EXPECT_FALSE(line_has(line, "pages="));
	EXPECT_FALSE(line_has(line, " vmalloc"));
	EXPECT_EQ(find_vm_area(p)->pages, (struct page **)nullptr);
	vunmap(p);
	EXPECT_EQ(find_vm_area(p), (struct vm_struct *)nullptr);
	for (auto pg : pages)
		EXPECT_EQ(page_ref_count(pg), 1);

	EXPECT_EQ(vmap(pages, totalram_pages() + 1, VMAREA_VMAP, PAGE_KERNEL), (void *)nullptr);
	for (auto pg : pages)
		__free_page(pg);
}

OVTEST(vmalloc, vmap_with_put_pages_hands_the_array_over)
{
	auto **pages = static_cast<struct page **>(kmalloc(2 * sizeof(struct page *), GFP_KERNEL));
	pages[0] = alloc_page(GFP_KERNEL);
	pages[1] = alloc_page(GFP_KERNEL);
	unsigned long vm_pages = vmalloc_nr_pages();
	void *p = vmap(pages, 2, VMAREA_VMAP | VMAREA_MAP_PUT_PAGES, PAGE_KERNEL);
	ASSERT_TRUE(p);
	struct vm_struct *area = find_vm_area(p);
	EXPECT_EQ(area->pages, pages);
	EXPECT_EQ(area->nr_pages, 2U);
	EXPECT_TRUE(line_has(line_of(p), " pages=2 vmap"));
	vfree(p); // frees the pages and the array, but they never counted as vmalloc pages
	EXPECT_EQ(vmalloc_nr_pages(), vm_pages);
}

OVTEST(vmallocinfo, area_lines_and_unpurged_ranges)
{
	settle();
	void *p = vmalloc(8192);
	ASSERT_TRUE(p);
	struct vm_struct *area = find_vm_area(p);
	char expect[160];
	snprintf(expect, sizeof(expect), "0x%pK-0x%pK   12288 %pS pages=2 vmalloc\n", p, static_cast<char *>(p) + 12288,
		 area->caller);
	EXPECT_TRUE(strstr(vmallocinfo(), expect) != nullptr);

	// Lazily freed ranges are listed after the line of the last area...
	constexpr unsigned long W = 0xb8000000;
	struct vm_struct *last = __get_vm_area_caller(P, VMAREA_IOREMAP, W, W + (1UL << 20), nullptr);
	ASSERT_TRUE(last);
	last->phys_addr = 0xf1000000;
	vfree(p);
	snprintf(expect, sizeof(expect),
		 "0x%pK-0x%pK    8192 phys=0xf1000000 ioremap\n0x%pK-0x%pK   12288 unpurged vm_area\n", last->addr,
		 static_cast<char *>(last->addr) + 8192, p, static_cast<char *>(p) + 12288);
	EXPECT_TRUE(strstr(vmallocinfo(), expect) != nullptr);

	// ...but not when the last busy range is a vm_map_ram range.
	struct vmap_area *raw = alloc_vmap_area(P, P, W + (1UL << 20), W + (2UL << 20), NUMA_NO_NODE, GFP_KERNEL);
	ASSERT_TRUE(!IS_ERR(raw));
	snprintf(expect, sizeof(expect), "0x%pK-0x%pK    4096 vm_map_ram\n", reinterpret_cast<void *>(raw->va_start),
		 reinterpret_cast<void *>(raw->va_end));
	const char *text = vmallocinfo();
	EXPECT_TRUE(strstr(text, expect) != nullptr);
	EXPECT_FALSE(strstr(text, "unpurged") != nullptr);

	free_vmap_area(raw);
	free_vm_area(last);
	settle();
	EXPECT_FALSE(strstr(vmallocinfo(), "unpurged") != nullptr);
}

OVTEST(vmalloc, early_areas_are_kept_in_address_order)
{
	// vmalloc_init has run: registering now is a programming error.
	static struct vm_struct late = {};
	late.addr = reinterpret_cast<void *>(0x92000000);
	late.size = P;
	EXPECT_BUG(vm_area_add_early(&late));
}

OVTEST(vmalloc, vread_fills_gaps_with_zeros_and_vwrite_skips_them)
{
	auto *p = static_cast<char *>(vmalloc(2 * P));
	ASSERT_TRUE(p);
	struct vm_struct *area = find_vm_area(p);
	for (unsigned pg = 0; pg < 2; pg++)
		memset(page_address(area->pages[pg]), 'a' + pg, P);

	static char buf[300];
	memset(buf, 'x', sizeof(buf));
	// 100 bytes of the guard page or gap before the area, then 200 bytes
	// from the area's start.
	EXPECT_EQ(vread(buf, p - 100, 300), 300L);
	bool gap_zero = true, data = true;
	for (int i = 0; i < 100; i++)
		gap_zero &= buf[i] == 0;
	for (int i = 100; i < 300; i++)
		data &= buf[i] == 'a';
	EXPECT_TRUE(gap_zero);
	EXPECT_TRUE(data);

	// Across the page boundary of the area.
	EXPECT_EQ(vread(buf, p + P - 2, 4), 4L);
	EXPECT_EQ(buf[1], 'a');
	EXPECT_EQ(buf[2], 'b');

	// No area at or above the address: nothing read, buffer untouched.
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(vread(buf, reinterpret_cast<char *>(0xfe000000), 64), 0L);
	EXPECT_EQ(buf[0], 'x');

	static char src[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
	EXPECT_EQ(vwrite(src, p + P - 4, 8), 8L);
	EXPECT_EQ(static_cast<char *>(page_address(area->pages[0]))[P - 1], '4');
	EXPECT_EQ(static_cast<char *>(page_address(area->pages[1]))[0], '5');
	EXPECT_EQ(vwrite(src, reinterpret_cast<char *>(0xfe000000), 8), 0L);

	// A range that ends in the gap before the area, at its start or one
	// byte short of it, reaches no area: vread gives zeros, vwrite
	// writes nothing.
	for (unsigned short_of = 0; short_of < 2; short_of++) {
		t->context = short_of ? "ends one byte short of the area" : "ends at the area's start";
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(vread(buf, p - 8 - short_of, 8), 8L);
		EXPECT_EQ(buf[0], 0);
		EXPECT_EQ(buf[7], 0);
		EXPECT_EQ(vwrite(src, p - 8 - short_of, 8), 0L);
		EXPECT_EQ(static_cast<char *>(page_address(area->pages[0]))[0], 'a');
	}
	t->context = nullptr;
	vfree(p);
}

OVTEST(vmalloc, remap_into_user_areas_needs_the_user_flag)
{
	// The pages count as mapped RAM only while the boot map lists it, and
	// the teardown below must find them so.
	mmtest::ram_in_boot_map ram;
	mmtest::user_mm um;
	struct vm_area_struct *vma = um.add(0x40000000, 0x40000000 + 2 * P, VM_READ | VM_WRITE | VM_SHARED);

	void *plain = vmalloc(2 * P);
	EXPECT_EQ(remap_vmalloc_range(vma, plain, 0), -EINVAL);
	vfree(plain);

	void *user = vmalloc_user(3 * P);
	ASSERT_TRUE(user);
	struct vm_struct *area = find_vm_area(user);
	EXPECT_EQ(remap_vmalloc_range(vma, user, 1), 0); // pages 1 and 2
	EXPECT_EQ(um.page_at(0x40000000), area->pages[1]);
	EXPECT_EQ(um.page_at(0x40000000 + P), area->pages[2]);
	EXPECT_EQ(page_mapcount(area->pages[1]), 1);
	EXPECT_EQ(vma->vm_flags & (VM_MIXEDMAP | VM_DONTEXPAND | VM_DONTDUMP),
		  VM_MIXEDMAP | VM_DONTEXPAND | VM_DONTDUMP);

	// Past the end of the area (the guard page is not part of it), or
	// unaligned: refused.
	EXPECT_EQ(remap_vmalloc_range(vma, user, 2), -EINVAL);
	EXPECT_EQ(remap_vmalloc_range_partial(vma, vma->vm_start + 8, user, 0, P), -EINVAL);
	EXPECT_EQ(remap_vmalloc_range_partial(vma, vma->vm_start, static_cast<char *>(user) + 8, 0, P), -EINVAL);

	// The first failed insertion is returned as is (the entries are taken);
	// the pages mapped stay.
	EXPECT_EQ(remap_vmalloc_range(vma, user, 0), -EBUSY);
	EXPECT_EQ(um.page_at(0x40000000), area->pages[1]);

	um.exit();
	EXPECT_EQ(page_mapcount(area->pages[1]), 0);
	vfree(user);
}

// A vmalloc that fails part way, in its page allocations or in mapping
// them, gives back every page it took, its page array and its range, and
// returns NULL: a stray entry planted in the window stops the mapping at
// the third page; a request larger than the free memory, made not to
// retry, runs out of pages.
OVTEST(vmalloc, failure_part_way_gives_everything_back)
{
	constexpr unsigned long W = 0xbc000000;
	constexpr gfp_t quiet = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	struct {
		const char *name;
		bool stray;
		unsigned long pages; // 0: more than are free
	} const cases[] = {
		{"mapping stops at a stray entry", true, 5},
		{"mapping stops at a stray entry, page array of its own area", true, 2048},
		{"pages run out", false, 0},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		settle();
		pmd_t *pmd = pmd_off_k(W);
		if (pmd_none(pmd))
			ASSERT_EQ(__pte_alloc_kernel(pmd), 0);
		pte_t *stray = pte_offset_kernel(pmd, W + 2 * P);
		struct page *planted = alloc_page(GFP_KERNEL);
		if (c.stray)
			set_pte_ext(stray, pfn_pte(page_to_pfn(planted), PAGE_KERNEL), 0);
		unsigned long pages = c.pages ? c.pages : global_zone_page_state(NR_FREE_PAGES) + 64;
		unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);
		unsigned long vm_before = vmalloc_nr_pages();

		ovtest_capture_start();
		void *p = __vmalloc_node_range(pages * P, P, W, W + (256UL << 20), quiet, PAGE_KERNEL, 0, NUMA_NO_NODE,
					       __builtin_return_address(0));
		ovtest_capture_stop();
		EXPECT_EQ(p, (void *)nullptr);
		EXPECT_EQ(find_vm_area(reinterpret_cast<void *>(W)), (struct vm_struct *)nullptr);
		EXPECT_EQ(vmalloc_nr_pages(), vm_before);
		EXPECT_EQ(pte_of(W), 0U);
		EXPECT_EQ(pte_of(W + P), 0U);
		settle();
		pte_clear_k(stray);
		__free_page(planted);
		drain_all_pages(nullptr);
		// Within a few pages: the slab may keep what the page array took.
		unsigned long free_after = global_zone_page_state(NR_FREE_PAGES);
		EXPECT_TRUE(free_after + 8 >= free_before);
	}
	t->context = nullptr;
}

// Two 16 MiB areas in a row.  With the MMU off a page array in an area of
// its own is reached at its virtual address taken as physical, beyond the
// end of a 128 MiB board for the second area: it read back empty, the
// mapping failed and the clean-up trapped on the empty entries.
OVTEST(vmalloc, two_large_areas_in_a_row)
{
	constexpr unsigned long size = 16UL << 20;
	// The first round leaves the page tables of the range behind (kernel
	// tables stay); the second, at the same addresses, must give back
	// every page it took.
	for (int round = 0; round < 2; round++) {
		settle();
		drain_all_pages(nullptr);
		unsigned long free_before = global_zone_page_state(NR_FREE_PAGES);
		unsigned long vm_before = vmalloc_nr_pages();
		void *a = kvmalloc(size, GFP_KERNEL);
		void *b = kvmalloc(size, GFP_KERNEL | __GFP_NOWARN);
		ASSERT_TRUE(a && b);
		void *const both[] = {a, b};
		for (void *p : both) {
			struct vm_struct *area = find_vm_area(p);
			ASSERT_TRUE(area);
			EXPECT_EQ(area->nr_pages, size / P);
			EXPECT_EQ(vmalloc_to_page(static_cast<char *>(p) + size - P), area->pages[size / P - 1]);
		}
		EXPECT_EQ(vmalloc_nr_pages(), vm_before + 2 * size / P);
		kvfree(b);
		kvfree(a);
		settle();
		drain_all_pages(nullptr);
		EXPECT_EQ(vmalloc_nr_pages(), vm_before);
		if (round)
			EXPECT_TRUE(global_zone_page_state(NR_FREE_PAGES) + 8 >= free_before);
	}
}

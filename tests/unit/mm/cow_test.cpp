// Copy-on-write faults: a forked child writing gets a page of its own and
// the parent keeps its bytes; once the child is gone the parent reuses
// its page in place; a page someone else holds is always copied; a write
// after a read of the zero page gets a private zeroed page.
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pgtable.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

pte_t pte_in(struct mm_struct *mm, unsigned long addr)
{
	pmd_t *pmd = pmd_offset(mm, addr);
	if (pmd_none(pmd))
		return 0;
	pte_t *ptep = pte_offset_map(pmd, addr);
	pte_t v = *ptep;
	pte_unmap(ptep);
	return v;
}

vm_fault_t fault_in(struct mm_struct *mm, unsigned long addr, unsigned int flags)
{
	mmap_read_lock(mm);
	vm_fault_t ret = handle_mm_fault(find_vma(mm, addr), addr, flags, nullptr);
	mmap_read_unlock(mm);
	return ret;
}

unsigned long reuses()
{
	return vm_event_states.event[PGREUSE];
}

} // namespace

OVTEST(cow, fork_then_child_write_then_parent_reuses_in_place)
{
	user_mm um;
	um.add(BASE, BASE + P, RW);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	struct page *page = um.page_at(BASE);
	memset(page_address(page), 0x11, P);
	lru_add_drain(); // the add vector's reference would look like a sharer

	struct mm_struct *child = dup_mm(nullptr, um.mm());
	ASSERT_TRUE(child != nullptr);
	EXPECT_EQ(fault_in(child, BASE + 8, FAULT_WRITE), unsigned(VM_FAULT_WRITE));
	pte_t mine = pte_in(child, BASE);
	EXPECT_NE(pte_pfn(mine), page_to_pfn(page));
	EXPECT_TRUE(pte_write(mine));
	u8 *copy = static_cast<u8 *>(page_address(pfn_to_page(pte_pfn(mine))));
	EXPECT_EQ(copy[0], 0x11);
	EXPECT_EQ(copy[P - 1], 0x11);
	copy[0] = 0x22;
	EXPECT_EQ(static_cast<u8 *>(page_address(page))[0], 0x11);
	EXPECT_FALSE(pte_write(um.pte(BASE)));
	mmput(child);

	// Alone again: the parent's write takes its own page back in place.
	lru_add_drain();
	unsigned long before = reuses();
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), unsigned(VM_FAULT_WRITE));
	EXPECT_EQ(reuses() - before, 1ul);
	EXPECT_EQ(um.page_at(BASE), page);
	EXPECT_TRUE(pte_write(um.pte(BASE)));
}

OVTEST(cow, a_page_held_elsewhere_is_copied)
{
	user_mm um;
	um.add(BASE, BASE + P, RW);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	struct page *page = um.page_at(BASE);
	lru_add_drain();
	// Make the entry read-only as fork would, and leave no sharer.
	struct mm_struct *child = dup_mm(nullptr, um.mm());
	ASSERT_TRUE(child != nullptr);
	mmput(child);
	lru_add_drain();
	// A reference held elsewhere (a pin for I/O, say): the writer must
	// not write into a page someone else may still read or write.
	get_page(page);
	unsigned long before = reuses();
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), unsigned(VM_FAULT_WRITE));
	EXPECT_EQ(reuses(), before);
	EXPECT_NE(um.page_at(BASE), page);
	EXPECT_EQ(page_count(page), 1);
	put_page(page);
}

OVTEST(cow, zero_page_read_then_write)
{
	user_mm um;
	um.add(BASE, BASE + P, RW);
	EXPECT_EQ(um.fault(BASE, 0), 0u);
	EXPECT_EQ(pte_pfn(um.pte(BASE)), zero_pfn);
	// The hot page the copy gets next held someone's bytes: none may show.
	struct page *dirty = alloc_page(GFP_HIGHUSER_MOVABLE);
	ASSERT_TRUE(dirty != nullptr);
	memset(page_address(dirty), 0xa5, P);
	__free_page(dirty);
	EXPECT_EQ(um.fault(BASE + 4, FAULT_WRITE), unsigned(VM_FAULT_WRITE));
	pte_t pte = um.pte(BASE);
	EXPECT_NE(pte_pfn(pte), zero_pfn);
	EXPECT_TRUE(pte_write(pte));
	const u8 *bytes = static_cast<const u8 *>(page_address(um.page_at(BASE)));
	unsigned nonzero = 0;
	for (unsigned long i = 0; i < P; i++)
		nonzero += bytes[i] != 0;
	EXPECT_EQ(nonzero, 0u);
	EXPECT_EQ(get_mm_counter(um.mm(), MM_ANONPAGES), 1ul);
}

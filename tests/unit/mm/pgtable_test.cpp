// User page tables as data: fork's copy (write-protection of private
// pages, the eager copy of a pinned page, areas with nothing to copy), the
// gather's batches when a large range goes, tables shared with a
// neighbour, and every page back after the spaces are gone.
#include "ovtest.h"
#include "mm_env.h"
#include "user_mm.h"
#include "../image/image.h"

#include <ovrin/highmem.h>
#include <ovrin/mm.h>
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

} // namespace

OVTEST(pgtable, fork_write_protects_private_pages_in_both)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, RW);
	um.add(BASE + 8 * P, BASE + 12 * P, RW, &mmtest::scripted_ops);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	EXPECT_EQ(um.fault(BASE + P, FAULT_WRITE), 0u);
	EXPECT_EQ(um.fault(BASE + 8 * P, 0), 0u); // a file page, no anon_vma
	ASSERT_TRUE(pte_write(um.pte(BASE)));

	struct mm_struct *child = dup_mm(nullptr, um.mm());
	ASSERT_TRUE(child != nullptr);
	static const unsigned long addrs[] = {BASE, BASE + P};
	for (unsigned long a : addrs) {
		pte_t parent = um.pte(a), copy = pte_in(child, a);
		EXPECT_FALSE(pte_write(parent));
		EXPECT_FALSE(pte_write(copy));
		EXPECT_EQ(pte_pfn(parent), pte_pfn(copy));
		EXPECT_FALSE(pte_young(copy)); // the child's copy starts old
		EXPECT_EQ(page_mapcount(um.page_at(a)), 2);
	}
	EXPECT_EQ(get_mm_counter(child, MM_ANONPAGES), 2ul);
	// The file area had no anonymous page: its entries come back by faults.
	EXPECT_EQ(pte_in(child, BASE + 8 * P), 0u);
	EXPECT_TRUE(pte_present(um.pte(BASE + 8 * P)));
	mmput(child);
	EXPECT_EQ(page_mapcount(um.page_at(BASE)), 1);
}

// A page pinned for DMA in a space that pins pages: the parent keeps its
// writable entry and the child gets its own copy at once.
OVTEST(pgtable, fork_copies_a_pinned_page_at_once)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	struct page *page = um.page_at(BASE);
	memset(page_address(page), 0x5a, P);
	atomic_set(&um.mm()->has_pinned, 1);
	page_ref_add(page, 1024);

	struct mm_struct *child = dup_mm(nullptr, um.mm());
	ASSERT_TRUE(child != nullptr);
	pte_t parent = um.pte(BASE), copy = pte_in(child, BASE);
	EXPECT_TRUE(pte_write(parent));
	EXPECT_TRUE(pte_write(copy));
	EXPECT_TRUE(pte_dirty(copy));
	EXPECT_NE(pte_pfn(parent), pte_pfn(copy));
	EXPECT_EQ(page_mapcount(page), 1);
	struct page *own = pfn_to_page(pte_pfn(copy));
	EXPECT_EQ(static_cast<u8 *>(page_address(own))[100], 0x5a);
	EXPECT_TRUE(PageAnon(own));
	mmput(child);
	page_ref_sub(page, 1024);
}

// 10,000 entries of one page go in one munmap: the gather holds 8 + 9 x
// 1021 = 9197 pages, so it releases once when full and once at the end,
// the last batch with the 803 pages left and the 20 tables they filled.
OVTEST(pgtable, a_full_gather_flushes_once_at_9197)
{
	constexpr unsigned long N = 10000;
	user_mm um;
	um.add(BASE, BASE + N * P, RW, &mmtest::scripted_ops);
	for (unsigned long i = 0; i < N; i++)
		ASSERT_EQ(um.fault(BASE + i * P, 0), 0u);
	EXPECT_EQ(page_ref_count(um.file_page()), int(N + 1));
	unit_gather_releases = 0;
	ASSERT_EQ(vm_munmap(BASE, N * P), 0);
	static const int want[] = {8, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 8, 795 + 20};
	EXPECT_EQ(unit_gather_releases, ARRAY_SIZE(want));
	for (unsigned i = 0; i < ARRAY_SIZE(want) && i < 16; i++)
		EXPECT_EQ(unit_gather_batch[i], want[i]);
	EXPECT_EQ(page_ref_count(um.file_page()), 1);
	EXPECT_EQ(page_mapcount(um.file_page()), 0);
}

// Two areas in one 2 MiB slot share a table: unmapping one keeps it.
OVTEST(pgtable, a_table_shared_with_a_neighbour_survives)
{
	user_mm um;
	struct mm_struct *mm = um.mm();
	long tables = long(global_zone_page_state(NR_PAGETABLE));
	// A new space may hold a table already (the low vectors' at address 0).
	long bytes = atomic_long_read(&mm->pgtables_bytes);
	um.add(BASE, BASE + 4 * P, RW);
	um.add(BASE + 8 * P, BASE + 12 * P, RW | VM_EXEC);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	EXPECT_EQ(um.fault(BASE + 8 * P, FAULT_WRITE), 0u);
	// And one just past the slot, in a table of its own.
	um.add(BASE + PGDIR_SIZE, BASE + PGDIR_SIZE + P, RW);
	EXPECT_EQ(um.fault(BASE + PGDIR_SIZE, FAULT_WRITE), 0u);
	EXPECT_EQ(atomic_long_read(&mm->pgtables_bytes), bytes + 2 * 2048L);
	EXPECT_EQ(long(global_zone_page_state(NR_PAGETABLE)), tables + 2);

	ASSERT_EQ(vm_munmap(BASE, 4 * P), 0);
	EXPECT_FALSE(pmd_none(pmd_offset(mm, BASE)));
	EXPECT_TRUE(pte_present(um.pte(BASE + 8 * P)));
	EXPECT_FALSE(pte_present(um.pte(BASE)));

	ASSERT_EQ(vm_munmap(BASE + 8 * P, 4 * P), 0);
	EXPECT_TRUE(pmd_none(pmd_offset(mm, BASE)));
	EXPECT_FALSE(pmd_none(pmd_offset(mm, BASE + PGDIR_SIZE)));
	EXPECT_EQ(atomic_long_read(&mm->pgtables_bytes), bytes + 2048L);
	EXPECT_EQ(long(global_zone_page_state(NR_PAGETABLE)), tables + 1);
}

namespace {

// A process with a few areas (one in the lowest slot), pages in them, a child that writes to its
// copy and exits, then the parent's own exit.
void live_and_exit(struct ovtest *t)
{
	user_mm um;
	um.add(BASE, BASE + 64 * P, RW);
	um.add(BASE + 3 * PGDIR_SIZE, BASE + 3 * PGDIR_SIZE + 8 * P, RW, &mmtest::scripted_ops);
	for (unsigned long i = 0; i < 64; i += 3)
		um.fault(BASE + i * P, (i & 1) ? 0 : FAULT_WRITE);
	um.fault(BASE + 3 * PGDIR_SIZE, FAULT_WRITE);
	// Text where programs load, in the lowest slot, whose table is the
	// low vectors' own when the vectors are low.
	um.add(0x8000, 0x8000 + 4 * P, RW | VM_EXEC);
	um.fault(0x8000, FAULT_WRITE);
	struct mm_struct *child = dup_mm(nullptr, um.mm());
	mmput(child);
	EXPECT_EQ(vm_munmap(BASE + 10 * P, 20 * P), 0);
}

} // namespace

OVTEST(pgtable, every_page_comes_back_after_exit)
{
	live_and_exit(t); // warms the object caches
	lru_add_drain();
	mmtest::snapshot before = mmtest::take_snapshot();
	long tables = long(global_zone_page_state(NR_PAGETABLE));
	long anon = long(global_node_page_state(NR_ANON_MAPPED));
	live_and_exit(t);
	lru_add_drain();
	// The simulator's memory checks hold the exit's freed objects back
	// from reuse, and the slab pages with them: the tables and mapped
	// pages still come back, the object caches' pages later.
	if (!unit_sim_checks_memory())
		mmtest::expect_no_leak(t, before);
	EXPECT_EQ(long(global_zone_page_state(NR_PAGETABLE)), tables);
	EXPECT_EQ(long(global_node_page_state(NR_ANON_MAPPED)), anon);
}

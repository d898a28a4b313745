// The reverse map: a fresh anonymous page's binding and counts, a second
// mapping, the anon_vma families of a long fork chain, and the walks
// (referenced, unmap, mlocked areas, sequential-read areas).
#include "ovtest.h"
#include "user_mm.h"

#include <ovrin/fs.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/mmap.h>
#include <ovrin/rmap.h>
#include <ovrin/sched_mm.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>

using mmtest::user_mm;

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr unsigned long BASE = 0x10000000;
constexpr unsigned long RW = VM_READ | VM_WRITE;

unsigned chain_length(const struct vm_area_struct *vma)
{
	unsigned n = 0;
	const struct anon_vma_chain *avc;
	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		n++;
	return n;
}

} // namespace

OVTEST(rmap, fresh_anonymous_page_and_a_second_mapping)
{
	user_mm um;
	struct vm_area_struct *vma = um.add(BASE, BASE + 4 * P, RW);
	long anon_mapped = long(global_node_page_state(NR_ANON_MAPPED));
	EXPECT_EQ(um.fault(BASE + P, FAULT_WRITE), 0u);
	struct page *page = um.page_at(BASE + P);
	ASSERT_TRUE(page != nullptr);
	ASSERT_TRUE(vma->anon_vma != nullptr);
	EXPECT_EQ(atomic_read(&page->_mapcount), 0);
	EXPECT_EQ(page_mapcount(page), 1);
	EXPECT_EQ(reinterpret_cast<unsigned long>(page->mapping), reinterpret_cast<unsigned long>(vma->anon_vma) + 1);
	EXPECT_EQ(page->index, (BASE >> PAGE_SHIFT) + 1);
	EXPECT_TRUE(PageSwapBacked(page));
	EXPECT_EQ(long(global_node_page_state(NR_ANON_MAPPED)), anon_mapped + 1);
	EXPECT_EQ(get_mm_counter(um.mm(), MM_ANONPAGES), 1ul);
	EXPECT_EQ(vma->anon_vma->num_active_vmas, 1ul);
	EXPECT_EQ(vma->anon_vma->num_children, 1ul); // a root counts itself

	// Mapped again (as a swap-in would): the count grows, nothing else.
	page_add_anon_rmap(page, vma, BASE + P, false);
	EXPECT_EQ(page_mapcount(page), 2);
	EXPECT_EQ(reinterpret_cast<unsigned long>(page->mapping), reinterpret_cast<unsigned long>(vma->anon_vma) + 1);
	EXPECT_EQ(long(global_node_page_state(NR_ANON_MAPPED)), anon_mapped + 1);
	page_remove_rmap(page, false);
	EXPECT_EQ(page_mapcount(page), 1);

	EXPECT_EQ(vma_address(page, vma), BASE + P);
	page->index -= 0x100; // an offset before the area
	EXPECT_EQ(vma_address(page, vma), (unsigned long)-EFAULT);
	page->index += 0x100;
}

// Every generation forks the last one, which then exits: reused anon_vmas
// keep the family and each area's chains small instead of growing by one
// per generation.
OVTEST(rmap, long_fork_chain_keeps_anon_vmas_bounded)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	struct anon_vma *root = um.mm()->mmap->anon_vma->root;
	struct mm_struct *cur = dup_mm(nullptr, um.mm());
	ASSERT_TRUE(cur != nullptr);
	for (int gen = 2; gen <= 1000; gen++) {
		struct mm_struct *next = dup_mm(nullptr, cur);
		ASSERT_TRUE(next != nullptr);
		mmput(cur);
		cur = next;
	}
	struct vm_area_struct *vma = cur->mmap;
	ASSERT_TRUE(vma != nullptr);
	EXPECT_LE(chain_length(vma), 3u);
	EXPECT_TRUE(vma->anon_vma->root == root);
	// One reference of its own, one from each live member.
	EXPECT_LE(atomic_read(&root->refcount), 4);
	// The page is still the parent's, shared with the last child.
	EXPECT_EQ(page_mapcount(um.page_at(BASE)), 2);
	mmput(cur);
	EXPECT_EQ(page_mapcount(um.page_at(BASE)), 1);
}

// A fork of an area that never had an anonymous page creates no anon_vma;
// a fork whose family has a member with one child and no area reuses it.
OVTEST(rmap, fork_reuses_an_idle_family_member)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW);
	struct mm_struct *child = dup_mm(nullptr, um.mm());
	EXPECT_TRUE(child->mmap->anon_vma == nullptr);
	EXPECT_TRUE(list_empty(&child->mmap->anon_vma_chain));
	mmput(child);

	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	child = dup_mm(nullptr, um.mm()); // gets an anon_vma of its own
	struct anon_vma *child_av = child->mmap->anon_vma;
	ASSERT_TRUE(child_av != nullptr);
	EXPECT_TRUE(child_av != um.mm()->mmap->anon_vma);
	struct mm_struct *grandchild = dup_mm(nullptr, child);
	mmput(child); // child_av: one child, no area of its own
	EXPECT_EQ(child_av->num_active_vmas, 0ul);
	struct mm_struct *great = dup_mm(nullptr, grandchild);
	// The great-grandchild's area reuses the idle member.
	EXPECT_TRUE(great->mmap->anon_vma == child_av);
	EXPECT_EQ(child_av->num_active_vmas, 1ul);
	mmput(great);
	mmput(grandchild);
}

OVTEST(rmap, try_to_unmap_stops_at_a_locked_area)
{
	user_mm um;
	um.add(BASE, BASE + 2 * P, RW | VM_LOCKED);
	EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u);
	struct page *page = um.page_at(BASE);
	ASSERT_TRUE(page != nullptr);
	get_page(page); // the caller's own reference, as reclaim holds one
	ASSERT_TRUE(trylock_page(page));
	EXPECT_FALSE(try_to_unmap(page, TTU_SYNC));
	EXPECT_TRUE(PageMlocked(page));
	EXPECT_EQ(page_mapcount(page), 1);
	EXPECT_TRUE(pte_present(um.pte(BASE)));
	clear_bit(PG_locked, &page->flags);
	put_page(page);
}

OVTEST(rmap, try_to_unmap_removes_every_mapping_of_a_file_page)
{
	user_mm um;
	um.add(BASE, BASE + 4 * P, RW, &mmtest::scripted_ops);
	um.add(BASE + 8 * P, BASE + 12 * P, RW | VM_LOCKED, &mmtest::scripted_ops);
	struct page *page = um.file_page();
	struct address_space mapping = {};
	init_rwsem(&mapping.i_mmap_rwsem);
	EXPECT_EQ(um.fault(BASE + P, 0), 0u);
	EXPECT_EQ(um.fault(BASE + 9 * P, 0), 0u);
	EXPECT_EQ(page_mapcount(page), 2);
	unsigned long filepages = get_mm_counter(um.mm(), MM_FILEPAGES);

	// The file page's areas are found through the page's mapping: link
	// them into a mapping of the test's own for the walk.
	page->mapping = &mapping;
	for (struct vm_area_struct *v = um.mm()->mmap; v; v = v->vm_next)
		vma_interval_tree_insert(v, &mapping.i_mmap);
	page->index = 1; // the areas map the file from offset 0
	ASSERT_TRUE(trylock_page(page));
	// The locked area keeps it: false, and mlocked.
	EXPECT_FALSE(try_to_unmap(page, TTU_SYNC));
	EXPECT_TRUE(PageMlocked(page));
	clear_page_mlock(page);
	// Ignoring the lock, every mapping goes.
	EXPECT_TRUE(try_to_unmap(page, static_cast<enum ttu_flags>(TTU_SYNC | TTU_IGNORE_MLOCK)));
	EXPECT_EQ(page_mapcount(page), 0);
	EXPECT_FALSE(pte_present(um.pte(BASE + P)));
	EXPECT_FALSE(pte_present(um.pte(BASE + 9 * P)));
	EXPECT_EQ(get_mm_counter(um.mm(), MM_FILEPAGES), filepages - 2);
	clear_bit(PG_locked, &page->flags);
	for (struct vm_area_struct *v = um.mm()->mmap; v; v = v->vm_next)
		vma_interval_tree_remove(v, &mapping.i_mmap);
	page->mapping = nullptr;
}

OVTEST(rmap, page_referenced_skips_sequential_readers)
{
	struct page *page = alloc_page(GFP_KERNEL);
	unsigned long flags = 99;
	EXPECT_EQ(page_referenced(page, 1, nullptr, &flags), 0); // not mapped
	EXPECT_EQ(flags, 0ul);
	__free_page(page);

	static const struct {
		const char *row;
		unsigned long extra;
		int referenced;
	} rows[] = {{"ordinary area", 0, 1}, {"sequential reader", VM_SEQREAD, 0}};
	for (const auto &r : rows) {
		t->context = r.row;
		user_mm um;
		um.add(BASE, BASE + 2 * P, RW | r.extra);
		EXPECT_EQ(um.fault(BASE, FAULT_WRITE), 0u); // a fresh entry is young
		page = um.page_at(BASE);
		EXPECT_EQ(page_referenced(page, 1, nullptr, &flags), r.referenced);
		EXPECT_EQ(flags, r.referenced ? RW | VM_MAYREAD | VM_MAYWRITE : 0ul);
		EXPECT_FALSE(pte_young(um.pte(BASE)));			 // cleared either way
		EXPECT_EQ(page_referenced(page, 1, nullptr, &flags), 0); // nothing since
	}
}

// The page-table walker: visits the tables of a user range with a
// caller's callbacks at each level, for holes, and per area.  The upper
// levels are folded into the first-level pair (2 MiB); pmd_entry sees that
// pair and pte_entry each entry of the table below it.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct address_space;
struct mm_struct;
struct mm_walk;
struct vm_area_struct;

// What a pud_entry or pmd_entry asks of the walk next.
enum page_walk_action {
	ACTION_SUBTREE = 0,  // descend into the level below
	ACTION_CONTINUE = 1, // skip the level below
	ACTION_AGAIN = 2,    // call the same callback again
};

// Every slot may be absent; a non-zero result stops the walk and is its
// result (test_walk: positive skips the area, negative stops).
struct mm_walk_ops {
	int (*pgd_entry)(pmd_t *pgd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*p4d_entry)(pmd_t *p4d, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pud_entry)(pmd_t *pud, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_entry)(pte_t *pte, unsigned long addr, unsigned long next, struct mm_walk *walk);
	// depth -1: no area covers the range; 0: no page table.
	int (*pte_hole)(unsigned long addr, unsigned long next, int depth, struct mm_walk *walk);
	int (*hugetlb_entry)(pte_t *pte, unsigned long hmask, unsigned long addr, unsigned long next,
			     struct mm_walk *walk);
	int (*test_walk)(unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pre_vma)(unsigned long start, unsigned long end, struct mm_walk *walk);
	void (*post_vma)(struct mm_walk *walk);
};

struct mm_walk {
	const struct mm_walk_ops *ops;
	struct mm_struct *mm;
	pmd_t *pgd;		    // a first-level table to walk instead of the space's
	struct vm_area_struct *vma; // none for holes and table-only walks
	enum page_walk_action action;
	bool no_vma;
	void *private_data;
};

__BEGIN_DECLS
int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_data);
int walk_page_range_novma(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
			  pmd_t *pgd, void *private_data);
int walk_page_vma(struct vm_area_struct *vma, const struct mm_walk_ops *ops, void *private_data);
// In every area mapping file pages [first_index, first_index + nr), the
// addresses of those pages; the caller holds the mapping's i_mmap_rwsem.
int walk_page_mapping(struct address_space *mapping, unsigned long first_index, unsigned long nr,
		      const struct mm_walk_ops *ops, void *private_data);
__END_DECLS

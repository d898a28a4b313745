// Shared inside the address-space code: tree and list upkeep of areas,
// and the page-table teardown of a range.
#pragma once

#include <ovrin/mm_struct.h>
#include <ovrin/mmap.h>
#include <ovrin/vm_area.h>

struct address_space;
struct mmu_gather;

void vma_gap_update(struct vm_area_struct *vma);
void vma_rb_insert(struct vm_area_struct *vma, struct mm_struct *mm);
void vma_rb_erase(struct vm_area_struct *vma, struct mm_struct *mm);
void __vma_link_rb(struct mm_struct *mm, struct vm_area_struct *vma, struct rb_node **rb_link,
		   struct rb_node *rb_parent);
void __vma_link(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev, struct rb_node **rb_link,
		struct rb_node *rb_parent);
void __remove_shared_vm_struct(struct vm_area_struct *vma, struct address_space *mapping);
// -EAGAIN when locking len more bytes would pass the memory-lock limit
// of a task without the capability.
int mlock_future_check(struct mm_struct *mm, unsigned long flags, unsigned long len);
// An area leaves and re-enters the interval trees of its anon_vmas
// around a change of its bounds or offset.
void anon_trees_remove(struct vm_area_struct *vma);
void anon_trees_insert(struct vm_area_struct *vma);
int find_vma_links(struct mm_struct *mm, unsigned long addr, unsigned long end, struct vm_area_struct **pprev,
		   struct rb_node ***rb_link, struct rb_node **rb_parent);

// Every lookup cache of the space is stale from now on.
inline void vmacache_invalidate(struct mm_struct *mm)
{
	mm->vmacache_seqnum++;
}

// Tears down the page tables of [start, end) of the areas from vma on.
void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev, unsigned long start,
		  unsigned long end);

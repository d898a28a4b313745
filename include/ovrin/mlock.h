// Locking pages in memory: the page's mlock state, the locking of areas
// and the charge of locked shared memory to its user.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct page;
struct user_struct;
struct vm_area_struct;

__BEGIN_DECLS
// The page (locked) is mapped by a locked area: mark it and keep it off
// the evictable lists.
void mlock_vma_page(struct page *page);
// Drops the mark of a page whose last mapping went or that was truncated.
void clear_page_mlock(struct page *page);
// The page (locked) left a locked area: unmarked unless another locked
// area maps it.
void munlock_vma_page(struct page *page);
// Clears the area's lock flags and unlocks its pages in [start, end).
void munlock_vma_pages_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
// Whether the current task may lock memory at all.
bool can_do_mlock(void);
// Applies new lock flags to [start, end) of an area, merging or splitting
// it; *prev becomes the area that now ends the range.
int mlock_fixup(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end,
		unsigned long newflags);
// Charges size bytes of locked shared memory to user: 1 allowed, 0 refused.
int user_shm_lock(size_t size, struct user_struct *user);
void user_shm_unlock(size_t size, struct user_struct *user);
__END_DECLS

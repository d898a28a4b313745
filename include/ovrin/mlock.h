// Locking pages in memory as the address-space code uses it: the page's
// mlock state and the unlocking of an area's pages.
#pragma once

#include <ovrin/compiler.h>

struct page;
struct vm_area_struct;

__BEGIN_DECLS
void mlock_vma_page(struct page *page);
void clear_page_mlock(struct page *page);
// The page leaves the mlocked state (its area is no longer locked).
void munlock_vma_page(struct page *page);
void munlock_vma_pages_range(struct vm_area_struct *vma, unsigned long start, unsigned long end);
// Whether the current task may lock memory at all.
bool can_do_mlock(void);
__END_DECLS

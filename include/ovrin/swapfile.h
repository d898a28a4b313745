// Swap slots as the address-space code uses them: references on a slot for
// a copied or unmapped entry, releasing an entry, the list of spaces that
// hold swap entries, and releasing gathered pages with their swap cache.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/pgtable.h>
#include <ovrin/spinlock.h>

struct page;

__BEGIN_DECLS
extern spinlock_t mmlist_lock;
// 0, -ENOMEM when the count needs a continuation page, or another errno.
int swap_duplicate(swp_entry_t entry);
int add_swap_count_continuation(swp_entry_t entry, gfp_t gfp_mask);
// Drops an entry's slot reference; 0 when the entry is invalid.
int free_swap_and_cache(swp_entry_t entry);
void free_pages_and_swap_cache(struct page **pages, int nr);
__END_DECLS

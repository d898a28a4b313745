// The page cache's page lock and page state changes as the address-space
// code uses them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/page-flags.h>

struct page;

__BEGIN_DECLS
// Takes the page lock, sleeping while another holder has it.
void lock_page(struct page *page);
void unlock_page(struct page *page);
// Marks a page of a file dirty; true when it was clean before.
int set_page_dirty(struct page *page);
__END_DECLS

static inline bool trylock_page(struct page *page)
{
	return !test_and_set_bit(PG_locked, &compound_head(page)->flags);
}

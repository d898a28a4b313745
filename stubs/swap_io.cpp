// Stand-in for swap I/O, the swap slot cache and frontswap until they are
// built: slots are allocated and freed one at a time straight from the
// areas (no slot cache); a read gives the page what a test's hook writes
// into it, or fails (the page stays not up to date); a write is refused
// (the page is dirtied again and stays in memory); frontswap is off; a swap
// file's extents are one run over its whole length.
#include <ovrin/pagemap.h>
#include <ovrin/swapfile.h>
#include <ovrin/writeback.h>

#include "swap_io.h"

extern "C" {

constinit struct stub_swap_io_record stub_swap_io = {};
bool swap_slot_cache_enabled;

swp_entry_t get_swap_page(struct page *)
{
	swp_entry_t entry = {0};
	get_swap_pages(1, &entry, 1);
	return entry;
}

void free_swap_slot(swp_entry_t entry)
{
	swapcache_free_entries(&entry, 1);
}

void enable_swap_slots_cache(void)
{
	swap_slot_cache_enabled = true;
}

void disable_swap_slots_cache_lock(void)
{
	swap_slot_cache_enabled = false;
}

void reenable_swap_slots_cache_unlock(void)
{
	swap_slot_cache_enabled = has_usable_swap();
}

int swap_readpage(struct page *page, bool synchronous)
{
	swp_entry_t entry = {page_private(page)};
	if (stub_swap_io.reads < 16)
		stub_swap_io.read_offsets[stub_swap_io.reads] = swp_offset(entry);
	stub_swap_io.reads++;
	stub_swap_io.polled = synchronous;
	if (stub_swap_io.read) {
		stub_swap_io.read(page, swp_type(entry), swp_offset(entry));
		SetPageUptodate(page);
	}
	unlock_page(page);
	return 0;
}

int swap_writepage(struct page *page, struct writeback_control *wbc)
{
	stub_swap_io.writes++;
	redirty_page_for_writepage(wbc, page);
	unlock_page(page);
	return 0;
}

int swap_set_page_dirty(struct page *page)
{
	return __set_page_dirty_no_writeback(page);
}

int generic_swapfile_activate(struct swap_info_struct *sis, struct file *, loff_t *span)
{
	int ret = add_swap_extent(sis, 0, sis->max, 0);
	if (ret < 0)
		return ret;
	*span = sis->pages;
	return 1;
}

void frontswap_init(unsigned type, unsigned long *map)
{
	swap_info[type]->frontswap_map = map;
}

void frontswap_invalidate_page(unsigned, unsigned long) {}
void frontswap_invalidate_area(unsigned) {}

bool frontswap_enabled(void)
{
	return false;
}

bool frontswap_test(struct swap_info_struct *, unsigned long)
{
	return false;
}

} // extern "C"

// Stand-in for the page cache's page lock and the dirty and writeback
// state of file pages until they are built: there is one task, so a held
// page lock is never waited for; dirtying sets the flag; nothing throttles
// and no backing device writes back; file times do not change.
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

extern "C" {

void lock_page(struct page *page)
{
	// Nobody else could release it.
	BUG_ON(!trylock_page(page));
}

void unlock_page(struct page *page)
{
	clear_bit(PG_locked, &compound_head(page)->flags);
}

int set_page_dirty(struct page *page)
{
	return !test_and_set_bit(PG_dirty, &compound_head(page)->flags);
}

void balance_dirty_pages_ratelimited(struct address_space *)
{
}

bool mapping_can_writeback(struct address_space *)
{
	return false;
}

int file_update_time(struct file *)
{
	return 0;
}

} // extern "C"

// The address space of a new inode: the areas mapping it, their lock.
extern "C" __weak void address_space_init_once(struct address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	mapping->i_mmap = RB_ROOT_CACHED;
	init_rwsem(&mapping->i_mmap_rwsem);
}

// No page is ever cached: an evicted inode has nothing to drop.
extern "C" __weak void truncate_inode_pages_final(struct address_space *) {}

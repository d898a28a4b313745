// Stand-in for page reclaim and the OOM killer until they are built:
// nothing is reclaimed, the reclaim thread does not exist, and the OOM
// killer finds no victim.  Counters let tests see which steps the page
// allocator took.  Detaching a page from the page cache (for invalidation)
// is there, without shadow entries and not for the swap cache.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>

#include "../mm/internal.h"
#include "reclaim.h"

struct oom_control;

extern "C" {

unsigned long stub_reclaim_calls[5];

namespace {
bool oom_locked;
}

void wakeup_kswapd(struct zone *, gfp_t, int, enum zone_type)
{
	stub_reclaim_calls[STUB_KSWAPD]++;
}

unsigned long try_to_free_pages(struct zonelist *, int, gfp_t, nodemask_t *)
{
	stub_reclaim_calls[STUB_DIRECT_RECLAIM]++;
	return 0;
}

// No LRU pages: the free pages stand in for them.
unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return zone_page_state(zone, NR_FREE_PAGES);
}

bool node_dirty_ok(struct pglist_data *)
{
	return true;
}

bool out_of_memory(struct oom_control *)
{
	stub_reclaim_calls[STUB_OOM]++;
	return false;
}

bool oom_trylock(void)
{
	if (oom_locked)
		return false;
	oom_locked = true;
	return true;
}

void oom_unlock(void)
{
	oom_locked = false;
}

int remove_mapping(struct address_space *mapping, struct page *page)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(mapping != page_mapping(page));
	if (PageSwapCache(page))
		return 0;
	void (*freepage)(struct page *) = mapping->a_ops ? mapping->a_ops->freepage : nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
		// Only the caller's reference and the cache's: nobody can take
		// another once the count is frozen at 0.
		if (atomic_cmpxchg(&page->_refcount, 2, 0) != 2)
			return 0;
		if (PageDirty(page)) {
			set_page_count(page, 2);
			return 0;
		}
		__delete_from_page_cache(page, nullptr);
	}
	if (freepage)
		freepage(page);
	set_page_count(page, 1);
	return 1;
}

int __isolate_lru_page(struct page *page, isolate_mode_t mode)
{
	if (!PageLRU(page))
		return -EINVAL;
	if (PageUnevictable(page) && !(mode & ISOLATE_UNEVICTABLE))
		return -EINVAL;
	if (mode & ISOLATE_ASYNC_MIGRATE) {
		if (PageWriteback(page))
			return -EBUSY;
		// A dirty page can move without waiting only where its owner
		// migrates it itself.
		if (PageDirty(page)) {
			if (!trylock_page(page))
				return -EBUSY;
			struct address_space *mapping = page_mapping(page);
			bool migrate_dirty = !mapping || (mapping->a_ops && mapping->a_ops->migratepage);
			unlock_page(page);
			if (!migrate_dirty)
				return -EBUSY;
		}
	}
	return 0;
}

long congestion_wait(int, long timeout)
{
	stub_reclaim_calls[STUB_CONGESTION]++;
	return timeout;
}

} // extern "C"

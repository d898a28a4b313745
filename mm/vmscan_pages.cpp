// Page reclaim's decision for each page of an isolated list: free it now,
// write it out first, keep it for another look or send it back active.
// Anonymous pages get swap slots, mapped pages are unmapped, dirty pages
// are written through their mapping, and clean ones leave the page cache
// or swap cache with a shadow entry for refault detection.
#include <ovrin/backing-dev.h>
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/swapfile.h>
#include <ovrin/trace_vmscan.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>
#include <ovrin/writeback.h>

#include <asm/bitops.h>

#include "internal.h"
#include "vmscan.h"

namespace {

enum page_references {
	PAGEREF_RECLAIM,
	PAGEREF_RECLAIM_CLEAN,
	PAGEREF_KEEP,
	PAGEREF_ACTIVATE,
};

enum pageout_t {
	PAGE_KEEP,
	PAGE_ACTIVATE,
	PAGE_SUCCESS,
	PAGE_CLEAN,
};

bool page_has_private(const struct page *page)
{
	return PagePrivate(page) || PagePrivate2(page);
}

bool page_is_lazyfree(const struct page *page)
{
	return PageAnon(page) && !PageSwapBacked(page);
}

bool bdi_write_congested(struct backing_dev_info *bdi)
{
	return bdi->wb.congested & (1UL << WB_async_congested);
}

bool inode_write_congested(struct inode *inode)
{
	return inode && bdi_write_congested(inode_to_bdi(inode));
}

// Swap-backed and lazily freed pages are not the flushers' to write.
void page_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback)
{
	if (!page_is_file_lru(page) || page_is_lazyfree(page)) {
		*dirty = false;
		*writeback = false;
		return;
	}
	*dirty = PageDirty(page);
	*writeback = PageWriteback(page);
	if (!page_has_private(page))
		return;
	struct address_space *mapping = page_mapping(page);
	if (mapping && mapping->a_ops && mapping->a_ops->is_dirty_writeback)
		mapping->a_ops->is_dirty_writeback(page, dirty, writeback);
}

enum page_references page_check_references(struct page *page, struct scan_control *)
{
	unsigned long vm_flags = 0;
	// An unmapped page (the common clean cache page) has no entries to
	// ask: spare the reverse-map call.
	int referenced_ptes = page_mapcount(page) ? page_referenced(page, 1, nullptr, &vm_flags) : 0;
	bool referenced_page = TestClearPageReferenced(page);

	// Unmapping moves a page of a locked area to the unevictable list.
	if (vm_flags & VM_LOCKED)
		return PAGEREF_RECLAIM;
	if (referenced_ptes) {
		SetPageReferenced(page);
		if (referenced_page || referenced_ptes > 1)
			return PAGEREF_ACTIVATE;
		if ((vm_flags & VM_EXEC) && !PageSwapBacked(page))
			return PAGEREF_ACTIVATE;
		return PAGEREF_KEEP;
	}
	if (referenced_page && !PageSwapBacked(page))
		return PAGEREF_RECLAIM_CLEAN;
	return PAGEREF_RECLAIM;
}

// Only the isolation reference and the cache's (and a buffer's).
bool is_page_cache_freeable(struct page *page)
{
	return page_count(page) - int(page_has_private(page)) == 2;
}

bool may_write_to_inode(struct inode *inode)
{
	if (current->flags & PF_SWAPWRITE)
		return true;
	if (!inode_write_congested(inode))
		return true;
	return inode_to_bdi(inode) == current->backing_dev_info;
}

void handle_write_error(struct address_space *mapping, struct page *page, int error)
{
	lock_page(page);
	if (page_mapping(page) == mapping)
		mapping_set_error(mapping, error);
	unlock_page(page);
}

pageout_t pageout(struct page *page, struct address_space *mapping)
{
	if (!is_page_cache_freeable(page))
		return PAGE_KEEP;
	if (!mapping) {
		if (page_has_private(page) && try_to_free_buffers(page)) {
			ClearPageDirty(page);
			pr_info("vmscan: %s: orphaned page\n", "pageout");
			return PAGE_CLEAN;
		}
		return PAGE_KEEP;
	}
	if (!mapping->a_ops || !mapping->a_ops->writepage)
		return PAGE_ACTIVATE;
	if (!may_write_to_inode(mapping->host))
		return PAGE_KEEP;
	if (!clear_page_dirty_for_io(page))
		return PAGE_CLEAN;

	struct writeback_control wbc = {};
	wbc.sync_mode = WB_SYNC_NONE;
	wbc.nr_to_write = SWAP_CLUSTER_MAX;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.for_reclaim = 1;
	SetPageReclaim(page);
	int res = mapping->a_ops->writepage(page, &wbc);
	if (res < 0)
		handle_write_error(mapping, page, res);
	if (res == AOP_WRITEPAGE_ACTIVATE) {
		ClearPageReclaim(page);
		return PAGE_ACTIVATE;
	}
	if (!PageWriteback(page))
		ClearPageReclaim(page);
	trace_mm_vmscan_writepage(page);
	mod_node_page_state(page_pgdat(page), NR_VMSCAN_WRITE, 1);
	return PAGE_SUCCESS;
}

bool swap_more_than_half_used()
{
	return get_nr_swap_pages() * 2 < total_swap_pages;
}

} // namespace

extern "C" {

int __remove_mapping(struct address_space *mapping, struct page *page, bool reclaimed, void *target_memcg)
{
	BUG_ON(!PageLocked(page));
	BUG_ON(mapping != page_mapping_inline(page));
	unsigned long flags;
	xa_lock_irqsave(&mapping->i_pages, flags);
	int refcount = 1 + int(compound_nr(page));
	// Nobody can take another reference once the count is frozen at 0.
	if (atomic_cmpxchg(&page->_refcount, refcount, 0) != refcount)
		goto cannot_free;
	if (unlikely(PageDirty(page))) {
		set_page_count(page, refcount);
		goto cannot_free;
	}
	if (PageSwapCache(page)) {
		swp_entry_t entry = {page_private(page)};
		void *shadow = nullptr;
		if (reclaimed && !test_bit(AS_EXITING, &mapping->flags))
			shadow = workingset_eviction(page, target_memcg);
		__delete_from_swap_cache(page, entry, shadow);
		xa_unlock_irqrestore(&mapping->i_pages, flags);
		put_swap_page(page, entry);
	} else {
		void (*freepage)(struct page *) = mapping->a_ops ? mapping->a_ops->freepage : nullptr;
		void *shadow = nullptr;
		if (reclaimed && page_is_file_lru(page) && !test_bit(AS_EXITING, &mapping->flags))
			shadow = workingset_eviction(page, target_memcg);
		__delete_from_page_cache(page, shadow);
		xa_unlock_irqrestore(&mapping->i_pages, flags);
		if (freepage)
			freepage(page);
	}
	return 1;

cannot_free:
	xa_unlock_irqrestore(&mapping->i_pages, flags);
	return 0;
}

int remove_mapping(struct address_space *mapping, struct page *page)
{
	if (__remove_mapping(mapping, page, false, nullptr)) {
		set_page_count(page, 1);
		return 1;
	}
	return 0;
}

unsigned int shrink_page_list(struct list_head *page_list, struct pglist_data *pgdat, struct scan_control *sc,
			      struct reclaim_stat *stat, bool ignore_references)
{
	LIST_HEAD(ret_pages);
	LIST_HEAD(free_pages);
	unsigned int nr_reclaimed = 0;

	memset(stat, 0, sizeof *stat);
	cond_resched();

	while (!list_empty(page_list)) {
		cond_resched();
		struct page *page = list_entry(page_list->prev, struct page, lru);
		list_del(&page->lru);
		if (!trylock_page(page))
			goto keep;

		{
			struct address_space *mapping;
			enum page_references references = PAGEREF_RECLAIM;
			bool dirty, writeback, may_enter_fs;
			unsigned int nr_pages = compound_nr(page);
			sc->nr_scanned += nr_pages;

			// Locked, the page keeps its mapping until it is written
			// or an anonymous page is added to the swap cache below.
			mapping = page_mapping_inline(page);
			if (unlikely(mapping_unevictable(mapping) || PageMlocked(page)))
				goto activate_locked;
			if (!sc->may_unmap && page_mapped_inline(page))
				goto keep_locked;

			may_enter_fs = (sc->gfp_mask & __GFP_FS) || (PageSwapCache(page) && (sc->gfp_mask & __GFP_IO));

			page_check_dirty_writeback(page, &dirty, &writeback);
			if (dirty || writeback)
				stat->nr_dirty++;
			if (dirty && !writeback)
				stat->nr_unqueued_dirty++;

			if (((dirty || writeback) && mapping && inode_write_congested(mapping->host)) ||
			    (writeback && PageReclaim(page)))
				stat->nr_congested++;

			// Reclaim never waits for a page's writeback.
			if (PageWriteback(page)) {
				if (current_is_kswapd() && PageReclaim(page) &&
				    test_bit(PGDAT_WRITEBACK, &pgdat->flags)) {
					stat->nr_immediate++;
				} else {
					SetPageReclaim(page);
					stat->nr_writeback++;
				}
				goto activate_locked;
			}

			if (!ignore_references)
				references = page_check_references(page, sc);
			switch (references) {
			case PAGEREF_ACTIVATE:
				goto activate_locked;
			case PAGEREF_KEEP:
				stat->nr_ref_keep += nr_pages;
				goto keep_locked;
			case PAGEREF_RECLAIM:
			case PAGEREF_RECLAIM_CLEAN:
				break;
			}

			if (PageAnon(page) && PageSwapBacked(page) && !PageSwapCache(page)) {
				if (!(sc->gfp_mask & __GFP_IO))
					goto keep_locked;
				// Possibly pinned for DMA: its contents may change
				// under the write.
				if (page_count(page) >= PIN_REFERENCE_BIAS)
					goto keep_locked;
				if (!add_to_swap(page))
					goto activate_locked;
				may_enter_fs = true;
				mapping = page_mapping(page);
			}

			if (page_mapped_inline(page)) {
				bool was_swapbacked = PageSwapBacked(page);
				if (!try_to_unmap(page, TTU_BATCH_FLUSH)) {
					stat->nr_unmap_fail += nr_pages;
					if (!was_swapbacked && PageSwapBacked(page))
						stat->nr_lazyfree_fail += nr_pages;
					goto activate_locked;
				}
			}

			if (PageDirty(page)) {
				// Dirty file pages are the flushers' to write; only
				// kswapd writes one, met a second time while the
				// node's tail is full of them.
				if (page_is_file_lru(page) && (!current_is_kswapd() || !PageReclaim(page) ||
							       !test_bit(PGDAT_DIRTY, &pgdat->flags))) {
					mod_node_page_state(page_pgdat(page), NR_VMSCAN_IMMEDIATE, 1);
					SetPageReclaim(page);
					goto activate_locked;
				}
				if (references == PAGEREF_RECLAIM_CLEAN || !may_enter_fs || !sc->may_writepage)
					goto keep_locked;
				switch (pageout(page, mapping)) {
				case PAGE_KEEP:
					goto keep_locked;
				case PAGE_ACTIVATE:
					goto activate_locked;
				case PAGE_SUCCESS:
					stat->nr_pageout += nr_pages;
					if (PageWriteback(page) || PageDirty(page))
						goto keep;
					if (!trylock_page(page))
						goto keep;
					if (PageDirty(page) || PageWriteback(page))
						goto keep_locked;
					mapping = page_mapping(page);
					break;
				case PAGE_CLEAN:
					break;
				}
			}

			if (page_has_private(page)) {
				if (!try_to_release_page(page, sc->gfp_mask))
					goto activate_locked;
				if (!mapping && page_count(page) == 1) {
					unlock_page(page);
					if (put_page_testzero(page))
						goto free_it;
					// A speculative holder frees it.
					nr_reclaimed += nr_pages;
					continue;
				}
			}

			if (page_is_lazyfree(page)) {
				if (atomic_cmpxchg(&page->_refcount, 1, 0) != 1)
					goto keep_locked;
				if (PageDirty(page)) {
					set_page_count(page, 1);
					goto keep_locked;
				}
				count_vm_event(PGLAZYFREED);
			} else if (!mapping || !__remove_mapping(mapping, page, true, nullptr)) {
				goto keep_locked;
			}

			unlock_page(page);
free_it:
			nr_reclaimed += nr_pages;
			list_add(&page->lru, &free_pages);
			continue;
		}

activate_locked:
		if (PageSwapCache(page) && (swap_more_than_half_used() || PageMlocked(page)))
			try_to_free_swap(page);
		if (!PageMlocked(page)) {
			SetPageActive(page);
			stat->nr_activate[page_is_file_lru(page) ? 1 : 0] += compound_nr(page);
		}
keep_locked:
		unlock_page(page);
keep:
		list_add(&page->lru, &ret_pages);
	}

	unsigned int pgactivate = stat->nr_activate[0] + stat->nr_activate[1];
	free_unref_page_list(&free_pages);
	list_splice(&ret_pages, page_list);
	count_vm_events(PGACTIVATE, pgactivate);
	return nr_reclaimed;
}

unsigned long reclaim_pages(struct list_head *page_list)
{
	struct scan_control sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.priority = DEF_PRIORITY;
	sc.may_writepage = 1;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	unsigned long nr_reclaimed = 0;
	LIST_HEAD(node_page_list);
	struct reclaim_stat dummy_stat;

	while (!list_empty(page_list)) {
		struct page *page = list_entry(page_list->next, struct page, lru);
		ClearPageActive(page);
		list_move(&page->lru, &node_page_list);
	}
	if (list_empty(&node_page_list))
		return 0;
	nr_reclaimed = shrink_page_list(&node_page_list, &contig_page_data, &sc, &dummy_stat, false);
	while (!list_empty(&node_page_list)) {
		struct page *page = list_entry(node_page_list.next, struct page, lru);
		list_del(&page->lru);
		putback_lru_page(page);
	}
	return nr_reclaimed;
}

} // extern "C"

// Page reclaim's scan of the node's LRU lists: how much of each list a pass
// looks at (anon against file by swappiness and recent cost), ageing the
// active lists, isolating batches of inactive pages for shrink_page_list
// and putting back what it leaves, then the shrinkers.  Repeated for
// high-order requests while compaction still wants free pages.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/compaction.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/shrinker.h>
#include <ovrin/swapfile.h>
#include <ovrin/trace_vmscan.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>
#include <ovrin/writeback.h>

#include <asm/bitops.h>

#include "internal.h"
#include "vmscan.h"

extern "C" {
int vm_swappiness = 60;
}

namespace {

struct pglist_data *lruvec_pgdat(struct lruvec *lruvec)
{
	return container_of(lruvec, struct pglist_data, __lruvec);
}

void update_lru_size(enum lru_list lru, struct page *page, long nr)
{
	mod_node_page_state(page_pgdat(page), (enum node_stat_item)(int(NR_LRU_BASE) + int(lru)), nr);
	mod_zone_page_state(page_zone(page), (enum zone_stat_item)(int(NR_ZONE_LRU_BASE) + int(lru)), nr);
}

// The isolated counter of a list's type.
enum node_stat_item isolated_item(bool file)
{
	return file ? NR_ISOLATED_FILE : NR_ISOLATED_ANON;
}

unsigned long free_swap_pages()
{
	long n = get_nr_swap_pages();
	return n > 0 ? (unsigned long)n : 0;
}

// The list shrinker: active lists only when their type may be
// deactivated.
unsigned long shrink_list(enum lru_list lru, unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc)
{
	if (is_active_lru(lru)) {
		if (sc->may_deactivate & (1U << (is_file_lru(lru) ? 1 : 0)))
			shrink_active_list(nr_to_scan, lruvec, sc, lru);
		else
			sc->skipped_deactivate = 1;
		return 0;
	}
	return shrink_inactive_list(nr_to_scan, lruvec, sc, lru);
}

// A direct reclaimer finds too many pages isolated by others: their work
// will free memory soon.
bool too_many_isolated(struct pglist_data *pgdat, bool file, struct scan_control *sc)
{
	if (current_is_kswapd())
		return false;
	unsigned long inactive = node_page_state(pgdat, file ? NR_INACTIVE_FILE : NR_INACTIVE_ANON);
	unsigned long isolated = node_page_state(pgdat, isolated_item(file));
	if ((sc->gfp_mask & (__GFP_IO | __GFP_FS)) == (__GFP_IO | __GFP_FS))
		inactive >>= 3;
	return isolated > inactive;
}

unsigned long zone_high_wmark(struct zone *zone)
{
	return zone->_watermark[WMARK_HIGH] + zone->watermark_boost;
}

// Whether the reclaim for a high-order request should go round again
// before compaction takes over.
bool should_continue_reclaim(struct pglist_data *pgdat, unsigned long nr_reclaimed, struct scan_control *sc)
{
	if (!(sc->gfp_mask & __GFP_IO) || sc->order <= 0)
		return false;
	if (sc->order <= PAGE_ALLOC_COSTLY_ORDER && sc->priority >= DEF_PRIORITY - 2)
		return false;
	if (!nr_reclaimed)
		return false;
	for (int z = 0; z <= sc->reclaim_idx; z++) {
		struct zone *zone = &pgdat->node_zones[z];
		if (!managed_zone(zone))
			continue;
		switch (compaction_suitable(zone, sc->order, 0, sc->reclaim_idx)) {
		case COMPACT_SUCCESS:
		case COMPACT_CONTINUE:
			return false;
		default:
			break;
		}
	}
	unsigned long inactive = node_page_state(pgdat, NR_INACTIVE_FILE);
	if (free_swap_pages())
		inactive += node_page_state(pgdat, NR_INACTIVE_ANON);
	return inactive > (2UL << sc->order);
}

unsigned int integer_sqrt(unsigned long x)
{
	unsigned int r = 0;
	while ((unsigned long)(r + 1) * (r + 1) <= x)
		r++;
	return r;
}

} // namespace

extern "C" {

bool current_is_kswapd(void)
{
	return current->flags & PF_KSWAPD;
}

bool inactive_is_low(struct lruvec *lruvec, enum lru_list inactive_lru)
{
	struct pglist_data *pgdat = lruvec_pgdat(lruvec);
	unsigned long inactive = node_page_state(pgdat, (enum node_stat_item)(int(NR_LRU_BASE) + int(inactive_lru)));
	unsigned long active = node_page_state(pgdat, (enum node_stat_item)(int(NR_LRU_BASE) + int(inactive_lru) + 1));
	unsigned long gb = (inactive + active) >> (30 - PAGE_SHIFT);
	unsigned long ratio = gb ? integer_sqrt(10 * gb) : 1;
	return inactive * ratio < active;
}

int __isolate_lru_page_prepare(struct page *page, isolate_mode_t mode)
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
	if ((mode & ISOLATE_UNMAPPED) && page_mapped(page))
		return -EBUSY;
	return 0;
}

int __isolate_lru_page(struct page *page, isolate_mode_t mode)
{
	int ret = __isolate_lru_page_prepare(page, mode);
	if (ret)
		return ret;
	// A page whose last reference is going is left to its freer.
	if (!atomic_inc_not_zero(&page->_refcount))
		return -EBUSY;
	ClearPageLRU(page);
	return 0;
}

unsigned long isolate_lru_pages(unsigned long nr_to_scan, struct lruvec *lruvec, struct list_head *dst,
				unsigned long *nr_scanned, struct scan_control *sc, enum lru_list lru)
{
	lock_held(&lruvec_pgdat(lruvec)->lru_lock);
	struct list_head *src = &lruvec->lists[lru];
	unsigned long nr_taken = 0, nr_zone_taken[MAX_NR_ZONES] = {}, nr_skipped[MAX_NR_ZONES] = {};
	unsigned long scan = 0, total_scan = 0;
	isolate_mode_t mode = sc->may_unmap ? 0 : ISOLATE_UNMAPPED;
	LIST_HEAD(pages_skipped);

	while (scan < nr_to_scan && !list_empty(src)) {
		struct page *page = list_entry(src->prev, struct page, lru);
		unsigned long nr_pages = compound_nr(page);
		total_scan += nr_pages;
		if (page_zonenum(page) > sc->reclaim_idx) {
			list_move(&page->lru, &pages_skipped);
			nr_skipped[page_zonenum(page)] += nr_pages;
			continue;
		}
		scan += nr_pages;
		switch (__isolate_lru_page(page, mode)) {
		case 0:
			nr_taken += nr_pages;
			nr_zone_taken[page_zonenum(page)] += nr_pages;
			list_move(&page->lru, dst);
			break;
		case -EBUSY:
			list_move(&page->lru, src);
			break;
		default:
			BUG();
		}
	}
	if (!list_empty(&pages_skipped)) {
		list_splice(&pages_skipped, src);
		for (int zid = 0; zid < MAX_NR_ZONES; zid++)
			if (nr_skipped[zid])
				__count_vm_events((enum vm_event_item)(PGSCAN_SKIP_NORMAL + zid),
						  long(nr_skipped[zid]));
	}
	*nr_scanned = total_scan;
	unsigned long skipped = 0;
	for (int zid = 0; zid < MAX_NR_ZONES; zid++)
		skipped += nr_skipped[zid];
	trace_mm_vmscan_lru_isolate(sc->reclaim_idx, sc->order, nr_to_scan, total_scan, skipped, nr_taken, mode, lru);
	for (int zid = 0; zid < MAX_NR_ZONES; zid++) {
		if (!nr_zone_taken[zid])
			continue;
		struct zone *zone = &lruvec_pgdat(lruvec)->node_zones[zid];
		mod_node_page_state(zone->zone_pgdat, (enum node_stat_item)(int(NR_LRU_BASE) + int(lru)),
				    -long(nr_zone_taken[zid]));
		mod_zone_page_state(zone, (enum zone_stat_item)(int(NR_ZONE_LRU_BASE) + int(lru)),
				    -long(nr_zone_taken[zid]));
	}
	return nr_taken;
}

unsigned int move_pages_to_lru(struct lruvec *lruvec, struct list_head *list)
{
	struct pglist_data *pgdat = lruvec_pgdat(lruvec);
	lock_held(&pgdat->lru_lock);
	unsigned int nr_moved = 0;
	LIST_HEAD(pages_to_free);

	while (!list_empty(list)) {
		struct page *page = list_entry(list->prev, struct page, lru);
		if (unlikely(!page_evictable(page))) {
			list_del(&page->lru);
			spin_unlock_irq(&pgdat->lru_lock);
			putback_lru_page(page);
			spin_lock_irq(&pgdat->lru_lock);
			continue;
		}
		SetPageLRU(page);
		enum lru_list lru = page_lru(page);
		unsigned long nr_pages = compound_nr(page);
		update_lru_size(lru, page, long(nr_pages));
		list_move(&page->lru, &lruvec->lists[lru]);
		if (put_page_testzero(page)) {
			__ClearPageLRU(page);
			__ClearPageActive(page);
			list_del(&page->lru);
			update_lru_size(lru, page, -long(nr_pages));
			if (unlikely(PageCompound(page))) {
				spin_unlock_irq(&pgdat->lru_lock);
				destroy_compound_page(page);
				spin_lock_irq(&pgdat->lru_lock);
			} else {
				list_add(&page->lru, &pages_to_free);
			}
		} else {
			nr_moved += unsigned(nr_pages);
			if (PageActive(page))
				workingset_age_nonresident(lruvec, nr_pages);
		}
	}
	list_splice(&pages_to_free, list);
	return nr_moved;
}

unsigned long shrink_inactive_list(unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc,
				   enum lru_list lru)
{
	struct pglist_data *pgdat = lruvec_pgdat(lruvec);
	bool file = is_file_lru(lru);
	bool stalled = false;
	LIST_HEAD(page_list);
	unsigned long nr_scanned;
	struct reclaim_stat stat;

	while (unlikely(too_many_isolated(pgdat, file, sc))) {
		if (stalled)
			return 0;
		stalled = true;
		schedule_timeout_interruptible(HZ / 10);
		if (fatal_signal_pending(current))
			return SWAP_CLUSTER_MAX;
	}

	lru_add_drain();
	spin_lock_irq(&pgdat->lru_lock);
	unsigned long nr_taken = isolate_lru_pages(nr_to_scan, lruvec, &page_list, &nr_scanned, sc, lru);
	mod_node_page_state(pgdat, isolated_item(file), long(nr_taken));
	__count_vm_events(current_is_kswapd() ? PGSCAN_KSWAPD : PGSCAN_DIRECT, long(nr_scanned));
	__count_vm_events((enum vm_event_item)(PGSCAN_ANON + file), long(nr_scanned));
	spin_unlock_irq(&pgdat->lru_lock);
	if (!nr_taken)
		return 0;

	unsigned int nr_reclaimed = shrink_page_list(&page_list, pgdat, sc, &stat, false);

	spin_lock_irq(&pgdat->lru_lock);
	move_pages_to_lru(lruvec, &page_list);
	mod_node_page_state(pgdat, isolated_item(file), -long(nr_taken));
	lru_note_cost(lruvec, file, stat.nr_pageout);
	__count_vm_events(current_is_kswapd() ? PGSTEAL_KSWAPD : PGSTEAL_DIRECT, nr_reclaimed);
	__count_vm_events((enum vm_event_item)(PGSTEAL_ANON + file), nr_reclaimed);
	spin_unlock_irq(&pgdat->lru_lock);
	free_unref_page_list(&page_list);

	if (stat.nr_unqueued_dirty == nr_taken)
		wakeup_flusher_threads(WB_REASON_VMSCAN);

	sc->nr.dirty += stat.nr_dirty;
	sc->nr.congested += stat.nr_congested;
	sc->nr.unqueued_dirty += stat.nr_unqueued_dirty;
	sc->nr.writeback += stat.nr_writeback;
	sc->nr.immediate += stat.nr_immediate;
	sc->nr.taken += unsigned(nr_taken);
	if (file)
		sc->nr.file_taken += unsigned(nr_taken);
	trace_mm_vmscan_lru_shrink_inactive(pgdat->node_id, nr_scanned, nr_reclaimed, &stat, sc->priority, file);
	return nr_reclaimed;
}

void shrink_active_list(unsigned long nr_to_scan, struct lruvec *lruvec, struct scan_control *sc, enum lru_list lru)
{
	struct pglist_data *pgdat = lruvec_pgdat(lruvec);
	bool file = is_file_lru(lru);
	LIST_HEAD(l_hold);
	LIST_HEAD(l_active);
	LIST_HEAD(l_inactive);
	unsigned long nr_scanned, vm_flags, nr_rotated = 0;

	lru_add_drain();
	spin_lock_irq(&pgdat->lru_lock);
	unsigned long nr_taken = isolate_lru_pages(nr_to_scan, lruvec, &l_hold, &nr_scanned, sc, lru);
	mod_node_page_state(pgdat, isolated_item(file), long(nr_taken));
	__count_vm_events(PGREFILL, long(nr_scanned));
	spin_unlock_irq(&pgdat->lru_lock);

	while (!list_empty(&l_hold)) {
		cond_resched();
		struct page *page = list_entry(l_hold.prev, struct page, lru);
		list_del(&page->lru);
		if (unlikely(!page_evictable(page))) {
			putback_lru_page(page);
			continue;
		}
		if (page_referenced(page, 0, nullptr, &vm_flags)) {
			// Executable file pages in use get another round.
			if ((vm_flags & VM_EXEC) && page_is_file_lru(page)) {
				nr_rotated += compound_nr(page);
				list_add(&page->lru, &l_active);
				continue;
			}
		}
		ClearPageActive(page);
		SetPageWorkingset(page);
		list_add(&page->lru, &l_inactive);
	}

	spin_lock_irq(&pgdat->lru_lock);
	unsigned int nr_activate = move_pages_to_lru(lruvec, &l_active);
	unsigned int nr_deactivate = move_pages_to_lru(lruvec, &l_inactive);
	list_splice(&l_inactive, &l_active);
	__count_vm_events(PGDEACTIVATE, nr_deactivate);
	mod_node_page_state(pgdat, isolated_item(file), -long(nr_taken));
	spin_unlock_irq(&pgdat->lru_lock);
	free_unref_page_list(&l_active);
	trace_mm_vmscan_lru_shrink_active(pgdat->node_id, nr_taken, nr_activate, nr_deactivate, nr_rotated,
					  sc->priority, file);
}

void get_scan_count(struct lruvec *lruvec, struct scan_control *sc, unsigned long *nr)
{
	unsigned long swappiness = (unsigned long)vm_swappiness;
	unsigned long ap = 0, fp = 0, denominator = 0;
	enum scan_balance scan_balance;

	if (!sc->may_swap || !free_swap_pages()) {
		scan_balance = SCAN_FILE;
	} else if (!sc->priority && swappiness) {
		scan_balance = SCAN_EQUAL;
	} else if (sc->file_is_tiny) {
		scan_balance = SCAN_ANON;
	} else if (sc->cache_trim_mode) {
		scan_balance = SCAN_FILE;
	} else {
		scan_balance = SCAN_FRACT;
		unsigned long total = sc->anon_cost + sc->file_cost;
		unsigned long a = total + sc->anon_cost, f = total + sc->file_cost, t = a + f;
		ap = swappiness * (t + 1) / (a + 1);
		fp = (200 - swappiness) * (t + 1) / (f + 1);
		denominator = ap + fp;
	}

	for (int l = LRU_INACTIVE_ANON; l <= LRU_ACTIVE_FILE; l++) {
		enum lru_list lru = (enum lru_list)l;
		bool file = is_file_lru(lru);
		unsigned long scan = lruvec_lru_size(lruvec, lru, sc->reclaim_idx) >> sc->priority;
		switch (scan_balance) {
		case SCAN_EQUAL:
			break;
		case SCAN_FRACT:
			scan = (unsigned long)((u64)scan * (file ? fp : ap) / (denominator ? denominator : 1));
			break;
		case SCAN_FILE:
		case SCAN_ANON:
			if ((scan_balance == SCAN_FILE) != file)
				scan = 0;
			break;
		}
		nr[l] = scan;
	}
}

void shrink_lruvec(struct lruvec *lruvec, struct scan_control *sc)
{
	unsigned long nr[NR_LRU_LISTS], targets[NR_LRU_LISTS];
	unsigned long nr_to_reclaim = sc->nr_to_reclaim, nr_reclaimed = 0;
	struct blk_plug plug;
	bool scan_adjusted;

	get_scan_count(lruvec, sc, nr);
	memcpy(targets, nr, sizeof nr);
	// A direct reclaimer at the first priority scans what it set out to,
	// so that pressure spreads evenly.
	scan_adjusted = !current_is_kswapd() && sc->priority == DEF_PRIORITY;

	blk_start_plug(&plug);
	while (nr[LRU_INACTIVE_ANON] || nr[LRU_ACTIVE_FILE] || nr[LRU_INACTIVE_FILE]) {
		for (int l = LRU_INACTIVE_ANON; l <= LRU_ACTIVE_FILE; l++) {
			if (nr[l]) {
				unsigned long nr_to_scan = nr[l] < SWAP_CLUSTER_MAX ? nr[l] : SWAP_CLUSTER_MAX;
				nr[l] -= nr_to_scan;
				nr_reclaimed += shrink_list((enum lru_list)l, nr_to_scan, lruvec, sc);
			}
		}
		cond_resched();
		if (nr_reclaimed < nr_to_reclaim || scan_adjusted)
			continue;

		// Enough reclaimed: scale the other type down to what this one
		// did, then stop it.
		unsigned long nr_file = nr[LRU_INACTIVE_FILE] + nr[LRU_ACTIVE_FILE];
		unsigned long nr_anon = nr[LRU_INACTIVE_ANON] + nr[LRU_ACTIVE_ANON];
		if (!nr_file || !nr_anon)
			break;
		unsigned long percentage;
		enum lru_list stop, other;
		if (nr_file > nr_anon) {
			unsigned long scan_target = targets[LRU_INACTIVE_ANON] + targets[LRU_ACTIVE_ANON] + 1;
			stop = LRU_INACTIVE_ANON;
			other = LRU_INACTIVE_FILE;
			percentage = nr_anon * 100 / scan_target;
		} else {
			unsigned long scan_target = targets[LRU_INACTIVE_FILE] + targets[LRU_ACTIVE_FILE] + 1;
			stop = LRU_INACTIVE_FILE;
			other = LRU_INACTIVE_ANON;
			percentage = nr_file * 100 / scan_target;
		}
		nr[stop] = 0;
		nr[stop + 1] = 0;
		for (int l = other; l <= other + 1; l++) {
			unsigned long scanned = targets[l] - nr[l];
			unsigned long want = targets[l] * (100 - percentage) / 100;
			nr[l] = want > scanned ? want - scanned : 0;
		}
		scan_adjusted = true;
	}
	blk_finish_plug(&plug);
	sc->nr_reclaimed += nr_reclaimed;

	// Anon pages age even when only file pages were scanned.
	if (total_swap_pages > 0 && inactive_is_low(lruvec, LRU_INACTIVE_ANON))
		shrink_active_list(SWAP_CLUSTER_MAX, lruvec, sc, LRU_ACTIVE_ANON);
}

void shrink_node(struct pglist_data *pgdat, struct scan_control *sc)
{
	struct reclaim_state *reclaim_state = current->reclaim_state;
	struct lruvec *target_lruvec = &pgdat->__lruvec;
	bool reclaimable = false;
	unsigned long nr_reclaimed;

again:
	memset(&sc->nr, 0, sizeof sc->nr);
	nr_reclaimed = sc->nr_reclaimed;

	spin_lock_irq(&pgdat->lru_lock);
	sc->anon_cost = target_lruvec->anon_cost;
	sc->file_cost = target_lruvec->file_cost;
	spin_unlock_irq(&pgdat->lru_lock);

	if (sc->force_deactivate) {
		sc->may_deactivate = 3;
	} else {
		unsigned long refaults = node_page_state(pgdat, WORKINGSET_ACTIVATE_ANON);
		if (refaults != target_lruvec->refaults[0] || inactive_is_low(target_lruvec, LRU_INACTIVE_ANON))
			sc->may_deactivate |= 1;
		else
			sc->may_deactivate &= ~1U;
		refaults = node_page_state(pgdat, WORKINGSET_ACTIVATE_FILE);
		if (refaults != target_lruvec->refaults[1] || inactive_is_low(target_lruvec, LRU_INACTIVE_FILE))
			sc->may_deactivate |= 2;
		else
			sc->may_deactivate &= ~2U;
	}

	unsigned long file = node_page_state(pgdat, NR_INACTIVE_FILE);
	sc->cache_trim_mode = (file >> sc->priority) && !(sc->may_deactivate & 2);

	unsigned long free = 0, total_high_wmark = 0;
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &pgdat->node_zones[z];
		if (!managed_zone(zone))
			continue;
		free += zone_page_state(zone, NR_FREE_PAGES);
		total_high_wmark += zone_high_wmark(zone);
	}
	unsigned long anon = node_page_state(pgdat, NR_INACTIVE_ANON);
	sc->file_is_tiny = file + node_page_state(pgdat, NR_ACTIVE_FILE) + free <= total_high_wmark &&
			   !(sc->may_deactivate & 1) && (anon >> sc->priority);

	shrink_lruvec(target_lruvec, sc);
	shrink_slab(sc->gfp_mask, pgdat->node_id, sc->priority);

	if (reclaim_state) {
		sc->nr_reclaimed += reclaim_state->reclaimed_slab;
		reclaim_state->reclaimed_slab = 0;
	}
	if (sc->nr_reclaimed - nr_reclaimed)
		reclaimable = true;

	if (current_is_kswapd()) {
		if (sc->nr.writeback && sc->nr.writeback == sc->nr.taken)
			set_bit(PGDAT_WRITEBACK, &pgdat->flags);
		if (sc->nr.unqueued_dirty == sc->nr.file_taken)
			set_bit(PGDAT_DIRTY, &pgdat->flags);
		if (sc->nr.immediate)
			congestion_wait(BLK_RW_ASYNC, HZ / 10);
		if (sc->nr.dirty && sc->nr.dirty == sc->nr.congested)
			set_bit(LRUVEC_CONGESTED, &target_lruvec->flags);
	} else if (!sc->hibernation_mode && test_bit(LRUVEC_CONGESTED, &target_lruvec->flags)) {
		struct backing_dev_info *bdi = current->backing_dev_info;
		bool may_throttle = !(current->flags & PF_LOCAL_THROTTLE) || !bdi ||
				    (bdi->wb.congested & (1UL << WB_async_congested));
		if (may_throttle)
			wait_iff_congested(BLK_RW_ASYNC, HZ / 10);
	}

	if (should_continue_reclaim(pgdat, sc->nr_reclaimed - nr_reclaimed, sc))
		goto again;

	if (reclaimable)
		pgdat->kswapd_failures = 0;
}

} // extern "C"

// Memory compaction, the engine: one run over a zone.  The migration
// scanner walks pageblocks up from the zone's start isolating movable
// pages, the free scanner walks down from its end isolating free pages,
// and the movable pages are migrated into the free ones, so that free
// pages merge at the bottom.  The scanners never share a pageblock; skip
// hints and cached positions let later runs resume where earlier ones
// found nothing.  The free scanner is in compaction_free.cpp.
#include <ovrin/bug.h>
#include <ovrin/compaction.h>
#include <ovrin/errno.h>
#include <ovrin/migrate.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/trace_compaction.h>
#include <ovrin/vmstat.h>

#include "compaction_internal.h"
#include "compaction_scan.h"
#include "internal.h"

namespace {

enum isolate_migrate_t { ISOLATE_ABORT, ISOLATE_NONE, ISOLATE_SUCCESS };

// The first and last pfn of the order-aligned block around pfn.
unsigned long block_start_pfn(unsigned long pfn, int order)
{
	return pfn & ~((1UL << order) - 1);
}

unsigned long block_end_pfn(unsigned long pfn, int order)
{
	return (pfn + (1UL << order)) & ~((1UL << order) - 1);
}

void clear_pageblock_skip(struct page *page)
{
	set_pfnblock_flags_mask(page, 0, page_to_pfn(page), 1UL << PB_migrate_skip);
}

bool is_via_compact_memory(int order)
{
	return order == COMPACT_ALL_ORDERS;
}

bool compact_scanners_met(struct compact_control *cc)
{
	return (cc->free_pfn >> pageblock_order) <= (cc->migrate_pfn >> pageblock_order);
}

void reset_cached_positions(struct zone *zone)
{
	zone->compact_cached_migrate_pfn[0] = zone->zone_start_pfn;
	zone->compact_cached_migrate_pfn[1] = zone->zone_start_pfn;
	zone->compact_cached_free_pfn = pageblock_start_pfn(zone_end_pfn(zone) - 1);
}

// The migration scanner's next start, raised past pfn's pageblock.
void update_cached_migrate(struct compact_control *cc, unsigned long pfn)
{
	struct zone *zone = cc->zone;
	pfn = pageblock_end_pfn(pfn);
	if (cc->no_set_skip_hint)
		return;
	if (pfn > zone->compact_cached_migrate_pfn[0])
		zone->compact_cached_migrate_pfn[0] = pfn;
	if (cc->mode != MIGRATE_ASYNC && pfn > zone->compact_cached_migrate_pfn[1])
		zone->compact_cached_migrate_pfn[1] = pfn;
}

// The skip bit of pfn's block, set if it was clear: true when another
// compactor owns the block already.
bool test_and_set_skip(struct compact_control *cc, struct page *page, unsigned long pfn)
{
	if (cc->ignore_skip_hint || (pfn & (pageblock_nr_pages - 1)))
		return false;
	bool skip = get_pageblock_skip(page, pfn);
	if (!skip && !cc->no_set_skip_hint)
		set_pageblock_skip(page);
	return skip;
}

bool suitable_migration_source(struct compact_control *cc, struct page *page)
{
	if (pageblock_skip_persistent(page))
		return false;
	if (cc->mode != MIGRATE_ASYNC || !cc->direct_compaction)
		return true;
	int block_mt = int(get_pageblock_migratetype(page));
	if (cc->migratetype == MIGRATE_MOVABLE)
		return block_mt == MIGRATE_MOVABLE;
	return block_mt == cc->migratetype;
}

// Too many pages off the LRU lists already: reclaim and other compactors
// hold them.
bool too_many_isolated(struct pglist_data *pgdat)
{
	unsigned long active = node_page_state(pgdat, NR_ACTIVE_FILE) + node_page_state(pgdat, NR_ACTIVE_ANON);
	unsigned long inactive = node_page_state(pgdat, NR_INACTIVE_FILE) + node_page_state(pgdat, NR_INACTIVE_ANON);
	unsigned long isolated = node_page_state(pgdat, NR_ISOLATED_FILE) + node_page_state(pgdat, NR_ISOLATED_ANON);
	return isolated > (inactive + active) / 2;
}

unsigned long isolate_migratepages_block(struct compact_control *cc, unsigned long low_pfn, unsigned long end_pfn,
					 isolate_mode_t isolate_mode)
{
	struct pglist_data *pgdat = cc->zone->zone_pgdat;
	unsigned long nr_scanned = 0, nr_isolated = 0;
	struct page *valid_page = nullptr;
	bool skip_on_failure = false, skip_updated = false;
	unsigned long next_skip_pfn = 0;
	unsigned long start_pfn = low_pfn;

	while (unlikely(too_many_isolated(pgdat))) {
		if (cc->nr_migratepages || cc->mode == MIGRATE_ASYNC)
			return 0;
		congestion_wait(0 /* asynchronous writes */, HZ / 10);
		if (fatal_signal_pending(current))
			return 0;
	}
	cond_resched();

	if (cc->direct_compaction && cc->mode == MIGRATE_ASYNC) {
		skip_on_failure = true;
		next_skip_pfn = block_end_pfn(low_pfn, cc->order);
	}

	for (; low_pfn < end_pfn; low_pfn++) {
		if (skip_on_failure && low_pfn >= next_skip_pfn) {
			// Something isolated in the previous aligned block: enough.
			if (nr_isolated)
				break;
			next_skip_pfn = block_end_pfn(low_pfn, cc->order);
		}
		if (!(low_pfn % SCAN_PERIOD)) {
			if (fatal_signal_pending(current)) {
				cc->contended = true;
				low_pfn = 0;
				goto fatal_pending;
			}
			cond_resched();
		}
		nr_scanned++;
		struct page *page = pfn_to_page(low_pfn);
		if (!valid_page && !(low_pfn & (pageblock_nr_pages - 1))) {
			if (!cc->ignore_skip_hint && get_pageblock_skip(page, low_pfn)) {
				low_pfn = end_pfn;
				goto isolate_abort;
			}
			valid_page = page;
		}

		if (PageBuddy(page)) {
			unsigned int freepage_order = buddy_order_unsafe(page);
			if (freepage_order > 0 && freepage_order < MAX_ORDER)
				low_pfn += (1UL << freepage_order) - 1;
			continue;
		}
		if (PageCompound(page)) {
			unsigned int order = compound_order(compound_head(page));
			if (likely(order < MAX_ORDER))
				low_pfn += (1UL << order) - 1;
			goto isolate_fail;
		}
		if (!PageLRU(page)) {
			// Movable by its owner, unless already taken.
			if (unlikely(__PageMovable(page)) && !PageIsolated(page)) {
				if (!isolate_movable_page(page, isolate_mode))
					goto isolate_success;
			}
			goto isolate_fail;
		}
		// Pinned: more references than mappings.
		if (!page_mapping(page) && page_count(page) > page_mapcount(page))
			goto isolate_fail;
		// A file page needs the file system's help to move.
		if (!(cc->gfp_mask & __GFP_FS) && page_mapping(page))
			goto isolate_fail;

		// The first page this call would take: the block becomes ours,
		// unless another compactor has it.
		if (!skip_updated) {
			skip_updated = true;
			if (test_and_set_skip(cc, page, low_pfn))
				goto isolate_abort;
		}
		if (!PageLRU(page))
			goto isolate_fail;
		if (__isolate_lru_page_prepare(page, isolate_mode) != 0)
			goto isolate_fail;
		if (isolate_lru_page(page) != 0)
			goto isolate_fail;
		mod_node_page_state(page_pgdat(page), (enum node_stat_item)(NR_ISOLATED_ANON + page_is_file_lru(page)),
				    1);

isolate_success:
		list_add(&page->lru, &cc->migratepages);
		cc->nr_migratepages++;
		nr_isolated++;
		// Enough for a pass, unless the block is being rescanned.
		if (cc->nr_migratepages >= COMPACT_CLUSTER_MAX && !cc->rescan && !cc->contended) {
			++low_pfn;
			break;
		}
		continue;
isolate_fail:
		if (!skip_on_failure)
			continue;
		// Asynchronous direct compaction gives up the aligned block at
		// the first failure.
		if (nr_isolated) {
			putback_movable_pages(&cc->migratepages);
			cc->nr_migratepages = 0;
			nr_isolated = 0;
		}
		if (low_pfn < next_skip_pfn) {
			low_pfn = next_skip_pfn - 1;
			next_skip_pfn += 1UL << cc->order;
		}
	}
	if (unlikely(low_pfn > end_pfn))
		low_pfn = end_pfn;

isolate_abort:
	// A block scanned whole without finding anything is skipped next time.
	if (low_pfn == end_pfn && (!nr_isolated || cc->rescan)) {
		if (valid_page && !skip_updated)
			set_pageblock_skip(valid_page);
		update_cached_migrate(cc, low_pfn);
	}
	trace_mm_compaction_isolate_migratepages(start_pfn, low_pfn, nr_scanned, nr_isolated);
fatal_pending:
	cc->total_migrate_scanned += nr_scanned;
	if (nr_isolated)
		count_vm_events(COMPACTISOLATED, long(nr_isolated));
	return low_pfn;
}

void update_fast_start_pfn(struct compact_control *cc, unsigned long pfn)
{
	if (cc->fast_start_pfn == ~0UL)
		return;
	if (!cc->fast_start_pfn || pfn < cc->fast_start_pfn)
		cc->fast_start_pfn = pfn;
}

unsigned long reinit_migrate_pfn(struct compact_control *cc)
{
	if (!cc->fast_start_pfn || cc->fast_start_pfn == ~0UL)
		return cc->migrate_pfn;
	cc->migrate_pfn = cc->fast_start_pfn;
	cc->fast_start_pfn = ~0UL;
	return cc->migrate_pfn;
}

// Looks on the Movable free lists for a free block low in the zone: its
// pageblock likely holds movable pages worth moving out.
unsigned long fast_find_migrateblock(struct compact_control *cc)
{
	unsigned int limit = freelist_scan_limit(cc);
	unsigned int nr_scanned = 0;
	unsigned long pfn = cc->migrate_pfn;
	bool found_block = false;

	if (cc->ignore_skip_hint)
		return pfn;
	if (pfn != cc->zone->zone_start_pfn && pfn != pageblock_start_pfn(pfn))
		return pfn;
	if (cc->order <= PAGE_ALLOC_COSTLY_ORDER)
		return pfn;
	if (cc->direct_compaction && cc->migratetype != MIGRATE_MOVABLE)
		return pfn;

	unsigned long distance = (cc->free_pfn - cc->migrate_pfn) >> 1;
	if (cc->migrate_pfn != cc->zone->zone_start_pfn)
		distance >>= 2;
	unsigned long high_pfn = pageblock_start_pfn(cc->migrate_pfn + distance);

	for (int order = cc->order - 1; order >= PAGE_ALLOC_COSTLY_ORDER && !found_block && nr_scanned < limit;
	     order--) {
		struct free_area *area = &cc->zone->free_area[order];
		if (!area->nr_free)
			continue;
		unsigned long flags;
		spin_lock_irqsave(&cc->zone->lock, flags);
		struct list_head *freelist = &area->free_list[MIGRATE_MOVABLE];
		struct page *freepage;
		list_for_each_entry(freepage, freelist, lru) {
			if (nr_scanned++ >= limit) {
				rotate_to_head(freelist, &freepage->lru);
				break;
			}
			unsigned long free_pfn = page_to_pfn(freepage);
			if (free_pfn < high_pfn) {
				if (get_pageblock_skip(freepage, free_pfn))
					continue;
				rotate_to_head(freelist, &freepage->lru);
				update_fast_start_pfn(cc, free_pfn);
				pfn = pageblock_start_pfn(free_pfn);
				if (pfn < cc->zone->zone_start_pfn)
					pfn = cc->zone->zone_start_pfn;
				cc->fast_search_fail = 0;
				found_block = true;
				set_pageblock_skip(freepage);
				break;
			}
		}
		spin_unlock_irqrestore(&cc->zone->lock, flags);
	}
	cc->total_migrate_scanned += nr_scanned;
	if (!found_block) {
		cc->fast_search_fail++;
		pfn = reinit_migrate_pfn(cc);
	}
	return pfn;
}

enum isolate_migrate_t isolate_migratepages(struct compact_control *cc)
{
	isolate_mode_t isolate_mode = (sysctl_compact_unevictable_allowed ? ISOLATE_UNEVICTABLE : 0) |
				      (cc->mode != MIGRATE_SYNC ? ISOLATE_ASYNC_MIGRATE : 0);

	unsigned long low_pfn = fast_find_migrateblock(cc);
	unsigned long block_start = pageblock_start_pfn(low_pfn);
	if (block_start < cc->zone->zone_start_pfn)
		block_start = cc->zone->zone_start_pfn;
	bool fast_find_block = low_pfn != cc->migrate_pfn && !cc->fast_search_fail;
	unsigned long block_end = pageblock_end_pfn(low_pfn);

	for (; block_end <= cc->free_pfn;
	     fast_find_block = false, low_pfn = block_end, block_start = block_end, block_end += pageblock_nr_pages) {
		if (!(low_pfn % (COMPACT_CLUSTER_MAX * pageblock_nr_pages)))
			cond_resched();
		struct page *page = pageblock_pfn_to_page(block_start, block_end, cc->zone);
		if (!page)
			continue;
		if (!(low_pfn & (pageblock_nr_pages - 1)) && !fast_find_block && !isolation_suitable(cc, page))
			continue;
		if (!suitable_migration_source(cc, page)) {
			update_cached_migrate(cc, block_end);
			continue;
		}
		low_pfn = isolate_migratepages_block(cc, low_pfn, block_end, isolate_mode);
		if (!low_pfn)
			return ISOLATE_ABORT;
		break;
	}
	cc->migrate_pfn = low_pfn;
	return cc->nr_migratepages ? ISOLATE_SUCCESS : ISOLATE_NONE;
}

enum compact_result __compact_finished(struct compact_control *cc)
{
	int migratetype = cc->migratetype;
	enum compact_result ret;

	if (compact_scanners_met(cc)) {
		reset_cached_positions(cc->zone);
		// Direct compactors ran out of hints: reclaim clears them when
		// it next sleeps.
		if (cc->direct_compaction)
			cc->zone->compact_blockskip_flush = true;
		return cc->whole_zone ? COMPACT_COMPLETE : COMPACT_PARTIAL_SKIPPED;
	}

	if (cc->proactive_compaction) {
		struct pglist_data *pgdat = cc->zone->zone_pgdat;
		if (kswapd_is_running(pgdat))
			return COMPACT_PARTIAL_SKIPPED;
		ret = fragmentation_score_zone(cc->zone) > fragmentation_score_wmark(pgdat, true) ? COMPACT_CONTINUE
												  : COMPACT_SUCCESS;
		goto out;
	}

	if (is_via_compact_memory(cc->order))
		return COMPACT_CONTINUE;
	// Finish the pageblock: freed pages merge best when whole blocks go.
	if (cc->migrate_pfn & (pageblock_nr_pages - 1))
		return COMPACT_CONTINUE;

	ret = COMPACT_NO_SUITABLE_PAGE;
	for (int order = cc->order; order < MAX_ORDER; order++) {
		struct free_area *area = &cc->zone->free_area[order];
		if (!free_area_empty(area, migratetype))
			return COMPACT_SUCCESS;
		bool can_steal;
		if (find_suitable_fallback(area, unsigned(order), migratetype, true, &can_steal) != -1)
			return COMPACT_SUCCESS;
	}
out:
	if (cc->contended || fatal_signal_pending(current))
		ret = COMPACT_CONTENDED;
	return ret;
}

enum compact_result compact_finished(struct compact_control *cc)
{
	enum compact_result ret = __compact_finished(cc);
	trace_mm_compaction_finished(cc->zone, cc->order, ret);
	if (ret == COMPACT_NO_SUITABLE_PAGE)
		ret = COMPACT_CONTINUE;
	return ret;
}

// Whether the skip-hint reset should clear the block at pfn: it holds a
// page of the kind the scanner looks for (sampled every 8th page).
bool __reset_isolation_pfn(struct zone *zone, unsigned long pfn, bool check_source, bool check_target)
{
	struct page *page = pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
	if (!page)
		return false;
	if (zone != page_zone(page))
		return false;
	if (pageblock_skip_persistent(page))
		return false;
	if (check_source && check_target && !get_pageblock_skip(page, pfn))
		return true;
	if (!check_source && check_target && get_pageblock_migratetype(page) != MIGRATE_MOVABLE)
		return false;

	unsigned long block_pfn = pageblock_start_pfn(pfn);
	if (block_pfn < zone->zone_start_pfn)
		block_pfn = zone->zone_start_pfn;
	struct page *block_page = pfn_to_page(block_pfn);
	struct page *end_page = pfn_to_page(pageblock_end_pfn(pfn) > zone_end_pfn(zone) ? zone_end_pfn(zone) - 1
											: pageblock_end_pfn(pfn) - 1);
	for (page = block_page; page <= end_page; page += 8) {
		if ((check_source && PageLRU(page)) || (check_target && PageBuddy(page))) {
			clear_pageblock_skip(page);
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" {

void __reset_isolation_suitable(struct zone *zone)
{
	unsigned long migrate_pfn = zone->zone_start_pfn;
	unsigned long free_pfn = zone_end_pfn(zone) - 1;
	unsigned long reset_migrate = free_pfn, reset_free = migrate_pfn;
	bool source_set = false, free_set = false;

	if (!zone->compact_blockskip_flush)
		return;
	zone->compact_blockskip_flush = false;

	// Both ends towards the middle, a pageblock at a time.
	for (; migrate_pfn < free_pfn; migrate_pfn += pageblock_nr_pages, free_pfn -= pageblock_nr_pages) {
		cond_resched();
		if (__reset_isolation_pfn(zone, migrate_pfn, true, source_set) && migrate_pfn < reset_migrate) {
			source_set = true;
			reset_migrate = migrate_pfn;
			zone->compact_init_migrate_pfn = reset_migrate;
			zone->compact_cached_migrate_pfn[0] = reset_migrate;
			zone->compact_cached_migrate_pfn[1] = reset_migrate;
		}
		if (__reset_isolation_pfn(zone, free_pfn, free_set, true) && free_pfn > reset_free) {
			free_set = true;
			reset_free = free_pfn;
			zone->compact_init_free_pfn = reset_free;
			zone->compact_cached_free_pfn = reset_free;
		}
	}
	// No source below a target: both start where the walks met.
	if (reset_migrate >= reset_free) {
		zone->compact_cached_migrate_pfn[0] = migrate_pfn;
		zone->compact_cached_migrate_pfn[1] = migrate_pfn;
		zone->compact_cached_free_pfn = free_pfn;
	}
}

void reset_isolation_suitable(struct pglist_data *pgdat)
{
	for (int zoneid = 0; zoneid < MAX_NR_ZONES; zoneid++) {
		struct zone *zone = &pgdat->node_zones[zoneid];
		if (!populated_zone(zone))
			continue;
		if (zone->compact_blockskip_flush)
			__reset_isolation_suitable(zone);
	}
}

unsigned long isolate_migratepages_range(struct compact_control *cc, unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long pfn = start_pfn;
	unsigned long block_start = pageblock_start_pfn(pfn);
	if (block_start < cc->zone->zone_start_pfn)
		block_start = cc->zone->zone_start_pfn;
	unsigned long block_end = pageblock_end_pfn(pfn);

	for (; pfn < end_pfn; pfn = block_end, block_start = block_end, block_end += pageblock_nr_pages) {
		if (block_end > end_pfn)
			block_end = end_pfn;
		if (!pageblock_pfn_to_page(block_start, block_end, cc->zone))
			continue;
		pfn = isolate_migratepages_block(cc, pfn, block_end, ISOLATE_UNEVICTABLE);
		if (!pfn)
			break;
		if (cc->nr_migratepages >= COMPACT_CLUSTER_MAX)
			break;
	}
	return pfn;
}

enum compact_result compact_zone(struct compact_control *cc, struct capture_control *capc)
{
	struct zone *zone = cc->zone;
	unsigned long start_pfn = zone->zone_start_pfn, end_pfn = zone_end_pfn(zone);
	const bool sync = cc->mode != MIGRATE_ASYNC;
	enum compact_result ret;

	cc->total_migrate_scanned = 0;
	cc->total_free_scanned = 0;
	cc->nr_migratepages = 0;
	cc->nr_freepages = 0;
	INIT_LIST_HEAD(&cc->freepages);
	INIT_LIST_HEAD(&cc->migratepages);
	cc->migratetype = page_group_by_mobility_disabled ? MIGRATE_UNMOVABLE : gfp_migratetype(cc->gfp_mask);

	ret = compaction_suitable(zone, cc->order, cc->alloc_flags, cc->highest_zoneidx);
	if (ret == COMPACT_SUCCESS || ret == COMPACT_SKIPPED)
		return ret;

	// Hints that kept failing runs cheap are forgotten after a long
	// deferral.
	if (compaction_restarting(zone, cc->order))
		__reset_isolation_suitable(zone);

	cc->fast_start_pfn = 0;
	if (cc->whole_zone) {
		cc->migrate_pfn = start_pfn;
		cc->free_pfn = pageblock_start_pfn(end_pfn - 1);
	} else {
		cc->migrate_pfn = zone->compact_cached_migrate_pfn[sync];
		cc->free_pfn = zone->compact_cached_free_pfn;
		if (cc->free_pfn < start_pfn || cc->free_pfn >= end_pfn) {
			cc->free_pfn = pageblock_start_pfn(end_pfn - 1);
			zone->compact_cached_free_pfn = cc->free_pfn;
		}
		if (cc->migrate_pfn < start_pfn || cc->migrate_pfn >= end_pfn) {
			cc->migrate_pfn = start_pfn;
			zone->compact_cached_migrate_pfn[0] = cc->migrate_pfn;
			zone->compact_cached_migrate_pfn[1] = cc->migrate_pfn;
		}
		if (cc->migrate_pfn <= zone->compact_init_migrate_pfn)
			cc->whole_zone = true;
	}

	unsigned long last_migrated_pfn = 0;
	// An asynchronous run that finds nothing may bring the synchronous
	// scanner's start along.
	bool update_cached = !sync && zone->compact_cached_migrate_pfn[0] == zone->compact_cached_migrate_pfn[1];
	trace_mm_compaction_begin(start_pfn, cc->migrate_pfn, cc->free_pfn, end_pfn, sync);
	migrate_prep_local();

	while ((ret = compact_finished(cc)) == COMPACT_CONTINUE) {
		unsigned long iteration_start_pfn = cc->migrate_pfn;
		cc->rescan = pageblock_start_pfn(last_migrated_pfn) == pageblock_start_pfn(iteration_start_pfn);

		switch (isolate_migratepages(cc)) {
		case ISOLATE_ABORT:
			ret = COMPACT_CONTENDED;
			putback_movable_pages(&cc->migratepages);
			cc->nr_migratepages = 0;
			goto out;
		case ISOLATE_NONE:
			if (update_cached)
				zone->compact_cached_migrate_pfn[1] = zone->compact_cached_migrate_pfn[0];
			goto check_drain;
		case ISOLATE_SUCCESS:
			update_cached = false;
			last_migrated_pfn = iteration_start_pfn;
		}

		{
			unsigned int nr_pages = cc->nr_migratepages;
			int err = migrate_pages(&cc->migratepages, compaction_alloc, compaction_free,
						reinterpret_cast<unsigned long>(cc), cc->mode, MR_COMPACTION);
			trace_mm_compaction_migratepages(nr_pages, err, &cc->migratepages);
			cc->nr_migratepages = 0;
			if (err) {
				putback_movable_pages(&cc->migratepages);
				// No free pages left before the scanners met.
				if (err == -ENOMEM && !compact_scanners_met(cc)) {
					ret = COMPACT_CONTENDED;
					goto out;
				}
				// An aligned block that cannot be emptied whole is no
				// use to an asynchronous direct compactor.
				if (cc->direct_compaction && cc->mode == MIGRATE_ASYNC) {
					cc->migrate_pfn = block_end_pfn(cc->migrate_pfn - 1, cc->order);
					last_migrated_pfn = 0;
				}
			}
		}

check_drain:
		// Pages freed into this CPU's lists merge only once drained.
		if (cc->order > 0 && last_migrated_pfn) {
			unsigned long current_block_start = block_start_pfn(cc->migrate_pfn, cc->order);
			if (last_migrated_pfn < current_block_start) {
				lru_add_drain_cpu_zone(zone);
				last_migrated_pfn = 0;
			}
		}
		if (capc && capc->page) {
			ret = COMPACT_SUCCESS;
			break;
		}
	}

out:
	if (cc->nr_freepages > 0) {
		unsigned long free_pfn = release_freepages(&cc->freepages);
		cc->nr_freepages = 0;
		free_pfn = pageblock_start_pfn(free_pfn);
		if (free_pfn > zone->compact_cached_free_pfn)
			zone->compact_cached_free_pfn = free_pfn;
	}
	count_vm_events(COMPACTMIGRATE_SCANNED, long(cc->total_migrate_scanned));
	count_vm_events(COMPACTFREE_SCANNED, long(cc->total_free_scanned));
	trace_mm_compaction_end(start_pfn, cc->migrate_pfn, cc->free_pfn, end_pfn, sync, ret);
	return ret;
}

} // extern "C"

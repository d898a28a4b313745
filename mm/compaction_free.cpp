// Memory compaction, the free scanner: it walks pageblocks down from the
// zone's end (or, fast, takes blocks off the free lists near where it
// last stopped) isolating free pages, which become the targets the
// migrated pages are copied into, handed out one by one.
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

// The free scanner finished the pageblock at pfn.
void update_pageblock_skip(struct compact_control *cc, struct page *page, unsigned long pfn)
{
	struct zone *zone = cc->zone;
	if (cc->no_set_skip_hint || !page)
		return;
	set_pageblock_skip(page);
	if (pfn < zone->compact_cached_free_pfn)
		zone->compact_cached_free_pfn = pfn;
}

// Every SCAN_PERIOD pfns: the zone lock is let go, a fatal signal ends
// the scan (true), and others get the processor.
bool unlock_should_abort(spinlock_t *lock, unsigned long flags, bool *locked, struct compact_control *cc)
{
	if (*locked) {
		spin_unlock_irqrestore(lock, flags);
		*locked = false;
	}
	if (fatal_signal_pending(current)) {
		cc->contended = true;
		return true;
	}
	cond_resched();
	return false;
}

} // namespace

// The entries ahead of entry move to the tail, so that entry heads the
// list: later searches see other entries first.  Nothing moves for the
// last entry, or for none.
extern "C" void rotate_to_head(struct list_head *freelist, struct list_head *entry)
{
	if (!entry || list_is_last(entry, freelist))
		return;
	LIST_HEAD(sublist);
	list_cut_before(&sublist, freelist, entry);
	if (!list_empty(&sublist))
		list_splice_tail(&sublist, freelist);
}

// Returns each isolated free page to the allocator; the highest pfn.
extern "C" unsigned long release_freepages(struct list_head *freelist)
{
	struct page *page, *next;
	unsigned long high_pfn = 0;
	list_for_each_entry_safe(page, next, freelist, lru) {
		unsigned long pfn = page_to_pfn(page);
		list_del(&page->lru);
		__free_page(page);
		if (pfn > high_pfn)
			high_pfn = pfn;
	}
	return high_pfn;
}

namespace {

// Isolated free blocks become single allocated pages.
void split_map_pages(struct list_head *list)
{
	LIST_HEAD(tmp_list);
	struct page *page, *next;
	list_for_each_entry_safe(page, next, list, lru) {
		list_del(&page->lru);
		unsigned int order = unsigned(page_private(page));
		unsigned int nr_pages = 1U << order;
		post_alloc_hook(page, order, __GFP_MOVABLE);
		if (order)
			split_page(page, order);
		for (unsigned int i = 0; i < nr_pages; i++) {
			list_add(&page->lru, &tmp_list);
			page++;
		}
	}
	list_splice(&tmp_list, list);
}

unsigned long isolate_freepages_block(struct compact_control *cc, unsigned long *start_pfn, unsigned long end_pfn,
				      struct list_head *freelist, unsigned int stride, bool strict)
{
	unsigned long nr_scanned = 0, total_isolated = 0;
	unsigned long flags = 0;
	bool locked = false;
	unsigned long blockpfn = *start_pfn;
	struct zone *zone = cc->zone;

	if (strict)
		stride = 1;
	for (; blockpfn < end_pfn; blockpfn += stride) {
		if (!(blockpfn % SCAN_PERIOD) && unlock_should_abort(&zone->lock, flags, &locked, cc))
			break;
		nr_scanned++;
		struct page *page = pfn_to_page(blockpfn);
		if (PageCompound(page)) {
			unsigned int order = compound_order(compound_head(page));
			if (likely(order < MAX_ORDER))
				blockpfn += (1UL << order) - 1;
			goto isolate_fail;
		}
		if (!PageBuddy(page))
			goto isolate_fail;
		if (!locked) {
			spin_lock_irqsave(&zone->lock, flags);
			locked = true;
			if (!PageBuddy(page))
				goto isolate_fail;
		}
		{
			unsigned int order = buddy_order(page);
			int isolated = __isolate_free_page(page, order);
			if (!isolated)
				break;
			set_page_private(page, order);
			total_isolated += unsigned(isolated);
			cc->nr_freepages += unsigned(isolated);
			list_add_tail(&page->lru, freelist);
			if (!strict && cc->nr_migratepages <= cc->nr_freepages) {
				blockpfn += unsigned(isolated);
				break;
			}
			blockpfn += unsigned(isolated) - 1;
			continue;
		}
isolate_fail:
		if (strict)
			break;
	}
	if (locked)
		spin_unlock_irqrestore(&zone->lock, flags);
	if (unlikely(blockpfn > end_pfn))
		blockpfn = end_pfn;
	trace_mm_compaction_isolate_freepages(*start_pfn, blockpfn, nr_scanned, total_isolated);
	*start_pfn = blockpfn;
	// A strict scan takes everything or nothing.
	if (strict && blockpfn < end_pfn)
		total_isolated = 0;
	cc->total_free_scanned += nr_scanned;
	if (total_isolated)
		count_vm_events(COMPACTISOLATED, long(total_isolated));
	return total_isolated;
}

bool suitable_migration_target(struct compact_control *cc, struct page *page)
{
	// A block this large is worth more than its pages as targets.
	if (PageBuddy(page) && buddy_order_unsafe(page) >= pageblock_order)
		return false;
	if (cc->ignore_block_suitable)
		return true;
	return get_pageblock_migratetype(page) == MIGRATE_MOVABLE;
}

// The free scanner's search order wraps from the lowest order back to
// the request's order - 1.
int next_search_order(struct compact_control *cc, int order)
{
	order--;
	if (order < 0)
		order = cc->order - 1;
	// Back where it started: the next search starts one order lower.
	if (order == cc->search_order) {
		cc->search_order--;
		if (cc->search_order < 0)
			cc->search_order = short(cc->order - 1);
		return -1;
	}
	return order;
}

unsigned long fast_isolate_around(struct compact_control *cc, unsigned long pfn)
{
	// Enough pages, or a scan that must not block: leave the rest.
	if (cc->nr_freepages >= cc->nr_migratepages)
		return pfn;
	if (cc->direct_compaction && cc->mode == MIGRATE_ASYNC)
		return pfn;
	unsigned long start_pfn = pageblock_start_pfn(pfn);
	if (start_pfn < cc->zone->zone_start_pfn)
		start_pfn = cc->zone->zone_start_pfn;
	unsigned long end_pfn = pageblock_end_pfn(pfn);
	if (end_pfn > zone_end_pfn(cc->zone))
		end_pfn = zone_end_pfn(cc->zone);
	struct page *page = pageblock_pfn_to_page(start_pfn, end_pfn, cc->zone);
	if (!page)
		return pfn;
	isolate_freepages_block(cc, &start_pfn, end_pfn, &cc->freepages, 1, false);
	// Still short: the block has nothing more for the next scan.
	if (cc->nr_freepages < cc->nr_migratepages)
		set_pageblock_skip(page);
	return pfn;
}

// Looks for free blocks high in the zone on the Movable free lists
// instead of scanning pfns.
unsigned long fast_isolate_freepages(struct compact_control *cc)
{
	unsigned int limit = freelist_scan_limit(cc) / 2;
	if (limit > 1)
		limit = 1;
	unsigned int nr_scanned = 0;
	unsigned long low_pfn, min_pfn, highest = 0;
	unsigned long nr_isolated = 0;
	unsigned long distance;
	struct page *page = nullptr;
	bool scan_start = false;
	int order;

	if (cc->order <= 0)
		return cc->free_pfn;
	// Just starting: look far.
	if (cc->free_pfn >= cc->zone->compact_init_free_pfn) {
		limit = pageblock_nr_pages >> 1;
		scan_start = true;
	}
	distance = cc->free_pfn - cc->migrate_pfn;
	low_pfn = pageblock_start_pfn(cc->free_pfn - (distance >> 2));
	min_pfn = pageblock_start_pfn(cc->free_pfn - (distance >> 1));
	if (WARN_ON_ONCE(min_pfn > low_pfn))
		low_pfn = min_pfn;

	if (cc->search_order > cc->order - 1)
		cc->search_order = short(cc->order - 1);
	for (order = cc->search_order; !page && order >= 0; order = next_search_order(cc, order)) {
		struct free_area *area = &cc->zone->free_area[order];
		if (!area->nr_free)
			continue;
		struct list_head *freelist = &area->free_list[MIGRATE_MOVABLE];
		struct page *freepage, *high_pfn_page = nullptr, *stopped = nullptr;
		unsigned long high_pfn = 0;
		unsigned int order_scanned = 0;
		unsigned long flags;
		spin_lock_irqsave(&cc->zone->lock, flags);
		list_for_each_entry_reverse(freepage, freelist, lru) {
			order_scanned++;
			nr_scanned++;
			unsigned long pfn = page_to_pfn(freepage);
			if (pfn >= highest)
				highest = pageblock_start_pfn(pfn) < cc->zone->zone_start_pfn
						  ? cc->zone->zone_start_pfn
						  : pageblock_start_pfn(pfn);
			if (pfn >= low_pfn) {
				cc->fast_search_fail = 0;
				cc->search_order = short(order);
				page = freepage;
				break;
			}
			if (pfn >= min_pfn && pfn > high_pfn) {
				high_pfn = pfn;
				high_pfn_page = freepage;
				// Shorten the scan once a candidate is found.
				limit >>= 1;
			}
			if (order_scanned >= limit) {
				stopped = freepage;
				break;
			}
		}
		// Without a winner, the candidate.
		if (!page && high_pfn_page)
			page = high_pfn_page;
		rotate_to_head(freelist, page ? &page->lru : stopped ? &stopped->lru : nullptr);
		if (page) {
			if (__isolate_free_page(page, unsigned(order))) {
				set_page_private(page, unsigned(order));
				nr_isolated = 1UL << order;
				cc->nr_freepages += unsigned(nr_isolated);
				list_add_tail(&page->lru, &cc->freepages);
				count_vm_events(COMPACTISOLATED, long(nr_isolated));
			} else {
				// Below the watermark: give up.
				order = -1;
				page = nullptr;
				cc->search_order--;
				if (cc->search_order < 0)
					cc->search_order = short(cc->order - 1);
			}
		}
		spin_unlock_irqrestore(&cc->zone->lock, flags);
		// After an order that used up its limit.
		if (order_scanned >= limit)
			limit = limit / 2 < 1 ? limit / 2 : 1;
		if (order < 0)
			break;
	}

	if (!page) {
		cc->fast_search_fail++;
		if (scan_start) {
			// The scan goes on from the highest pageblock seen, or for
			// direct compaction from the one at min_pfn.
			if (highest) {
				page = pfn_to_page(highest);
				cc->free_pfn = highest;
			} else if (cc->direct_compaction) {
				page = pageblock_pfn_to_page(min_pfn,
							     pageblock_end_pfn(min_pfn) > zone_end_pfn(cc->zone)
								     ? zone_end_pfn(cc->zone)
								     : pageblock_end_pfn(min_pfn),
							     cc->zone);
				cc->free_pfn = min_pfn;
			}
		}
	}
	if (highest && highest >= cc->zone->compact_cached_free_pfn) {
		highest -= pageblock_nr_pages;
		cc->zone->compact_cached_free_pfn = highest;
	}
	cc->total_free_scanned += nr_scanned;
	if (!page)
		return cc->free_pfn;
	return fast_isolate_around(cc, page_to_pfn(page));
}

void isolate_freepages(struct compact_control *cc)
{
	struct zone *zone = cc->zone;
	struct list_head *freelist = &cc->freepages;

	unsigned long isolate_start_pfn = fast_isolate_freepages(cc);
	if (cc->nr_freepages)
		goto splitmap;
	{
		isolate_start_pfn = cc->free_pfn;
		unsigned long block_start = pageblock_start_pfn(isolate_start_pfn);
		unsigned long block_end = block_start + pageblock_nr_pages;
		if (block_end > zone_end_pfn(zone))
			block_end = zone_end_pfn(zone);
		// Never a block the migration scanner is in or below.
		unsigned long low_pfn = pageblock_end_pfn(cc->migrate_pfn);
		unsigned int stride = cc->mode == MIGRATE_ASYNC ? COMPACT_CLUSTER_MAX : 1;

		for (; block_start >= low_pfn;
		     block_end = block_start, block_start -= pageblock_nr_pages, isolate_start_pfn = block_start) {
			if (!(block_start % (COMPACT_CLUSTER_MAX * pageblock_nr_pages)))
				cond_resched();
			struct page *page = pageblock_pfn_to_page(block_start, block_end, zone);
			if (!page)
				continue;
			if (!suitable_migration_target(cc, page))
				continue;
			if (!isolation_suitable(cc, page))
				continue;
			unsigned long nr_isolated =
				isolate_freepages_block(cc, &isolate_start_pfn, block_end, freelist, stride, false);
			if (isolate_start_pfn == block_end)
				update_pageblock_skip(cc, page, block_start);
			if (cc->nr_freepages >= cc->nr_migratepages) {
				// Finished with this block: the next scan starts below it.
				if (isolate_start_pfn >= block_end)
					isolate_start_pfn = block_start - pageblock_nr_pages;
				break;
			} else if (isolate_start_pfn < block_end) {
				// Stopped inside the block (a signal, the watermark).
				break;
			}
			if (nr_isolated) {
				stride = 1;
				continue;
			}
			stride = stride << 1 > COMPACT_CLUSTER_MAX ? COMPACT_CLUSTER_MAX : stride << 1;
		}
		cc->free_pfn = isolate_start_pfn;
	}
splitmap:
	split_map_pages(freelist);
}

} // namespace

extern "C" {

struct page *compaction_alloc(struct page *, unsigned long data)
{
	auto *cc = reinterpret_cast<struct compact_control *>(data);
	if (list_empty(&cc->freepages)) {
		isolate_freepages(cc);
		if (list_empty(&cc->freepages))
			return nullptr;
	}
	struct page *freepage = list_entry(cc->freepages.next, struct page, lru);
	list_del(&freepage->lru);
	cc->nr_freepages--;
	return freepage;
}

void compaction_free(struct page *page, unsigned long data)
{
	auto *cc = reinterpret_cast<struct compact_control *>(data);
	list_add(&page->lru, &cc->freepages);
	cc->nr_freepages++;
}

unsigned long isolate_freepages_range(struct compact_control *cc, unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long isolated = 0, pfn = start_pfn;
	unsigned long block_start = pageblock_start_pfn(pfn);
	if (block_start < cc->zone->zone_start_pfn)
		block_start = cc->zone->zone_start_pfn;
	unsigned long block_end = pageblock_end_pfn(pfn);
	LIST_HEAD(freelist);

	for (; pfn < end_pfn; pfn += isolated, block_start = block_end, block_end += pageblock_nr_pages) {
		unsigned long isolate_start_pfn = pfn;
		if (block_end > end_pfn)
			block_end = end_pfn;
		// A free block ran past the pageblock's end.
		if (pfn >= block_end) {
			block_start = pageblock_start_pfn(pfn);
			block_end = pageblock_end_pfn(pfn);
			if (block_end > end_pfn)
				block_end = end_pfn;
		}
		if (!pageblock_pfn_to_page(block_start, block_end, cc->zone))
			break;
		isolated = isolate_freepages_block(cc, &isolate_start_pfn, block_end, &freelist, 0, true);
		// A gap: everything taken goes back.
		if (!isolated)
			break;
	}
	split_map_pages(&freelist);
	if (pfn < end_pfn) {
		release_freepages(&freelist);
		return 0;
	}
	// The pages are the caller's now, as allocated single pages.
	return pfn;
}

} // extern "C"

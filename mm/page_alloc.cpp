// Handing out blocks of 2^order pages: the request entry, the zone walk with
// its watermark tests, the per-CPU and buddy free lists, migrate-type
// fallback and stealing, the high-atomic reserve and new-page preparation.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/trace_kmem.h>

extern "C" {

gfp_t gfp_allowed_mask = GFP_BOOT_MASK;
bool init_on_alloc = true;
bool init_on_free = false;

// Where each migrate type looks when its own lists are empty.
const int fallbacks[MIGRATE_TYPES][3] = {
	[MIGRATE_UNMOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE, MIGRATE_TYPES},
	[MIGRATE_MOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, MIGRATE_TYPES},
	[MIGRATE_RECLAIMABLE] = {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_TYPES},
	[MIGRATE_HIGHATOMIC] = {},
};

compound_page_dtor *const compound_page_dtors[NR_COMPOUND_DTORS] = {
	[NULL_COMPOUND_DTOR] = nullptr,
	[COMPOUND_PAGE_DTOR] = free_compound_page,
};

} // extern "C"

namespace {

int __init early_init_on_alloc(char *buf)
{
	return buf ? kstrtobool(buf, &init_on_alloc) : -EINVAL;
}
early_param("init_on_alloc", early_init_on_alloc);

int __init early_init_on_free(char *buf)
{
	return buf ? kstrtobool(buf, &init_on_free) : -EINVAL;
}
early_param("init_on_free", early_init_on_free);

// Splits a block of order high down to order low, putting the upper halves
// back on the free lists.
inline void expand(struct zone *zone, struct page *page, unsigned int low, unsigned int high, int migratetype)
{
	unsigned long size = 1UL << high;
	while (high > low) {
		high--;
		size >>= 1;
		add_to_free_list(&page[size], zone, high, migratetype);
		set_buddy_order(&page[size], high);
	}
}

// Moves the free blocks of [start, end] to migratetype's lists; counts the
// pages that could move later (on an LRU list or tagged movable).
int move_freepages(struct zone *zone, unsigned long start_pfn, unsigned long end_pfn, int migratetype, int *num_movable)
{
	int pages_moved = 0;
	for (unsigned long pfn = start_pfn; pfn <= end_pfn;) {
		struct page *page = pfn_to_page(pfn);
		if (!PageBuddy(page)) {
			if (num_movable && (PageLRU(compound_head(page)) || ((unsigned long)page->mapping & 3) == 2))
				(*num_movable)++;
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(page);
		move_to_free_list(page, zone, order, migratetype);
		pfn += 1UL << order;
		pages_moved += 1 << order;
	}
	return pages_moved;
}

// Raises the zone's watermark after a fallback so reclaim restores free
// pageblocks before fragmentation spreads.
bool boost_watermark(struct zone *zone)
{
	if (!watermark_boost_factor)
		return false;
	if (zone_managed_pages(zone) < pageblock_nr_pages * 4)
		return false;
	unsigned long high = zone->_watermark[WMARK_HIGH];
	unsigned long factor = (unsigned long)watermark_boost_factor;
	unsigned long max_boost = (high / 10000) * factor + (high % 10000) * factor / 10000;
	if (!max_boost)
		return false;
	if (max_boost < pageblock_nr_pages)
		max_boost = pageblock_nr_pages;
	zone->watermark_boost = zone->watermark_boost + pageblock_nr_pages;
	if (zone->watermark_boost > max_boost)
		zone->watermark_boost = max_boost;
	return true;
}

void steal_suitable_fallback(struct zone *zone, struct page *page, unsigned int alloc_flags, int start_type,
			     bool whole_block)
{
	unsigned int current_order = buddy_order(page);
	int free_pages, movable_pages = 0, alike_pages;
	int old_block_type = (int)get_pageblock_migratetype(page);

	if (is_migrate_highatomic(old_block_type))
		goto single_page;

	if (current_order >= pageblock_order) {
		// The block covers whole pageblocks: they all change type.
		for (unsigned long i = 0; i < (1UL << (current_order - pageblock_order)); i++)
			set_pageblock_migratetype(page + i * pageblock_nr_pages, start_type);
		goto single_page;
	}

	if (boost_watermark(zone) && (alloc_flags & ALLOCF_KSWAPD))
		set_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);

	if (!whole_block)
		goto single_page;

	free_pages = move_freepages_block(zone, page, start_type, &movable_pages);
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (old_block_type == MIGRATE_MOVABLE)
		alike_pages = (int)pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;

	// The pageblock crosses the zone boundary: leave its type alone.
	if (!free_pages)
		goto single_page;

	if (free_pages + alike_pages >= (1 << (pageblock_order - 1)) || page_group_by_mobility_disabled)
		set_pageblock_migratetype(page, start_type);
	return;

single_page:
	move_to_free_list(page, zone, current_order, start_type);
}

// Takes a block of another type, the largest available, so that whole
// pageblocks change type rather than many small pieces.
bool __rmqueue_fallback(struct zone *zone, int order, int start_migratetype, unsigned int alloc_flags)
{
	struct free_area *area;
	int current_order;
	int min_order = order;
	struct page *page;
	int fallback_mt;
	bool can_steal;

	for (current_order = MAX_ORDER - 1; current_order >= min_order; --current_order) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, false, &can_steal);
		if (fallback_mt == -1)
			continue;
		// A movable request that could not steal the pageblock takes
		// the smallest block instead, leaving large ones whole.
		if (!can_steal && start_migratetype == MIGRATE_MOVABLE && current_order > order)
			goto find_smallest;
		goto do_steal;
	}
	return false;

find_smallest:
	for (current_order = order; current_order < MAX_ORDER; current_order++) {
		area = &zone->free_area[current_order];
		fallback_mt = find_suitable_fallback(area, current_order, start_migratetype, false, &can_steal);
		if (fallback_mt != -1)
			break;
	}
	// The first pass found a block, so this one does too.
	BUG_ON(current_order == MAX_ORDER);

do_steal:
	page = get_page_from_free_area(area, fallback_mt);
	steal_suitable_fallback(zone, page, alloc_flags, start_migratetype, can_steal);
	trace_mm_page_alloc_extfrag(page, order, current_order, start_migratetype, fallback_mt);
	return true;
}

__always_inline struct page *__rmqueue(struct zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags)
{
	struct page *page;
	for (;;) {
		page = __rmqueue_smallest(zone, order, migratetype);
		if (likely(page))
			return page;
		if (!__rmqueue_fallback(zone, (int)order, migratetype, alloc_flags))
			return nullptr;
	}
}

// The smallest free block of migratetype when it holds no more than want
// pages, off its free list whole; its order in *order.  Taking such a
// block page by page would split it into halves that the next takes pick
// up again, lowest page first: the same pages in the same order.
struct page *take_small_block(struct zone *zone, int migratetype, unsigned long want, unsigned int *order)
{
	for (unsigned int o = 0; o < MAX_ORDER && (1UL << o) <= want; ++o) {
		struct page *page = get_page_from_free_area(&zone->free_area[o], migratetype);
		if (!page)
			continue;
		del_page_from_free_list(page, zone, o);
		*order = o;
		return page;
	}
	return nullptr;
}

// Refills a per-CPU list with up to count order-0 pages under one lock.
int rmqueue_bulk(struct zone *zone, unsigned int order, unsigned long count, struct list_head *list, int migratetype,
		 unsigned int alloc_flags)
{
	int alloced = 0;
	unsigned long taken = 0;
	spin_lock(&zone->lock);
	while (taken < count) {
		struct page *page = nullptr;
		unsigned long n = 1;
		unsigned int block_order;
		if (order == 0)
			page = take_small_block(zone, migratetype, count - taken, &block_order);
		bool whole = page != nullptr;
		if (whole) {
			n = 1UL << block_order;
		} else {
			page = __rmqueue(zone, order, migratetype, alloc_flags);
			if (unlikely(page == nullptr))
				break;
		}
		for (struct page *end = page + n; page < end; page++) {
			if (whole) {
				page->index = (unsigned long)migratetype;
				trace_mm_page_alloc_zone_locked(page, 0, migratetype);
			}
			taken++;
			if (unlikely(check_new_page_fast(page)))
				continue;
			list_add_tail(&page->lru, list);
			alloced++;
		}
	}
	// Bad pages are out of circulation too: count them as taken.
	__mod_zone_page_state(zone, NR_FREE_PAGES, -(long)(taken << order));
	spin_unlock(&zone->lock);
	return alloced;
}

// The fast path leaves the request's wake-kswapd bit out of its allocation
// flags (it needs the allowed mask, and only the fallback's stealing reads
// it): the refills and the buddy path add it.
__always_inline unsigned int alloc_flags_kswapd(gfp_t gfp_mask)
{
	return gfp_mask & gfp_allowed_mask & ALLOCF_KSWAPD;
}

__always_inline struct page *rmqueue_pcplist(struct zone *preferred_zone, struct zone *zone, int zid, gfp_t gfp_flags,
					     int migratetype, unsigned int alloc_flags)
{
	ovrin::irq_save_guard irqs;
	struct per_cpu_pages *pcp = &zone->pageset->pcp;
	struct list_head *list = &pcp->lists[migratetype];
	struct list_head *first = list->next;
	if (unlikely(first == list)) {
		pcp->count += rmqueue_bulk(zone, 0, (unsigned long)READ_ONCE(pcp->batch), list, migratetype,
					   alloc_flags | alloc_flags_kswapd(gfp_flags));
		first = list->next;
		if (unlikely(first == list))
			return nullptr;
	}
	struct page *page = list_entry(first, struct page, lru);
	list_del(&page->lru);
	pcp->count--;
	__count_zid_vm_events(PGALLOC, zid, 1);
	return page;
}

// Blocks above order 0 come straight from the buddy lists, under the lock.
noinline struct page *rmqueue_buddy(struct zone *zone, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags,
				    int migratetype)
{
	WARN_ON_ONCE((gfp_flags & __GFP_NOFAIL) && order > 1);
	ovrin::spin_lock_irqsave_guard lock(zone->lock);
	for (;;) {
		struct page *page = nullptr;
		if (alloc_flags & ALLOCF_HARDER)
			page = __rmqueue_smallest(zone, order, MIGRATE_HIGHATOMIC);
		if (!page)
			page = __rmqueue(zone, order, migratetype, alloc_flags);
		if (!page)
			return nullptr;
		bool bad = false;
		for (unsigned int i = 0; i < (1U << order); i++)
			bad |= check_new_page_fast(page + i) != 0;
		// A bad block is out of circulation too: no longer free.
		__mod_zone_freepage_state(zone, -(1L << order), migratetype);
		if (!bad) {
			__count_zid_vm_events(PGALLOC, zone_idx(zone), 1L << order);
			return page;
		}
	}
}

noinline void end_watermark_boost(struct zone *zone)
{
	clear_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);
	wakeup_kswapd(zone, 0, 0, (enum zone_type)zone_idx(zone));
}

// zid is the zone's index, which the zonelist entry holds (working it out
// from the zone's address takes a division).
__always_inline struct page *rmqueue(struct zone *preferred_zone, struct zone *zone, int zid, unsigned int order,
				     gfp_t gfp_flags, unsigned int alloc_flags, int migratetype)
{
	struct page *page;
	if (likely(order == 0))
		page = rmqueue_pcplist(preferred_zone, zone, zid, gfp_flags, migratetype, alloc_flags);
	else
		page = rmqueue_buddy(zone, order, gfp_flags, alloc_flags | alloc_flags_kswapd(gfp_flags), migratetype);
	// The boost did its job once a block was taken: let reclaim settle.
	if (page && unlikely(zone->flags & (1UL << ZONE_BOOSTED_WATERMARK)))
		end_watermark_boost(zone);
	return page;
}

// Converts the pageblock of a high-order atomic allocation into the
// reserve, within managed/100 + one pageblock.
void reserve_highatomic_pageblock(struct page *page, struct zone *zone, unsigned int order)
{
	unsigned long max_managed = (zone_managed_pages(zone) / 100) + pageblock_nr_pages;
	if (zone->nr_reserved_highatomic >= max_managed)
		return;

	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	if (zone->nr_reserved_highatomic < max_managed) {
		int mt = (int)get_pageblock_migratetype(page);
		if (!is_migrate_highatomic(mt)) {
			zone->nr_reserved_highatomic += pageblock_nr_pages;
			set_pageblock_migratetype(page, MIGRATE_HIGHATOMIC);
			move_freepages_block(zone, page, MIGRATE_HIGHATOMIC, nullptr);
		}
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

// Order 0 needs no per-order walk: most requests end here.
__always_inline bool zone_watermark_fast(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
					 unsigned int alloc_flags, gfp_t gfp_mask)
{
	if (!order) {
		// The count read raw: the mark and reserve are not negative, so
		// a count below zero, which the reading clamps, fails either way.
		long fast_free = (long)atomic_long_read(&z->vm_stat[NR_FREE_PAGES]);
		if (likely(!(alloc_flags & (ALLOCF_HARDER | ALLOCF_OOM))))
			fast_free -= (long)z->nr_reserved_highatomic;
		if (fast_free > (long)mark + z->lowmem_reserve[highest_zoneidx])
			return true;
	}

	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;

	// A boosted watermark must not fail atomic requests that the
	// unboosted minimum would let through.
	if (unlikely(!order && (gfp_mask & __GFP_ATOMIC) && z->watermark_boost &&
		     ((alloc_flags & ALLOCF_WMARK_MASK) == WMARK_MIN))) {
		mark = z->_watermark[WMARK_MIN];
		return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
	}
	return false;
}

noinline void clear_new_pages(struct page *page, unsigned int order)
{
	for (unsigned int i = 0; i < (1U << order); i++)
		clear_highpage(page + i);
}

__always_inline void prep_new_page_inline(struct page *page, unsigned int order, gfp_t gfp_flags,
					  unsigned int alloc_flags)
{
	// post_alloc_hook, inline.
	set_page_private(page, 0);
	set_page_count(page, 1);
	// With init_on_free the pages were cleared when they were freed.
	if (((init_on_alloc && !(alloc_flags & ALLOCF_NOINIT)) || (gfp_flags & __GFP_ZERO)) && !init_on_free)
		clear_new_pages(page, order);
	if (order && (gfp_flags & __GFP_COMP))
		prep_compound_page(page, order);
	if (unlikely(alloc_flags & ALLOCF_NO_WATERMARKS))
		set_page_pfmemalloc(page);
	else
		clear_page_pfmemalloc(page);
}

// One zone's turn in the walk: its watermark, then its free lists.
__always_inline struct page *zone_try(struct zone *zone, int zid, gfp_t gfp_mask, unsigned int order, int alloc_flags,
				      int highest_zoneidx, struct zone *preferred_zone, int migratetype)
{
	unsigned long mark = wmark_pages(zone, (enum zone_watermarks)(alloc_flags & ALLOCF_WMARK_MASK));
	if (!zone_watermark_fast(zone, order, mark, highest_zoneidx, (unsigned)alloc_flags, gfp_mask)) {
		if (!(alloc_flags & ALLOCF_NO_WATERMARKS))
			return nullptr;
	}

	struct page *page = rmqueue(preferred_zone, zone, zid, order, gfp_mask, (unsigned)alloc_flags, migratetype);
	if (page) {
		prep_new_page_inline(page, order, gfp_mask, (unsigned)alloc_flags);
		if (unlikely(order && (alloc_flags & ALLOCF_HARDER)))
			reserve_highatomic_pageblock(page, zone, order);
	}
	return page;
}

// The walk over the zonelist from z on.
noinline struct page *zone_walk_from(struct zoneref *z, gfp_t gfp_mask, unsigned int order, int alloc_flags,
				     const struct alloc_context *ac)
{
	struct zone *zone;
	struct pglist_data *last_pgdat_dirty_limit = nullptr;

	for_next_zone_zonelist_nodemask(zone, z, ac->highest_zoneidx, ac->nodemask)
	{
		if (unlikely(ac->spread_dirty_pages)) {
			if (last_pgdat_dirty_limit == zone->zone_pgdat)
				continue;
			if (!node_dirty_ok(zone->zone_pgdat)) {
				last_pgdat_dirty_limit = zone->zone_pgdat;
				continue;
			}
		}
		struct page *page = zone_try(zone, zonelist_zone_idx(z), gfp_mask, order, alloc_flags,
					     ac->highest_zoneidx, ac->preferred_zoneref->zone, ac->migratetype);
		if (page)
			return page;
	}
	return nullptr;
}

__always_inline struct page *zone_walk(gfp_t gfp_mask, unsigned int order, int alloc_flags,
				       const struct alloc_context *ac)
{
	return zone_walk_from(ac->preferred_zoneref, gfp_mask, order, alloc_flags, ac);
}

} // namespace

extern "C" {

struct page *__rmqueue_smallest(struct zone *zone, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order < MAX_ORDER; ++current_order) {
		struct free_area *area = &zone->free_area[current_order];
		struct page *page = get_page_from_free_area(area, migratetype);
		if (!page)
			continue;
		del_page_from_free_list(page, zone, current_order);
		expand(zone, page, order, current_order, migratetype);
		page->index = (unsigned long)migratetype;
		trace_mm_page_alloc_zone_locked(page, order, migratetype);
		return page;
	}
	return nullptr;
}

int move_freepages_block(struct zone *zone, struct page *page, int migratetype, int *num_movable)
{
	if (num_movable)
		*num_movable = 0;
	unsigned long pfn = page_to_pfn(page);
	unsigned long start_pfn = pfn & ~(pageblock_nr_pages - 1);
	unsigned long end_pfn = start_pfn + pageblock_nr_pages - 1;
	if (!zone_spans_pfn(zone, start_pfn))
		start_pfn = pfn;
	if (!zone_spans_pfn(zone, end_pfn))
		return 0;
	return move_freepages(zone, start_pfn, end_pfn, migratetype, num_movable);
}

int find_suitable_fallback(struct free_area *area, unsigned int order, int migratetype, bool only_stealable,
			   bool *can_steal)
{
	if (area->nr_free == 0)
		return -1;
	*can_steal = false;
	for (int i = 0;; i++) {
		int fallback_mt = fallbacks[migratetype][i];
		if (fallback_mt == MIGRATE_TYPES)
			break;
		if (free_area_empty(area, fallback_mt))
			continue;
		// Large blocks, and unmovable or reclaimable requests, take the
		// whole pageblock: it is fragmented by them anyway.
		if (order >= pageblock_order / 2 || migratetype == MIGRATE_RECLAIMABLE ||
		    migratetype == MIGRATE_UNMOVABLE || page_group_by_mobility_disabled)
			*can_steal = true;
		if (!only_stealable)
			return fallback_mt;
		if (*can_steal)
			return fallback_mt;
	}
	return -1;
}

bool unreserve_highatomic_pageblock(const struct alloc_context *ac, bool force)
{
	struct zonelist *zonelist = ac->zonelist;
	struct zoneref *z;
	struct zone *zone;

	for_each_zone_zonelist_nodemask(zone, z, zonelist, ac->highest_zoneidx, ac->nodemask) {
		// Keep one pageblock of reserve unless memory is short.
		if (!force && zone->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;
		ovrin::spin_lock_irqsave_guard lock(zone->lock);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];
			struct page *page = get_page_from_free_area(area, MIGRATE_HIGHATOMIC);
			if (!page)
				continue;
			if (is_migrate_highatomic((int)get_pageblock_migratetype(page))) {
				zone->nr_reserved_highatomic -= zone->nr_reserved_highatomic < pageblock_nr_pages
									? zone->nr_reserved_highatomic
									: pageblock_nr_pages;
			}
			set_pageblock_migratetype(page, ac->migratetype);
			if (move_freepages_block(zone, page, ac->migratetype, nullptr))
				return true;
		}
	}
	return false;
}

bool __zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = (long)mark;
	const bool alloc_harder = alloc_flags & (ALLOCF_HARDER | ALLOCF_OOM);

	free_pages -= (1L << order) - 1;
	if (likely(!alloc_harder))
		free_pages -= (long)z->nr_reserved_highatomic;
	if (alloc_flags & ALLOCF_HIGH)
		min -= min / 2;
	if (unlikely(alloc_harder)) {
		if (alloc_flags & ALLOCF_OOM)
			min -= min / 2;
		else
			min -= min / 4;
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;

	for (unsigned int o = order; o < MAX_ORDER; o++) {
		struct free_area *area = &z->free_area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++) {
			if (!free_area_empty(area, mt))
				return true;
		}
		if (alloc_harder && !free_area_empty(area, MIGRATE_HIGHATOMIC))
			return true;
	}
	return false;
}

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   (long)zone_page_state(z, NR_FREE_PAGES));
}

bool zone_watermark_ok_safe(struct zone *z, unsigned int order, unsigned long mark, int highest_zoneidx)
{
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES);
	if (z->percpu_drift_mark && free_pages < (long)z->percpu_drift_mark)
		free_pages = (long)zone_page_state_snapshot(z, NR_FREE_PAGES);
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, 0, free_pages);
}

struct page *get_page_from_freelist(gfp_t gfp_mask, unsigned int order, int alloc_flags, const struct alloc_context *ac)
{
	return zone_walk(gfp_mask, order, alloc_flags, ac);
}

void post_alloc_hook(struct page *page, unsigned int order, gfp_t gfp_flags)
{
	set_page_private(page, 0);
	set_page_count(page, 1);
}

void prep_compound_page(struct page *page, unsigned int nr_order)
{
	unsigned int nr_pages = 1U << nr_order;
	__SetPageHead(page);
	for (unsigned int i = 1; i < nr_pages; i++) {
		struct page *p = page + i;
		set_page_count(p, 0);
		p->mapping = COMPOUND_TAIL_MAPPING;
		set_compound_head(p, page);
	}
	set_compound_page_dtor(page, COMPOUND_PAGE_DTOR);
	set_compound_order(page, nr_order);
	atomic_set(compound_mapcount_ptr(page), -1);
	if (nr_order >= 2)
		atomic_set(compound_pincount_ptr(page), 0);
}

void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	prep_new_page_inline(page, order, gfp_flags, alloc_flags);
}

bool should_fail_alloc_page(gfp_t, unsigned int)
{
	return false;
}

} // extern "C"

namespace {

// The rest of a request whose first zone gave nothing (or was not tried):
// the other zones of the walk, then the slow path.  Out of line, so that
// the fast path keeps only what the first zone needs in registers.
noinline struct page *alloc_pages_rest(gfp_t gfp_mask, unsigned int order, nodemask_t *nodemask,
				       unsigned int alloc_flags, struct zoneref *preferred, bool first_tried)
{
	enum zone_type highest_zoneidx = gfp_zone(gfp_mask);
	int migratetype = page_group_by_mobility_disabled ? MIGRATE_UNMOVABLE : gfp_migratetype(gfp_mask);
	struct zoneref *rest = first_tried ? next_zones_zonelist(preferred + 1, highest_zoneidx, nodemask) : preferred;

	struct alloc_context ac;
	ac.zonelist = contig_page_data.node_zonelists;
	ac.nodemask = nodemask;
	ac.preferred_zoneref = preferred;
	ac.migratetype = migratetype;
	ac.highest_zoneidx = highest_zoneidx;
	ac.spread_dirty_pages = gfp_mask & __GFP_WRITE;
	struct page *page = zone_walk_from(rest, gfp_mask, order, (int)alloc_flags, &ac);
	if (likely(page))
		goto out;

	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	page = __alloc_pages_slowpath(current_gfp_context(gfp_mask), order, &ac);
out:
	trace_mm_page_alloc(page, order, gfp_mask, migratetype);
	return page;
}

// The request entry; extra_flags (ALLOCF_NOINIT) hold for the fast walk
// only: the slow path, rare, chooses its flags afresh and clears as usual.
// The first zone of the walk serves most requests: its turn is inline,
// with the request's context in registers (and order 0 apart, which most
// requests are); the rest is out of line.
__always_inline struct page *alloc_pages_flags(gfp_t gfp_mask, unsigned int order, nodemask_t *nodemask,
					       unsigned int extra_flags)
{
	if (unlikely(order >= MAX_ORDER)) {
		WARN_ON_ONCE(!(gfp_mask & __GFP_NOWARN));
		return nullptr;
	}

	// The allowed mask takes away only the rights to reclaim and to do
	// I/O: the first zone's turn looks at none of them but the wake-kswapd
	// bit of its refills (alloc_flags_kswapd), so it is applied only where
	// they count.
	if (unlikely(test_thread_flag(TIF_NEED_RESCHED)) && (gfp_mask & gfp_allowed_mask & __GFP_DIRECT_RECLAIM))
		_cond_resched();
	// should_fail_alloc_page(), the fault-injection hook, never fails a
	// request on this build: its test is left out of the fast path.

	unsigned int alloc_flags = ALLOCF_WMARK_LOW | extra_flags;
	enum zone_type highest_zoneidx = gfp_zone(gfp_mask);
	struct zoneref *preferred = first_zones_zonelist(contig_page_data.node_zonelists, highest_zoneidx, nodemask);
	struct zone *zone = preferred->zone;
	bool first = zone && !(gfp_mask & __GFP_WRITE);
	if (likely(first)) {
		int migratetype = page_group_by_mobility_disabled ? MIGRATE_UNMOVABLE : gfp_migratetype(gfp_mask);
		int zid = zonelist_zone_idx(preferred);
		struct page *page;
		if (likely(order == 0))
			page = zone_try(zone, zid, gfp_mask, 0, (int)alloc_flags, highest_zoneidx, zone, migratetype);
		else
			page = zone_try(zone, zid, gfp_mask, order, (int)alloc_flags, highest_zoneidx, zone,
					migratetype);
		if (likely(page)) {
			trace_mm_page_alloc(page, order, gfp_mask & gfp_allowed_mask, migratetype);
			return page;
		}
	}
	gfp_mask &= gfp_allowed_mask;
	return alloc_pages_rest(gfp_mask, order, nodemask, alloc_flags | (gfp_mask & ALLOCF_KSWAPD), preferred, first);
}

// The fast path of a single page for any node, which most requests take:
// no reschedule pending, the first zone of the walk past the watermark by
// the order-0 test and a page on its per-CPU list.  Null, nothing done, for
// anything else (the first zone short or skipped, the list to refill): the
// caller then goes the whole way (alloc_pages_flags), out of line, so that
// the fast path makes no call but the clearing and keeps little in
// registers.
__always_inline struct page *alloc_page_fast(gfp_t gfp_mask, unsigned int extra_flags)
{
	if (unlikely(test_thread_flag(TIF_NEED_RESCHED)) || unlikely(gfp_mask & __GFP_WRITE))
		return nullptr;
	enum zone_type highest_zoneidx = gfp_zone(gfp_mask);
	struct zoneref *preferred = first_zones_zonelist(contig_page_data.node_zonelists, highest_zoneidx, nullptr);
	struct zone *zone = preferred->zone;
	if (unlikely(!zone))
		return nullptr;
	// zone_watermark_fast's order-0 test: anything it does not pass goes
	// the whole way, which tries the rest.
	long fast_free = (long)atomic_long_read(&zone->vm_stat[NR_FREE_PAGES]) - (long)zone->nr_reserved_highatomic;
	if (unlikely(fast_free <= (long)wmark_pages(zone, WMARK_LOW) + zone->lowmem_reserve[highest_zoneidx]))
		return nullptr;

	if (unlikely(page_group_by_mobility_disabled))
		return nullptr;
	int migratetype = gfp_migratetype(gfp_mask);
	struct page *page;
	{
		ovrin::irq_save_guard irqs;
		struct per_cpu_pages *pcp = &zone->pageset->pcp;
		struct list_head *list = &pcp->lists[migratetype];
		struct list_head *first = list->next;
		if (unlikely(first == list))
			return nullptr;
		page = list_entry(first, struct page, lru);
		// An entry of a list: the callers need not test it.
		if (!page)
			__builtin_unreachable();
		list_del(&page->lru);
		pcp->count--;
		__count_zid_vm_events(PGALLOC, zonelist_zone_idx(preferred), 1);
	}
	if (unlikely(zone->flags & (1UL << ZONE_BOOSTED_WATERMARK)))
		end_watermark_boost(zone);
	prep_new_page_inline(page, 0, gfp_mask, ALLOCF_WMARK_LOW | extra_flags);
	trace_mm_page_alloc(page, 0, gfp_mask & gfp_allowed_mask, migratetype);
	return page;
}

// Single pages for any node get a copy of the path of their own, with the
// order and the node mask known.
noinline struct page *alloc_page_other(gfp_t gfp_mask)
{
	return alloc_pages_flags(gfp_mask, 0, nullptr, 0);
}

noinline struct page *alloc_pages_other(gfp_t gfp_mask, unsigned int order, nodemask_t *nodemask)
{
	return alloc_pages_flags(gfp_mask, order, nodemask, 0);
}

noinline struct page *alloc_page_to_fill_other(gfp_t gfp_mask)
{
	return alloc_pages_flags(gfp_mask, 0, nullptr, ALLOCF_NOINIT);
}

} // namespace

extern "C" {

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, int, nodemask_t *nodemask)
{
	if (likely(order == 0 && !nodemask)) {
		struct page *page = alloc_page_fast(gfp_mask, 0);
		if (likely(page))
			return page;
		return alloc_page_other(gfp_mask);
	}
	return alloc_pages_other(gfp_mask, order, nodemask);
}
EXPORT_SYMBOL_GPL(__alloc_pages_nodemask);

struct page *alloc_page_to_fill(gfp_t gfp_mask)
{
	struct page *page = alloc_page_fast(gfp_mask, ALLOCF_NOINIT);
	if (likely(page))
		return page;
	return alloc_page_to_fill_other(gfp_mask);
}

int __isolate_free_page(struct page *page, unsigned int order)
{
	BUG_ON(!PageBuddy(page));
	struct zone *zone = page_zone(page);
	int mt = (int)get_pageblock_migratetype(page);

	unsigned long watermark = zone->_watermark[WMARK_MIN] + (1UL << order);
	if (!zone_watermark_ok(zone, 0, watermark, 0, ALLOCF_CPUSET))
		return 0;
	__mod_zone_freepage_state(zone, -(1L << order), mt);
	del_page_from_free_list(page, zone, order);

	// A block this large seeds movable pageblocks for compaction's users.
	if (order >= pageblock_order - 1) {
		struct page *endpage = page + (1UL << order) - 1;
		for (; page < endpage; page += pageblock_nr_pages) {
			int bmt = (int)get_pageblock_migratetype(page);
			if (!is_migrate_highatomic(bmt))
				set_pageblock_migratetype(page, MIGRATE_MOVABLE);
		}
	}
	return 1 << order;
}

gfp_t current_gfp_context(gfp_t flags)
{
	unsigned int pflags = current_task_flags();
	if (unlikely(pflags & (PF_MEMALLOC_NOIO | PF_MEMALLOC_NOFS))) {
		if (pflags & PF_MEMALLOC_NOIO)
			flags &= ~(__GFP_IO | __GFP_FS);
		else if (pflags & PF_MEMALLOC_NOFS)
			flags &= ~__GFP_FS;
	}
	return flags;
}

} // extern "C"

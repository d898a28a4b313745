// What the two scanners of a compaction run share (compaction.cpp: the
// migration scanner and the run; compaction_free.cpp: the free scanner).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>

#include "compaction_internal.h"
#include "internal.h"

// pfns between signal checks.
inline constexpr unsigned long SCAN_PERIOD = COMPACT_CLUSTER_MAX;

inline struct page *pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	if (zone->contiguous)
		return pfn_to_page(start_pfn);
	return __pageblock_pfn_to_page(start_pfn, end_pfn, zone);
}

inline void set_pageblock_skip(struct page *page)
{
	set_pfnblock_flags_mask(page, 1UL << PB_migrate_skip, page_to_pfn(page), 1UL << PB_migrate_skip);
}

// A buddy order read without the zone lock: anything past the last order
// is treated as no order.
inline unsigned int buddy_order_unsafe(struct page *page)
{
	return unsigned(READ_ONCE(page->private_));
}

// A pageblock headed by a compound page of pageblock order or more never
// gets a page moved out of it.
inline bool pageblock_skip_persistent(struct page *page)
{
	if (!PageCompound(page))
		return false;
	page = compound_head(page);
	return compound_order(page) >= pageblock_order;
}

inline bool isolation_suitable(struct compact_control *cc, struct page *page)
{
	return cc->ignore_skip_hint || !get_pageblock_skip(page, page_to_pfn(page));
}

// How many free-list entries a fast search may look at: fewer after
// searches that failed.
inline unsigned int freelist_scan_limit(struct compact_control *cc)
{
	unsigned short shift = cc->fast_search_fail < 31 ? cc->fast_search_fail : 31;
	return (COMPACT_CLUSTER_MAX >> shift) + 1;
}

__BEGIN_DECLS
// The entries ahead of entry move to the tail, so that entry heads the list.
void rotate_to_head(struct list_head *freelist, struct list_head *entry);
// Returns each isolated free page to the allocator; the highest pfn.
unsigned long release_freepages(struct list_head *freelist);
__END_DECLS

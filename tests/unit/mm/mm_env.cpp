// The memory tests' allocator: built once from a boot memory map, the way
// the architecture's start-up does it.
#include "mm_env.h"

#include <asm/memory.h>
#include <ovrin/jiffies.h>
#include <ovrin/workqueue.h>

namespace mmtest {

namespace {

bool ready;

// The image's translation sites start unpatched: make them identity, as
// the MMU is off (physical RAM at 0, kernel addresses equal to physical).
void identity_translation()
{
	__pv_offset = 0;
	fixup_pv_table(__pv_table_begin,
		       (unsigned long)__pv_table_end - (unsigned long)__pv_table_begin);
}

} // namespace

struct zone *env()
{
	struct zone *zone = &contig_page_data.node_zones[ZONE_NORMAL];
	if (ready)
		return zone;
	ready = true;
	identity_translation();

	// Earlier tests may have registered ranges of their own: start from an
	// empty map.
	memblock_remove(0, PHYS_ADDR_MAX);
	memblock_free(0, PHYS_ADDR_MAX);
	// What the device tree's memory node and reservations give.
	memblock_add(RAM_BASE, RAM_SIZE);
	memblock_reserve(DT_BASE, DT_SIZE);
	memblock_allow_resize();
	memblock_set_current_limit(RAM_BASE + RAM_SIZE);
	max_low_pfn = max_pfn = PFN_DOWN(RAM_BASE + RAM_SIZE);
	min_low_pfn = PFN_DOWN(RAM_BASE);
	high_memory = __va(RAM_BASE + RAM_SIZE);

	unsigned long max_zone_pfn[MAX_NR_ZONES] = {max_low_pfn, max_pfn, max_pfn};
	free_area_init(max_zone_pfn);
	build_all_zonelists(nullptr);
	page_alloc_init();
	memblock_free_all();
	setup_per_cpu_pageset();
	mm_percpu_wq = alloc_workqueue("mm_percpu_wq", WQ_MEM_RECLAIM, 0);
	init_per_zone_wmark_min();
	page_alloc_init_late();
	// Start-up is over: every allocation flag is allowed.
	gfp_allowed_mask = __GFP_BITS_MASK;
	return zone;
}

snapshot take_snapshot()
{
	struct zone *zone = env();
	drain_local_pages(nullptr);
	snapshot s = {};
	s.free_pages = zone_page_state(zone, NR_FREE_PAGES);
	for (int o = 0; o < MAX_ORDER; o++)
		s.nr_free[o] = zone->free_area[o].nr_free;
	s.managed = zone_managed_pages(zone);
	return s;
}

void expect_no_leak(struct ovtest *t, const snapshot &before)
{
	snapshot now = take_snapshot();
	EXPECT_EQ(now.free_pages, before.free_pages);
	EXPECT_EQ(now.managed, before.managed);
	for (int o = 0; o < MAX_ORDER; o++)
		EXPECT_EQ(now.nr_free[o], before.nr_free[o]);
}

void reset_pageblocks()
{
	struct zone *zone = env();
	drain_local_pages(nullptr);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	for (unsigned long pfn = zone->zone_start_pfn; pfn < zone_end_pfn(zone);
	     pfn += pageblock_nr_pages) {
		struct page *page = pfn_to_page(pfn);
		set_pageblock_migratetype(page, MIGRATE_MOVABLE);
		move_freepages_block(zone, page, MIGRATE_MOVABLE, nullptr);
	}
	zone->nr_reserved_highatomic = 0;
	zone->watermark_boost = 0;
	clear_bit(ZONE_BOOSTED_WATERMARK, &zone->flags);
	spin_unlock_irqrestore(&zone->lock, flags);
}

wmark_guard::wmark_guard()
{
	struct zone *zone = env();
	for (int i = 0; i < NR_WMARK; i++)
		saved_[i] = zone->_watermark[i];
	saved_boost_ = zone->watermark_boost;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		saved_reserve_[i] = zone->lowmem_reserve[i];
}

wmark_guard::~wmark_guard()
{
	struct zone *zone = env();
	for (int i = 0; i < NR_WMARK; i++)
		zone->_watermark[i] = saved_[i];
	zone->watermark_boost = saved_boost_;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		zone->lowmem_reserve[i] = saved_reserve_[i];
}

void wmark_guard::set(unsigned long min, unsigned long low, unsigned long high)
{
	struct zone *zone = env();
	zone->_watermark[WMARK_MIN] = min;
	zone->_watermark[WMARK_LOW] = low;
	zone->_watermark[WMARK_HIGH] = high;
	zone->watermark_boost = 0;
}

void next_report_window()
{
	jiffies = jiffies + 11 * HZ;
}

} // namespace mmtest

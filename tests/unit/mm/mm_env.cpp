// The memory tests' allocator: built once from a boot memory map of its
// own, with the test images' start-up steps (unit_image::page_allocator_init).
#include "mm_env.h"

#include "../image/image.h"

#include <ovrin/init.h>
#include <ovrin/string.h>
#include <ovrin/jiffies.h>

namespace mmtest {

namespace {

bool ready;
struct memblock_region env_memory[INIT_MEMBLOCK_REGIONS];
struct memblock_region env_reserved[INIT_MEMBLOCK_REGIONS];

} // namespace

struct zone *env()
{
	struct zone *zone = &contig_page_data.node_zones[ZONE_NORMAL];
	if (ready)
		return zone;
	ready = true;

	// A boot map of our own, so that other tests' use of the global one
	// neither disturbs nor sees ours.  The object allocator does not
	// exist yet (slab_state is still DOWN), as at boot.
	struct memblock saved = memblock;
	memblock.bottom_up = false;
	memblock.memory = {1, INIT_MEMBLOCK_REGIONS, 0, env_memory, "memory"};
	memblock.reserved = {1, INIT_MEMBLOCK_REGIONS, 0, env_reserved, "reserved"};

	// What the device tree's memory node and reservations give.
	memblock_add(RAM_BASE, RAM_SIZE);
	memblock_reserve(RAM_BASE, LOW_RESERVED);
	memblock_reserve(DT_BASE, DT_SIZE);
	unit_image::page_allocator_init(RAM_BASE, RAM_SIZE);
	memblock = saved;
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

void boot_option(const char *name, const char *value)
{
	static char buf[32];
	strcpy(buf, value);
	for (const struct obs_kernel_param *p = __setup_start; p < __setup_end; p++)
		if (p->early && !strcmp(p->str, name))
			p->setup_func(buf);
}

namespace {

struct memblock_region scratch_memory[INIT_MEMBLOCK_REGIONS];
struct memblock_region scratch_reserved[INIT_MEMBLOCK_REGIONS];

} // namespace

scratch_map::scratch_map()
	: saved_(memblock), resize_(memblock_can_resize), mirror_(system_has_some_mirror),
	  debug_(memblock_debug), slab_(slab_state)
{
	env();
	// The boot map serves start-up before the object allocator is up;
	// once it is, requests would go to kmalloc instead.
	slab_state = DOWN;
	memset(scratch_memory, 0, sizeof scratch_memory);
	memset(scratch_reserved, 0, sizeof scratch_reserved);
	memblock.bottom_up = false;
	memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	memblock.memory = {1, INIT_MEMBLOCK_REGIONS, 0, scratch_memory, "memory"};
	memblock.reserved = {1, INIT_MEMBLOCK_REGIONS, 0, scratch_reserved, "reserved"};
	memblock_can_resize = 0;
	system_has_some_mirror = false;
}

scratch_map::~scratch_map()
{
	memblock = saved_;
	memblock_can_resize = resize_;
	system_has_some_mirror = mirror_;
	memblock_debug = debug_;
	slab_state = slab_;
}

namespace {

struct memblock_region node_memory[INIT_MEMBLOCK_REGIONS];
struct memblock_region node_reserved[INIT_MEMBLOCK_REGIONS];
struct pglist_data saved_pgdat;

} // namespace

scratch_node::scratch_node()
	: memblock_(memblock), mem_map_(mem_map), max_mapnr_(max_mapnr),
	  highest_(highest_memmap_pfn), nr_kernel_(nr_kernel_pages), nr_all_(nr_all_pages),
	  max_low_pfn_(max_low_pfn), grouping_(page_group_by_mobility_disabled),
	  loglevel_(mminit_loglevel), totalram_((long)totalram_pages()), slab_(slab_state)
{
	env();
	// The node is built the way start-up builds one, before the object
	// allocator is up (its boot allocations would otherwise go to kmalloc,
	// whose pages are put aside with the rest of the allocator).
	slab_state = DOWN;
	drain_local_pages(nullptr);
	memcpy(zone_stat_, vm_zone_stat, sizeof zone_stat_);
	memcpy(&saved_pgdat, &contig_page_data, sizeof saved_pgdat);
	memset(&contig_page_data, 0, sizeof contig_page_data);
	memset(node_memory, 0, sizeof node_memory);
	memset(node_reserved, 0, sizeof node_reserved);
	memblock.memory = {1, INIT_MEMBLOCK_REGIONS, 0, node_memory, "memory"};
	memblock.reserved = {1, INIT_MEMBLOCK_REGIONS, 0, node_reserved, "reserved"};
	memblock.current_limit = MEMBLOCK_ALLOC_ANYWHERE;
	memblock_add(NODE_BASE, NODE_SIZE);
	nr_kernel_pages = nr_all_pages = 0;
	max_low_pfn = PFN_DOWN(NODE_BASE + NODE_SIZE);
}

scratch_node::~scratch_node()
{
	boot_option("movablecore", "0");
	boot_option("kernelcore", "0");
	memcpy(&contig_page_data, &saved_pgdat, sizeof saved_pgdat);
	memcpy(vm_zone_stat, zone_stat_, sizeof zone_stat_);
	memblock = memblock_;
	mem_map = mem_map_;
	max_mapnr = max_mapnr_;
	highest_memmap_pfn = highest_;
	nr_kernel_pages = nr_kernel_;
	nr_all_pages = nr_all_;
	max_low_pfn = max_low_pfn_;
	page_group_by_mobility_disabled = grouping_;
	mminit_loglevel = loglevel_;
	atomic_long_set(&_totalram_pages, totalram_);
	slab_state = slab_;
}

void scratch_node::init()
{
	unsigned long end = PFN_DOWN(NODE_BASE + NODE_SIZE);
	unsigned long max_zone_pfn[MAX_NR_ZONES] = {end, end, end};
	free_area_init(max_zone_pfn);
}

void scratch_node::release()
{
	build_all_zonelists(nullptr);
	// The managed counts are rebuilt from what is actually freed.
	struct zone *z;
	for_each_zone(z)
		atomic_long_set(&z->managed_pages, 0);
	memblock_free_all();
}

} // namespace mmtest

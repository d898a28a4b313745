// The memory tests' allocator: built once from a boot memory map of its
// own, with the test images' start-up steps (unit_image::page_allocator_init).
#include "mm_env.h"

#include "../image/image.h"
#include "../kernel/time/pass_time.h"
#include "../../../mm/slab.h"

#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/oom.h>
#include <ovrin/vmstat.h>
#include <ovrin/string.h>
#include <ovrin/jiffies.h>

namespace mmtest {

namespace {

bool ready;
struct memblock_region env_memory[INIT_MEMBLOCK_REGIONS];
struct memblock_region env_reserved[INIT_MEMBLOCK_REGIONS];

// The page map of the shared allocator, which env() builds; a scratch
// node stands while mem_map is another.
struct page *shared_map;

// With the simulator's memory checks on, freed slab objects are held back
// (a quarantine of at most 4,096 objects) and each later free gives back
// the oldest held one instead, so an object an earlier case freed may be
// given back in the middle of a case: its slab then empties and its page
// goes back to the page allocator, one page more free than before with
// nothing leaked.  Before the count, frees of objects of a cache of our own
// push every other held object out; ours, given back during the case in
// turn, stay in their slabs, whose empty pages this cache keeps.  Not while
// a scratch node stands: the pages of slabs emptied so belong to the shared
// allocator, not to the node's free lists.
constexpr unsigned QUARANTINE_OBJECTS = 4096;
struct kmem_cache *quarantine_filler;

} // namespace

void push_out_held_objects()
{
	if (!unit_sim_checks_memory() || mem_map != shared_map)
		return;
	if (!quarantine_filler) {
		// Apart from the general caches, which give their empty
		// pages back.
		quarantine_filler = kmem_cache_create("mm_env_filler", 32, 0, SLAB_NO_MERGE_BIT, nullptr);
		BUG_ON(!quarantine_filler);
		quarantine_filler->min_partial = ULONG_MAX;
	}
	for (unsigned i = 0; i <= QUARANTINE_OBJECTS; i++) {
		void *p = kmem_cache_alloc(quarantine_filler, GFP_KERNEL);
		BUG_ON(!p);
		kmem_cache_free(quarantine_filler, p);
	}
}

bool is_quarantine_filler(const struct kmem_cache *s)
{
	return s && s == quarantine_filler;
}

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
	shared_map = mem_map;
	return zone;
}

snapshot take_snapshot()
{
	struct zone *zone = env();
	// A file an earlier case let go from here is released by a work item
	// a jiffy later, and the jump past a report window runs it: its pages
	// go back before the count, not in the middle of a case.
	flush_delayed_fput();
	push_out_held_objects();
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
	// The slabs emptied by giving back held objects free their pages now,
	// not into the layout made here at the next count.
	push_out_held_objects();
	drain_local_pages(nullptr);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	for (unsigned long pfn = zone->zone_start_pfn; pfn < zone_end_pfn(zone); pfn += pageblock_nr_pages) {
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
	saved_oom_off_ = oom_killer_disabled;
	oom_killer_disabled = true;
}

wmark_guard::~wmark_guard()
{
	struct zone *zone = env();
	for (int i = 0; i < NR_WMARK; i++)
		zone->_watermark[i] = saved_[i];
	zone->watermark_boost = saved_boost_;
	for (int i = 0; i < MAX_NR_ZONES; i++)
		zone->lowmem_reserve[i] = saved_reserve_[i];
	oom_killer_disabled = saved_oom_off_;
}

unsigned long direct_reclaim_runs()
{
	return vm_event_states.event[ALLOCSTALL_NORMAL] + vm_event_states.event[ALLOCSTALL_HIGH] +
	       vm_event_states.event[ALLOCSTALL_MOVABLE];
}

bool kswapd_requested()
{
	struct pglist_data *pgdat = env()->zone_pgdat;
	bool requested = pgdat->kswapd_highest_zoneidx != MAX_NR_ZONES;
	pgdat->kswapd_highest_zoneidx = (enum zone_type)MAX_NR_ZONES;
	pgdat->kswapd_order = 0;
	return requested;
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
	// The timers due meanwhile run, as the tick would have run them: a
	// wheel left behind with overdue timers files the next ones by the
	// gap, far coarser than their distance from now.
	time_test::pass_jiffies(11 * HZ);
}

namespace {

struct memblock_region scratch_memory[INIT_MEMBLOCK_REGIONS];
struct memblock_region scratch_reserved[INIT_MEMBLOCK_REGIONS];

} // namespace

scratch_map::scratch_map()
    : saved_(memblock), resize_(memblock_can_resize), mirror_(system_has_some_mirror), debug_(memblock_debug),
      slab_(slab_state)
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

} // namespace mmtest

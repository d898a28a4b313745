// The memory node and its zones: free areas, per-CPU page lists, watermarks,
// zonelists and the statistics items they count.  One node, three zones
// (no DMA zone: DMA requests are served from Normal), buddy orders 0 to 10.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mm_types.h>
#include <ovrin/pageblock-flags.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

// The nodes a request may use: one bit per node.
typedef struct nodemask {
	unsigned long bits[1];
} nodemask_t;

#define MAX_ORDER 11
#define MAX_ORDER_NR_PAGES (1UL << (MAX_ORDER - 1))
#define MAX_NUMNODES 1
#define NUMA_NO_NODE (-1)
#define MAX_NR_ZONES 3
#define PAGE_ALLOC_COSTLY_ORDER 3

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES, // the number of types with per-CPU lists
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_TYPES
};

enum zone_type : int { ZONE_NORMAL, ZONE_HIGHMEM, ZONE_MOVABLE, __MAX_NR_ZONES };
static_assert(__MAX_NR_ZONES == MAX_NR_ZONES, "three zones");

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_PAGETABLE,
	NR_BOUNCE,
	NR_ZSPAGES,
	NR_FREE_CMA_PAGES,
	NR_VM_ZONE_STAT_ITEMS
};
static_assert(NR_VM_ZONE_STAT_ITEMS == 12, "12 zone counters");

enum node_stat_item {
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B,
	NR_SLAB_UNRECLAIMABLE_B,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	WORKINGSET_NODES,
	WORKINGSET_REFAULT_ANON,
	WORKINGSET_REFAULT_FILE,
	WORKINGSET_ACTIVATE_ANON,
	WORKINGSET_ACTIVATE_FILE,
	WORKINGSET_RESTORE_ANON,
	WORKINGSET_RESTORE_FILE,
	WORKINGSET_NODERECLAIM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_WRITEBACK_TEMP,
	NR_SHMEM,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_THPS,
	NR_FILE_PMDMAPPED,
	NR_ANON_THPS,
	NR_VMSCAN_WRITE,
	NR_VMSCAN_IMMEDIATE,
	NR_DIRTIED,
	NR_WRITTEN,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_FOLL_PIN_ACQUIRED,
	NR_FOLL_PIN_RELEASED,
	NR_KERNEL_STACK_KB,
	NR_VM_NODE_STAT_ITEMS
};
static_assert(NR_VM_NODE_STAT_ITEMS == 37, "37 node counters");

enum lru_list { LRU_INACTIVE_ANON, LRU_ACTIVE_ANON, LRU_INACTIVE_FILE, LRU_ACTIVE_FILE, LRU_UNEVICTABLE, NR_LRU_LISTS };

// The node's LRU vector (its contents belong to reclaim).
struct lruvec {
	struct list_head lists[NR_LRU_LISTS];
	unsigned long anon_cost;
	unsigned long file_cost;
	atomic_long_t nonresident_age;
	unsigned long refaults[2];
	unsigned long flags;
};

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free; // free blocks of this order, all types
};

struct per_cpu_pages {
	int count; // pages on the lists
	int high;  // drain threshold
	int batch; // pages moved per refill or drain
	struct list_head lists[MIGRATE_PCPTYPES];
};

struct per_cpu_pageset {
	struct per_cpu_pages pcp;
};

struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

enum zone_flags {
	ZONE_BOOSTED_WATERMARK, // the zone's watermark was boosted by a fallback
};

struct pglist_data;

struct zone {
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	struct pglist_data *zone_pgdat;
	struct per_cpu_pageset *pageset;
	unsigned long *pageblock_flags;
	unsigned long zone_start_pfn;
	// The address of the memory-map entry of the first page of the
	// zone's first pageblock: a page's pageblock from its entry.
	unsigned long pageblock_map;
	atomic_long_t managed_pages; // pages handed to the buddy allocator
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	struct free_area free_area[MAX_ORDER];
	unsigned long flags;
	spinlock_t lock;
	unsigned long percpu_drift_mark;
	unsigned long compact_cached_free_pfn;
	unsigned long compact_cached_migrate_pfn[2];
	unsigned long compact_init_migrate_pfn;
	unsigned long compact_init_free_pfn;
	unsigned int compact_considered;
	unsigned int compact_defer_shift;
	int compact_order_failed;
	bool compact_blockskip_flush;
	bool contiguous;
	bool initialized;
	atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

struct zoneref {
	struct zone *zone;
	int zone_idx;
};

#define MAX_ZONES_PER_ZONELIST (MAX_NUMNODES * MAX_NR_ZONES)

struct zonelist {
	struct zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

struct task_struct;

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	struct zonelist node_zonelists[1]; // the fallback list
	int nr_zones;			   // highest populated zone index + 1
	struct page *node_mem_map;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	wait_queue_head_t kswapd_wait;
	wait_queue_head_t pfmemalloc_wait;
	struct task_struct *kswapd;
	int kswapd_order;
	enum zone_type kswapd_highest_zoneidx;
	int kswapd_failures;
	int kcompactd_max_order;
	enum zone_type kcompactd_highest_zoneidx;
	wait_queue_head_t kcompactd_wait;
	struct task_struct *kcompactd;
	unsigned long totalreserve_pages;
	spinlock_t lru_lock;
	struct lruvec __lruvec;
	unsigned long flags;
	struct per_cpu_nodestat *per_cpu_nodestats;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
} pg_data_t;

__BEGIN_DECLS
extern struct pglist_data contig_page_data;
extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MIGRATE_TYPES];
extern int page_group_by_mobility_disabled;
// The zone the Movable zone takes its pages from (-1: none).
extern int movable_zone;

struct pglist_data *first_online_pgdat(void);
struct pglist_data *next_online_pgdat(struct pglist_data *pgdat);
struct zone *next_zone(struct zone *zone);
struct zoneref *__next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes);
void lruvec_init(struct lruvec *lruvec);
// Page totals over the node's zones for the memory summary: present pages,
// present pages of the high-memory and movable zones, and managed pages.
void zone_page_totals(unsigned long *present, unsigned long *highmem_movable, unsigned long *managed);
__END_DECLS

#define NODE_DATA(nid) (&contig_page_data)
#define first_zone_in_node() (&contig_page_data.node_zones[0])

#define for_each_online_pgdat(pgdat) for (pgdat = first_online_pgdat(); pgdat; pgdat = next_online_pgdat(pgdat))
#define for_each_zone(zone) for (zone = contig_page_data.node_zones; zone; zone = next_zone(zone))
#define for_each_populated_zone(zone)                                          \
	for (zone = contig_page_data.node_zones; zone; zone = next_zone(zone)) \
		if (!populated_zone(zone))                                     \
			; /* do nothing */                                     \
		else
#define for_each_migratetype_order(order, type)     \
	for (order = 0; order < MAX_ORDER; order++) \
		for (type = 0; type < MIGRATE_TYPES; type++)

inline unsigned long zone_managed_pages(const struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}

inline bool populated_zone(const struct zone *zone)
{
	return zone->present_pages != 0;
}

inline bool managed_zone(const struct zone *zone)
{
	return zone_managed_pages(zone) != 0;
}

inline unsigned long zone_end_pfn(const struct zone *zone)
{
	return zone->zone_start_pfn + zone->spanned_pages;
}

inline bool zone_spans_pfn(const struct zone *zone, unsigned long pfn)
{
	return zone->zone_start_pfn <= pfn && pfn < zone_end_pfn(zone);
}

inline int zone_idx(const struct zone *zone)
{
	return (int)(zone - zone->zone_pgdat->node_zones);
}

inline int zone_to_nid(const struct zone *)
{
	return 0;
}

inline bool is_highmem_idx(int idx)
{
	return idx == ZONE_HIGHMEM || idx == ZONE_MOVABLE;
}

inline bool is_highmem(const struct zone *zone)
{
	return is_highmem_idx(zone_idx(zone));
}

// The watermark value of index i, boost included.
inline unsigned long wmark_pages(const struct zone *z, enum zone_watermarks i)
{
	return z->_watermark[i] + z->watermark_boost;
}
#define min_wmark_pages(z) wmark_pages(z, WMARK_MIN)
#define low_wmark_pages(z) wmark_pages(z, WMARK_LOW)
#define high_wmark_pages(z) wmark_pages(z, WMARK_HIGH)

inline struct zone *zonelist_zone(struct zoneref *zoneref)
{
	return zoneref->zone;
}

inline int zonelist_zone_idx(struct zoneref *zoneref)
{
	return zoneref->zone_idx;
}

inline struct zoneref *next_zones_zonelist(struct zoneref *z, enum zone_type highest_zoneidx, nodemask_t *nodes)
{
	if (likely(!nodes && zonelist_zone_idx(z) <= (int)highest_zoneidx))
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}

inline struct zoneref *first_zones_zonelist(struct zonelist *zonelist, enum zone_type highest_zoneidx,
					    nodemask_t *nodes)
{
	return next_zones_zonelist(zonelist->_zonerefs, highest_zoneidx, nodes);
}

#define for_next_zone_zonelist_nodemask(zone, z, highidx, nodemask) \
	for (zone = z->zone; zone; z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))

#define for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, nodemask)                      \
	for (z = first_zones_zonelist(zlist, highidx, nodemask), zone = zonelist_zone(z); zone; \
	     z = next_zones_zonelist(++z, highidx, nodemask), zone = zonelist_zone(z))

#define for_each_zone_zonelist(zone, z, zlist, highidx) for_each_zone_zonelist_nodemask(zone, z, zlist, highidx, NULL)

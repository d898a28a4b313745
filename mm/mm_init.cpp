// Zone and memory-map initialisation: zone spans from the boot memory map,
// the optional Movable zone, the memory map itself, pageblock bitmaps, free
// lists, per-CPU page sets, the zonelist, and the boot reports of the
// memory layout.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/cmdline.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/memblock.h>
#include <ovrin/mutex.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {

struct page *mem_map;
unsigned long mem_map_virt_base;
unsigned long max_mapnr;
unsigned long highest_memmap_pfn;
void *high_memory;
atomic_long_t _totalram_pages;
unsigned long totalhigh_pages_count;
unsigned long nr_kernel_pages, nr_all_pages;
unsigned long dma_reserve;
int movable_zone;
int mminit_loglevel;
unsigned long zonelist_update_seq;
struct per_cpu_pageset boot_pageset;
struct per_cpu_nodestat boot_nodestats;

void mem_map_set(struct page *map)
{
	mem_map = map;
	// The linear map is one offset from physical memory: the page of a
	// linear address a is mem_map + PHYS_PFN(a + offset) - PHYS_PFN_OFFSET,
	// and everything but a's own page number is constant.
	const unsigned long start = PAGE_OFFSET;
	mem_map_virt_base = (unsigned long)map +
			    (PHYS_PFN(__pa(start)) - PHYS_PFN_OFFSET - (start >> PAGE_SHIFT)) * sizeof(struct page);
}

} // extern "C"

namespace {

enum { MMINIT_WARNING, MMINIT_VERIFY, MMINIT_TRACE };

unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
unsigned long zone_movable_pfn[MAX_NUMNODES];
unsigned long required_kernelcore, required_kernelcore_percent;
unsigned long required_movablecore, required_movablecore_percent;
bool mirrored_kernelcore;
bool zonelists_built;

// Per-CPU page sets of the populated zones (one CPU: one set per zone),
// until the per-CPU allocator can hold them.
struct per_cpu_pageset zone_pagesets[MAX_NR_ZONES];
struct per_cpu_nodestat node_pcp_stats;

#define mminit_dprintk(level, prefix, fmt, ...)                                        \
	do {                                                                           \
		if ((level) < mminit_loglevel)                                         \
			printk(KERN_DEBUG "mminit::" prefix " " fmt, ##__VA_ARGS__);   \
		else if ((level) == MMINIT_WARNING)                                    \
			printk(KERN_WARNING "mminit::" prefix " " fmt, ##__VA_ARGS__); \
	} while (0)

int cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	if (!p)
		return -EINVAL;
	char *endptr;
	unsigned long long coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = (unsigned long)coremem;
	} else {
		coremem = memparse(p, &p) >> PAGE_SHIFT;
		WARN_ON((coremem >> 32) != 0);
		*core = (unsigned long)coremem;
		*percent = 0;
	}
	return 0;
}

int __init cmdline_parse_kernelcore(char *p)
{
	if (p && parse_option_str(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}
early_param("kernelcore", cmdline_parse_kernelcore);

int __init cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}
early_param("movablecore", cmdline_parse_movablecore);

int __init set_mminit_loglevel(char *str)
{
	get_option(&str, &mminit_loglevel);
	return 0;
}
early_param("mminit_loglevel", set_mminit_loglevel);

unsigned long find_min_pfn_with_active_regions()
{
	return PHYS_PFN(memblock_start_of_DRAM());
}

// Pages of the ranges that hold whole pages.
unsigned long memory_pages_total()
{
	unsigned long total = 0, start, end;
	int i;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start, &end, nullptr)
		total += end - start;
	return total;
}

// Where the Movable zone starts, from kernelcore= or movablecore=.
void find_zone_movable_pfns_for_nodes()
{
	unsigned long totalpages = memory_pages_total();
	unsigned long start_pfn, end_pfn;
	int i;

	movable_zone = -1;
	for (int z = ZONE_HIGHMEM; z >= ZONE_NORMAL; z--) {
		if (arch_zone_highest_possible_pfn[z] > arch_zone_lowest_possible_pfn[z]) {
			movable_zone = z;
			break;
		}
	}

	if (mirrored_kernelcore) {
		struct memblock_region *r;
		for_each_mem_region(r) {
			if (!memblock_is_mirror(r)) {
				pr_warn("This configuration results in unmirrored kernel memory.\n");
				break;
			}
		}
		goto out2;
	}

	if (required_kernelcore_percent)
		required_kernelcore = (unsigned long)((u64)totalpages * required_kernelcore_percent / 100);
	if (required_movablecore_percent)
		required_movablecore = (unsigned long)((u64)totalpages * required_movablecore_percent / 100);

	if (required_movablecore) {
		required_movablecore = (required_movablecore + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
		if (required_movablecore > totalpages)
			required_movablecore = totalpages;
		unsigned long corepages = totalpages - required_movablecore;
		if (corepages > required_kernelcore)
			required_kernelcore = corepages;
	}

	if (!required_kernelcore || required_kernelcore >= totalpages)
		goto out;
	if (movable_zone < 0)
		goto out;
	{
		unsigned long usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
		unsigned long usable_nodes = 1;
		unsigned long kernelcore_node, kernelcore_remaining;
restart:
		kernelcore_node = required_kernelcore / usable_nodes;
		kernelcore_remaining = kernelcore_node;
		for_each_mem_pfn_range(i, 0, &start_pfn, &end_pfn, nullptr) {
			if (start_pfn < zone_movable_pfn[0])
				start_pfn = zone_movable_pfn[0];
			if (start_pfn >= end_pfn)
				continue;
			if (start_pfn < usable_startpfn) {
				unsigned long kernel_pages =
					(end_pfn < usable_startpfn ? end_pfn : usable_startpfn) - start_pfn;
				kernelcore_remaining -=
					kernel_pages < kernelcore_remaining ? kernel_pages : kernelcore_remaining;
				required_kernelcore -=
					kernel_pages < required_kernelcore ? kernel_pages : required_kernelcore;
				if (end_pfn <= usable_startpfn) {
					zone_movable_pfn[0] = end_pfn;
					continue;
				}
				start_pfn = usable_startpfn;
			}
			unsigned long size_pages = end_pfn - start_pfn;
			if (size_pages > kernelcore_remaining)
				size_pages = kernelcore_remaining;
			zone_movable_pfn[0] = start_pfn + size_pages;
			required_kernelcore -= size_pages < required_kernelcore ? size_pages : required_kernelcore;
			kernelcore_remaining -= size_pages;
			if (!kernelcore_remaining)
				break;
		}
		usable_nodes--;
		if (usable_nodes && required_kernelcore > usable_nodes)
			goto restart;
	}
out2 : {
	unsigned long start, end;
	get_pfn_range_for_nid(0, &start, &end);
	zone_movable_pfn[0] = (zone_movable_pfn[0] + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	if (zone_movable_pfn[0] >= end)
		zone_movable_pfn[0] = 0;
}
out:
	return;
}

void zone_spanned_and_absent(int nid, enum zone_type zone_type, unsigned long node_start_pfn,
			     unsigned long node_end_pfn, unsigned long *zone_start_pfn, unsigned long *zone_end_pfn,
			     unsigned long *spanned, unsigned long *absent)
{
	*spanned = *absent = 0;
	*zone_start_pfn = *zone_end_pfn = 0;
	if (!node_start_pfn && !node_end_pfn)
		return;

	unsigned long start = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long end = arch_zone_highest_possible_pfn[zone_type];
	if (zone_movable_pfn[nid]) {
		if (zone_type == ZONE_MOVABLE) {
			start = zone_movable_pfn[nid];
			end = arch_zone_highest_possible_pfn[movable_zone];
			if (end > node_end_pfn)
				end = node_end_pfn;
		} else if (!mirrored_kernelcore && start < zone_movable_pfn[nid] && end > zone_movable_pfn[nid]) {
			end = zone_movable_pfn[nid];
		} else if (start >= zone_movable_pfn[nid]) {
			start = end;
		}
	}
	if (end < node_start_pfn || start > node_end_pfn)
		return;
	if (start < node_start_pfn)
		start = node_start_pfn;
	if (end > node_end_pfn)
		end = node_end_pfn;
	if (end <= start)
		return;
	*zone_start_pfn = start;
	*zone_end_pfn = end;
	*spanned = end - start;
	*absent = __absent_pages_in_range(nid, start, end);

	if (mirrored_kernelcore && zone_movable_pfn[nid] && (zone_type == ZONE_MOVABLE || zone_type == ZONE_NORMAL)) {
		struct memblock_region *r;
		for_each_mem_region(r) {
			unsigned long rs = PFN_UP(r->base), re = PFN_DOWN(r->base + r->size);
			if (rs < start)
				rs = start;
			if (re > end)
				re = end;
			if (rs >= re)
				continue;
			if (zone_type == ZONE_MOVABLE && memblock_is_mirror(r))
				*absent += re - rs;
			if (zone_type == ZONE_NORMAL && !memblock_is_mirror(r))
				*absent += re - rs;
		}
	}
}

void alloc_node_mem_map(struct pglist_data *pgdat)
{
	if (!pgdat->node_spanned_pages || pgdat->node_mem_map)
		return;
	unsigned long start = pgdat->node_start_pfn & ~(MAX_ORDER_NR_PAGES - 1);
	unsigned long offset = pgdat->node_start_pfn - start;
	unsigned long end = pgdat->node_start_pfn + pgdat->node_spanned_pages;
	end = (end + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
	unsigned long size = (end - start) * sizeof(struct page);
	struct page *map = (struct page *)memblock_alloc_try_nid(size, SMP_CACHE_BYTES, MEMBLOCK_LOW_LIMIT,
								 MEMBLOCK_ALLOC_ACCESSIBLE, pgdat->node_id);
	if (!map)
		panic("Failed to allocate %ld bytes for node %d memory map\n", (long)size, pgdat->node_id);
	pgdat->node_mem_map = map + offset;
	// The global map starts at the physical frame offset of RAM, so that
	// frame and descriptor convert by an index in both directions.
	mem_map_set(pgdat->node_mem_map - (pgdat->node_start_pfn - PHYS_PFN_OFFSET));
	max_mapnr = end - PHYS_PFN_OFFSET;
}

void setup_usemap(struct zone *zone)
{
	unsigned long zonesize = zone->spanned_pages;
	unsigned long blocks =
		(zonesize + (zone->zone_start_pfn & (pageblock_nr_pages - 1)) + pageblock_nr_pages - 1) >>
		pageblock_order;
	unsigned long usemapsize = ((blocks * NR_PAGEBLOCK_BITS + 31) / 32) * 4;
	zone->pageblock_flags = nullptr;
	if (usemapsize) {
		zone->pageblock_flags = (unsigned long *)memblock_alloc_try_nid(
			usemapsize, SMP_CACHE_BYTES, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, 0);
		if (!zone->pageblock_flags)
			panic("Failed to allocate %ld bytes for zone %s pageblock flags on node %d\n", (long)usemapsize,
			      zone->name, 0);
	}
}

void init_currently_empty_zone(struct zone *zone, unsigned long zone_start_pfn, unsigned long size)
{
	struct pglist_data *pgdat = zone->zone_pgdat;
	int zone_idx = ::zone_idx(zone) + 1;
	if (zone_idx > pgdat->nr_zones)
		pgdat->nr_zones = zone_idx;
	zone->zone_start_pfn = zone_start_pfn;
	zone->pageblock_map = (unsigned long)mem_map +
			      ((zone_start_pfn & ~(pageblock_nr_pages - 1)) - PHYS_PFN_OFFSET) * sizeof(struct page);
	mminit_dprintk(MMINIT_TRACE, "memmap_init", "Initialising map node %d zone %lu pfns %lu -> %lu\n",
		       pgdat->node_id, (unsigned long)::zone_idx(zone), zone_start_pfn, zone_start_pfn + size);
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		for (unsigned int t = 0; t < MIGRATE_TYPES; t++)
			INIT_LIST_HEAD(&zone->free_area[order].free_list[t]);
		zone->free_area[order].nr_free = 0;
	}
	zone->initialized = true;
}

void free_area_init_core(struct pglist_data *pgdat)
{
	init_waitqueue_head(&pgdat->kswapd_wait);
	init_waitqueue_head(&pgdat->pfmemalloc_wait);
	init_waitqueue_head(&pgdat->kcompactd_wait);
	spin_lock_init(&pgdat->lru_lock);
	lruvec_init(&pgdat->__lruvec);
	pgdat->per_cpu_nodestats = &boot_nodestats;

	for (int j = 0; j < MAX_NR_ZONES; j++) {
		struct zone *zone = pgdat->node_zones + j;
		unsigned long size = zone->spanned_pages;
		unsigned long freesize = zone->present_pages;
		unsigned long memmap_pages = PAGE_ALIGN(size * sizeof(struct page)) >> PAGE_SHIFT;

		if (j == ZONE_NORMAL) {
			if (freesize >= memmap_pages) {
				freesize -= memmap_pages;
				if (memmap_pages)
					printk(KERN_DEBUG "  %s zone: %lu pages used for memmap\n", zone_names[j],
					       memmap_pages);
			} else {
				pr_warn("  %s zone: %lu pages exceeds freesize %lu\n", zone_names[j], memmap_pages,
					freesize);
			}
			if (freesize > dma_reserve) {
				freesize -= dma_reserve;
				printk(KERN_DEBUG "  %s zone: %lu pages reserved\n", zone_names[0], dma_reserve);
			}
			nr_kernel_pages += freesize;
		} else if (nr_kernel_pages > memmap_pages * 2) {
			nr_kernel_pages -= memmap_pages;
		}
		nr_all_pages += freesize;

		atomic_long_set(&zone->managed_pages, (long)freesize);
		zone->name = zone_names[j];
		zone->zone_pgdat = pgdat;
		spin_lock_init(&zone->lock);
		zone->pageset = &boot_pageset;
		if (zone->present_pages)
			printk(KERN_DEBUG "  %s zone: %lu pages, LIFO batch:%u\n", zone->name, zone->present_pages,
			       (unsigned)zone_batchsize(zone));
		if (!size)
			continue;
		setup_usemap(zone);
		init_currently_empty_zone(zone, zone->zone_start_pfn, size);
	}
}

void free_area_init_node(int nid)
{
	struct pglist_data *pgdat = NODE_DATA(nid);
	unsigned long start_pfn = 0, end_pfn = 0;
	unsigned long totalpages = 0, realtotalpages = 0;

	WARN_ON(pgdat->nr_zones || pgdat->kswapd_highest_zoneidx);
	get_pfn_range_for_nid(nid, &start_pfn, &end_pfn);
	pgdat->node_id = nid;
	pgdat->node_start_pfn = start_pfn;
	pgdat->per_cpu_nodestats = nullptr;
	pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", nid, (u64)start_pfn << PAGE_SHIFT,
		end_pfn ? ((u64)end_pfn << PAGE_SHIFT) - 1 : 0);

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = pgdat->node_zones + i;
		unsigned long zone_start, zone_end, spanned, absent;
		zone_spanned_and_absent(nid, (enum zone_type)i, start_pfn, end_pfn, &zone_start, &zone_end, &spanned,
					&absent);
		zone->zone_start_pfn = spanned ? zone_start : 0;
		zone->spanned_pages = spanned;
		zone->present_pages = spanned - absent;
		totalpages += spanned;
		realtotalpages += spanned - absent;
	}
	pgdat->node_spanned_pages = totalpages;
	pgdat->node_present_pages = realtotalpages;
	printk(KERN_DEBUG "On node %d totalpages: %lu\n", nid, realtotalpages);

	alloc_node_mem_map(pgdat);
	free_area_init_core(pgdat);
}

void mminit_verify_pageflags_layout()
{
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_widths",
		       "Section %d Node %d Zone %d Lastcpupid %d Kasantag %d Flags %d\n", 0, 0, 2, 0, 0, 22);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_shifts",
		       "Section %d Node %d Zone %d Lastcpupid %d Kasantag %d\n", 0, 0, 2, 0, 0);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_pgshifts",
		       "Section %lu Node %lu Zone %lu Lastcpupid %lu Kasantag %lu\n", 0UL, 0UL, 30UL, 0UL, 0UL);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_nodezoneid", "Node/Zone ID: %lu -> %lu\n", 32UL, 30UL);
	mminit_dprintk(MMINIT_TRACE, "pageflags_layout_usage",
		       "location: %d -> %d layout %d -> %d unused %d -> %d page-flags\n", 32, 30, 30, 22, 22, 0);
}

void pageset_init(struct per_cpu_pageset *p)
{
	memset(p, 0, sizeof(*p));
	for (auto &l : p->pcp.lists)
		INIT_LIST_HEAD(&l);
}

// Writes batch 1 first, so that a reader never sees a batch above high.
void pageset_update(struct per_cpu_pages *pcp, unsigned long high, unsigned long batch)
{
	WRITE_ONCE(pcp->batch, 1);
	barrier();
	WRITE_ONCE(pcp->high, (int)high);
	barrier();
	WRITE_ONCE(pcp->batch, (int)batch);
}

void build_zonelists(struct pglist_data *pgdat)
{
	struct zoneref *zonerefs = pgdat->node_zonelists[0]._zonerefs;
	int nr = 0;
	for (int zt = MAX_NR_ZONES - 1; zt >= 0; zt--) {
		struct zone *zone = pgdat->node_zones + zt;
		if (populated_zone(zone)) {
			zonerefs[nr].zone = zone;
			zonerefs[nr].zone_idx = zt;
			nr++;
		}
	}
	zonerefs[nr].zone = nullptr;
	zonerefs[nr].zone_idx = 0;
}

void __build_all_zonelists()
{
	unsigned long flags = arch_local_irq_save();
	zonelist_update_seq++;
	build_zonelists(&contig_page_data);
	zonelist_update_seq++;
	arch_local_irq_restore(flags);
}

} // namespace

extern "C" {

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long this_start, this_end;
	int i;
	*start_pfn = -1UL;
	*end_pfn = 0;
	for_each_mem_pfn_range(i, (int)nid, &this_start, &this_end, nullptr) {
		if (this_start < *start_pfn)
			*start_pfn = this_start;
		if (this_end > *end_pfn)
			*end_pfn = this_end;
	}
	if (*start_pfn == -1UL)
		*start_pfn = 0;
}

unsigned long __absent_pages_in_range(int nid, unsigned long range_start_pfn, unsigned long range_end_pfn)
{
	unsigned long nr_absent = range_end_pfn - range_start_pfn;
	unsigned long start_pfn, end_pfn;
	int i;
	for_each_mem_pfn_range(i, nid, &start_pfn, &end_pfn, nullptr) {
		if (start_pfn < range_start_pfn)
			start_pfn = range_start_pfn;
		if (end_pfn > range_end_pfn)
			end_pfn = range_end_pfn;
		if (end_pfn > start_pfn)
			nr_absent -= end_pfn - start_pfn;
	}
	return nr_absent;
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	return __absent_pages_in_range(NUMA_NO_NODE, start_pfn, end_pfn);
}

void mminit_verify_zonelist(void)
{
	if (mminit_loglevel < MMINIT_VERIFY)
		return;
	struct pglist_data *pgdat = &contig_page_data;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!populated_zone(zone))
			continue;
		printk(KERN_DEBUG "mminit::zonelist %s %d:%s = ", "general", 0, zone->name);
		struct zoneref *z;
		struct zone *zl;
		for_each_zone_zonelist(zl, z, pgdat->node_zonelists, (enum zone_type)i)
			printk(KERN_CONT "%d:%s ", 0, zl->name);
		printk(KERN_CONT "\n");
	}
}

bool pfn_valid(unsigned long pfn)
{
	if (pfn < PHYS_PFN_OFFSET || pfn - PHYS_PFN_OFFSET >= max_mapnr)
		return false;
	return memblock_is_map_memory(PFN_PHYS(pfn));
}

unsigned long node_map_pfn_alignment(void)
{
	return 0;
}

void memmap_init_zone(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		      unsigned long zone_end_pfn, int context, void *altmap, int migratetype)
{
	unsigned long end_pfn = start_pfn + size;
	unsigned long flags = zone << ZONES_PGSHIFT;
	if (context != 0)
		flags |= 1UL << PG_reserved;
	if (highest_memmap_pfn < end_pfn - 1)
		highest_memmap_pfn = end_pfn - 1;

	// With kernelcore=mirror, the Movable zone skips mirrored memory.
	if (context == 0 && mirrored_kernelcore && zone == ZONE_MOVABLE) {
		for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
			struct memblock_region *r;
			bool skipped = false;
			for_each_mem_region(r) {
				unsigned long rs = PFN_DOWN(r->base), re = PFN_DOWN(r->base + r->size);
				if (pfn >= rs && pfn < re && memblock_is_mirror(r)) {
					pfn = re - 1;
					skipped = true;
					break;
				}
			}
			if (skipped)
				continue;
			init_page_descs(pfn_to_page(pfn), 1, flags);
			if ((pfn & (pageblock_nr_pages - 1)) == 0)
				set_pageblock_migratetype(pfn_to_page(pfn), migratetype);
		}
		return;
	}

	// A pageblock at a time: its descriptors, then its migrate type (which
	// reads the zone from the first descriptor).
	for (unsigned long pfn = start_pfn; pfn < end_pfn;) {
		unsigned long next = (pfn | (pageblock_nr_pages - 1)) + 1;
		if (next > end_pfn)
			next = end_pfn;
		struct page *page = pfn_to_page(pfn);
		init_page_descs(page, next - pfn, flags);
		if ((pfn & (pageblock_nr_pages - 1)) == 0) {
			set_pageblock_migratetype(page, migratetype);
			_cond_resched();
		}
		pfn = next;
	}
}

void memmap_init(void)
{
	unsigned long start_pfn, end_pfn;
	int i;
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, nullptr) {
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			struct zone *zone = contig_page_data.node_zones + j;
			if (!populated_zone(zone))
				continue;
			unsigned long zs = zone->zone_start_pfn, ze = zone_end_pfn(zone);
			unsigned long s = start_pfn > zs ? start_pfn : zs;
			unsigned long e = end_pfn < ze ? end_pfn : ze;
			if (s < e)
				memmap_init_zone(e - s, 0, (unsigned long)j, s, ze, 0, nullptr, MIGRATE_MOVABLE);
		}
	}
}

void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn, end_pfn;
	int i;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	start_pfn = find_min_pfn_with_active_regions();
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		end_pfn = max_zone_pfn[i] > start_pfn ? max_zone_pfn[i] : start_pfn;
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}

	memset(zone_movable_pfn, 0, sizeof(zone_movable_pfn));
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (i = 0; i < MAX_NR_ZONES; i++) {
		if (i == ZONE_MOVABLE)
			continue;
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n", (u64)arch_zone_lowest_possible_pfn[i] << PAGE_SHIFT,
				((u64)arch_zone_highest_possible_pfn[i] << PAGE_SHIFT) - 1);
	}
	pr_info("Movable zone start for each node\n");
	if (zone_movable_pfn[0])
		pr_info("  Node %d: %#018Lx\n", 0, (u64)zone_movable_pfn[0] << PAGE_SHIFT);
	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range(i, NUMA_NO_NODE, &start_pfn, &end_pfn, nullptr)
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", 0, (u64)start_pfn << PAGE_SHIFT,
			((u64)end_pfn << PAGE_SHIFT) - 1);

	if (mminit_loglevel > MMINIT_TRACE)
		mminit_verify_pageflags_layout();
	free_area_init_node(0);
	memmap_init();
}

void free_area_init_memoryless_node(int nid)
{
	free_area_init_node(nid);
}

int zone_batchsize(struct zone *zone)
{
	unsigned long batch = zone_managed_pages(zone) / 1024;
	if (batch * PAGE_SIZE > 1024 * 1024)
		batch = (1024 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	// A power of two minus one keeps batches from aliasing cache colours.
	unsigned long b = batch + batch / 2;
	return (int)((1UL << (31 - __builtin_clzl(b))) - 1);
}

void pageset_set_high_and_batch(struct zone *zone, struct per_cpu_pageset *p)
{
	if (percpu_pagelist_fraction) {
		unsigned long high = zone_managed_pages(zone) / (unsigned)percpu_pagelist_fraction;
		unsigned long batch = high / 4;
		if (batch < 1)
			batch = 1;
		if (batch > 96)
			batch = 96;
		pageset_update(&p->pcp, high, batch);
	} else {
		unsigned long batch = (unsigned long)zone_batchsize(zone);
		pageset_update(&p->pcp, 6 * batch, batch ? batch : 1);
	}
}

void setup_zone_pageset(struct zone *zone)
{
	struct per_cpu_pageset *p = &zone_pagesets[zone_idx(zone)];
	pageset_init(p);
	pageset_set_high_and_batch(zone, p);
	zone->pageset = p;
}

void setup_per_cpu_pageset(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		setup_zone_pageset(zone);
	memset(&node_pcp_stats, 0, sizeof(node_pcp_stats));
	contig_page_data.per_cpu_nodestats = &node_pcp_stats;
}

void zone_pcp_update(struct zone *zone)
{
	mutex_lock(&pcp_batch_high_lock);
	if (zone->pageset != &boot_pageset)
		pageset_set_high_and_batch(zone, zone->pageset);
	mutex_unlock(&pcp_batch_high_lock);
}

void zone_pcp_reset(struct zone *zone)
{
	unsigned long flags = arch_local_irq_save();
	if (zone->pageset != &boot_pageset) {
		drain_pages_zone(0, zone);
		zone->pageset = &boot_pageset;
	}
	arch_local_irq_restore(flags);
}

void build_all_zonelists(struct pglist_data *)
{
	if (!zonelists_built) {
		zonelists_built = true;
		__build_all_zonelists();
		pageset_init(&boot_pageset);
		pageset_update(&boot_pageset.pcp, 0, 1);
		mminit_verify_zonelist();
	} else {
		__build_all_zonelists();
	}
	unsigned long vm_total_pages = nr_free_zone_pages(ZONE_MOVABLE);
	// Too little memory to keep pageblocks of one mobility apart.
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * 4;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1U,
		page_group_by_mobility_disabled ? "off" : "on", (long)vm_total_pages);
}

void page_alloc_init(void)
{
	// The teardown gives a leaving CPU's cached pages back; with one CPU
	// it never runs, but the step is the allocator's all the same.
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC_DEAD, "mm/page_alloc:dead", nullptr, page_alloc_cpu_dead);
	WARN_ON(ret < 0);
}

struct page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, struct zone *zone)
{
	end_pfn--;
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn))
		return nullptr;
	struct page *start_page = pfn_to_page(start_pfn);
	if (page_zone(start_page) != zone)
		return nullptr;
	struct page *end_page = pfn_to_page(end_pfn);
	if (page_zonenum(start_page) != page_zonenum(end_page))
		return nullptr;
	return start_page;
}

void set_zone_contiguous(struct zone *zone)
{
	unsigned long block_start_pfn = zone->zone_start_pfn;
	unsigned long block_end_pfn = (block_start_pfn | (pageblock_nr_pages - 1)) + 1;
	for (; block_start_pfn < zone_end_pfn(zone);
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		if (block_end_pfn > zone_end_pfn(zone))
			block_end_pfn = zone_end_pfn(zone);
		if (!__pageblock_pfn_to_page(block_start_pfn, block_end_pfn, zone))
			return;
		_cond_resched();
	}
	zone->contiguous = true;
}

void clear_zone_contiguous(struct zone *zone)
{
	zone->contiguous = false;
}

void page_alloc_init_late(void)
{
	struct zone *zone;
	for_each_populated_zone(zone)
		set_zone_contiguous(zone);
}

} // extern "C"

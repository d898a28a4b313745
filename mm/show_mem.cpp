// The console report of free memory by node, zone and order that the OOM
// path, allocation-failure warnings and the memory dump print, and the
// estimate of memory available without swapping.
#include "internal.h"
#include "vmstat_internal.h"

#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/swapfile.h>
#include <ovrin/vmstat.h>

namespace {

constexpr int MAX_RECLAIM_RETRIES = 16;

inline unsigned long K(unsigned long pages)
{
	return pages << (PAGE_SHIFT - 10);
}

void show_migration_types(unsigned char type)
{
	static const char types[MIGRATE_TYPES] = {'U', 'M', 'E', 'H'};
	char tmp[MIGRATE_TYPES + 1];
	char *p = tmp;
	for (int i = 0; i < MIGRATE_TYPES; i++)
		if (type & (1 << i))
			*p++ = types[i];
	*p = '\0';
	printk(KERN_CONT "(%s) ", tmp);
}

} // namespace

extern "C" {

long si_mem_available(void)
{
	unsigned long wmark_low = 0;
	struct zone *zone;
	for_each_zone(zone)
		wmark_low += low_wmark_pages(zone);
	long available = long(global_zone_page_state(NR_FREE_PAGES)) - long(totalreserve_pages);
	// Half the page cache, less what the low watermarks keep.
	unsigned long pagecache = global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	available += long(pagecache - (pagecache / 2 < wmark_low ? pagecache / 2 : wmark_low));
	// Likewise for the reclaimable kernel memory.
	unsigned long reclaimable =
		global_node_page_state(NR_SLAB_RECLAIMABLE_B) + global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	available += long(reclaimable - (reclaimable / 2 < wmark_low ? reclaimable / 2 : wmark_low));
	return available < 0 ? 0 : available;
}

void show_zone_free_areas(struct zone *zone)
{
	unsigned long nr[MAX_ORDER];
	unsigned char types[MAX_ORDER];
	unsigned long total = 0;
	printk(KERN_DEFAULT "%s: ", zone->name);
	{
		// The counts and the letters of one line are of one moment.
		unsigned long flags = arch_local_irq_save();
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			struct free_area *area = &zone->free_area[order];
			nr[order] = area->nr_free;
			total += nr[order] << order;
			types[order] = 0;
			for (int type = 0; type < MIGRATE_TYPES; type++)
				if (!list_empty(&area->free_list[type]))
					types[order] |= 1 << type;
		}
		arch_local_irq_restore(flags);
	}
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		printk(KERN_CONT "%lu*%lukB ", nr[order], K(1UL << order));
		if (nr[order])
			show_migration_types(types[order]);
	}
	printk(KERN_CONT "= %lukB\n", K(total));
}

// With one node the node filter never skips anything.
void show_free_areas(unsigned int, nodemask_t *)
{
	unsigned long free_pcp = 0;
	struct zone *zone;
	for_each_populated_zone(zone)
		free_pcp += unsigned(zone->pageset->pcp.count);

	printk(KERN_DEFAULT "active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
			    " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
			    " unevictable:%lu dirty:%lu writeback:%lu\n"
			    " slab_reclaimable:%lu slab_unreclaimable:%lu\n"
			    " mapped:%lu shmem:%lu pagetables:%lu bounce:%lu\n"
			    " free:%lu free_pcp:%lu free_cma:%lu\n",
	       global_node_page_state(NR_ACTIVE_ANON), global_node_page_state(NR_INACTIVE_ANON),
	       global_node_page_state(NR_ISOLATED_ANON), global_node_page_state(NR_ACTIVE_FILE),
	       global_node_page_state(NR_INACTIVE_FILE), global_node_page_state(NR_ISOLATED_FILE),
	       global_node_page_state(NR_UNEVICTABLE), global_node_page_state(NR_FILE_DIRTY),
	       global_node_page_state(NR_WRITEBACK), global_node_page_state(NR_SLAB_RECLAIMABLE_B),
	       global_node_page_state(NR_SLAB_UNRECLAIMABLE_B), global_node_page_state(NR_FILE_MAPPED),
	       global_node_page_state(NR_SHMEM), global_zone_page_state(NR_PAGETABLE),
	       global_zone_page_state(NR_BOUNCE), global_zone_page_state(NR_FREE_PAGES), free_pcp,
	       global_zone_page_state(NR_FREE_CMA_PAGES));

	pg_data_t *pgdat;
	for_each_online_pgdat(pgdat) {
		printk(KERN_DEFAULT "Node %d active_anon:%lukB inactive_anon:%lukB active_file:%lukB"
				    " inactive_file:%lukB unevictable:%lukB isolated(anon):%lukB"
				    " isolated(file):%lukB mapped:%lukB dirty:%lukB writeback:%lukB shmem:%lukB"
				    " writeback_tmp:%lukB kernel_stack:%lukB all_unreclaimable? %s\n",
		       pgdat->node_id, K(node_page_state(pgdat, NR_ACTIVE_ANON)),
		       K(node_page_state(pgdat, NR_INACTIVE_ANON)), K(node_page_state(pgdat, NR_ACTIVE_FILE)),
		       K(node_page_state(pgdat, NR_INACTIVE_FILE)), K(node_page_state(pgdat, NR_UNEVICTABLE)),
		       K(node_page_state(pgdat, NR_ISOLATED_ANON)), K(node_page_state(pgdat, NR_ISOLATED_FILE)),
		       K(node_page_state(pgdat, NR_FILE_MAPPED)), K(node_page_state(pgdat, NR_FILE_DIRTY)),
		       K(node_page_state(pgdat, NR_WRITEBACK)), K(node_page_state(pgdat, NR_SHMEM)),
		       K(node_page_state(pgdat, NR_WRITEBACK_TEMP)), node_page_state(pgdat, NR_KERNEL_STACK_KB),
		       pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES ? "yes" : "no");
	}

	for_each_populated_zone(zone) {
		unsigned long pcp = unsigned(zone->pageset->pcp.count);
		printk(KERN_CONT "%s free:%lukB min:%lukB low:%lukB high:%lukB reserved_highatomic:%luKB"
				 " active_anon:%lukB inactive_anon:%lukB active_file:%lukB inactive_file:%lukB"
				 " unevictable:%lukB writepending:%lukB present:%lukB managed:%lukB mlocked:%lukB"
				 " pagetables:%lukB bounce:%lukB free_pcp:%lukB local_pcp:%ukB free_cma:%lukB\n",
		       zone->name, K(zone_page_state(zone, NR_FREE_PAGES)), K(min_wmark_pages(zone)),
		       K(low_wmark_pages(zone)), K(high_wmark_pages(zone)), K(zone->nr_reserved_highatomic),
		       K(zone_page_state(zone, NR_ZONE_ACTIVE_ANON)), K(zone_page_state(zone, NR_ZONE_INACTIVE_ANON)),
		       K(zone_page_state(zone, NR_ZONE_ACTIVE_FILE)), K(zone_page_state(zone, NR_ZONE_INACTIVE_FILE)),
		       K(zone_page_state(zone, NR_ZONE_UNEVICTABLE)), K(zone_page_state(zone, NR_ZONE_WRITE_PENDING)),
		       K(zone->present_pages), K(zone_managed_pages(zone)), K(zone_page_state(zone, NR_MLOCK)),
		       K(zone_page_state(zone, NR_PAGETABLE)), K(zone_page_state(zone, NR_BOUNCE)), K(pcp),
		       unsigned(K(pcp)), K(zone_page_state(zone, NR_FREE_CMA_PAGES)));
		printk(KERN_DEFAULT "lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			printk(KERN_CONT " %ld", zone->lowmem_reserve[i]);
		printk(KERN_CONT "\n");
	}

	for_each_populated_zone(zone)
		show_zone_free_areas(zone);

	printk(KERN_DEFAULT "%ld total pagecache pages\n", long(global_node_page_state(NR_FILE_PAGES)));
	show_swap_cache_info();
}

} // extern "C"

// The text views of the VM statistics: /proc/vmstat, buddyinfo,
// pagetypeinfo and zoneinfo, made by the memory start-up step
// (init_mm_internals), and the debugfs fragmentation files.
#include "internal.h"
#include "vmstat_internal.h"

#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/proc_fs.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/vmstat.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>

static_assert(NR_VMSTAT_ITEMS == int(NR_VM_ZONE_STAT_ITEMS) + int(NR_VM_NODE_STAT_ITEMS) + 2 + int(NR_VM_EVENT_ITEMS),
	      "every counter has its name");

extern "C" {

const char *const vmstat_text[NR_VMSTAT_ITEMS] = {
	// Zone counters.
	"nr_free_pages",
	"nr_zone_inactive_anon",
	"nr_zone_active_anon",
	"nr_zone_inactive_file",
	"nr_zone_active_file",
	"nr_zone_unevictable",
	"nr_zone_write_pending",
	"nr_mlock",
	"nr_page_table_pages",
	"nr_bounce",
	"nr_zspages",
	"nr_free_cma",
	// Node counters.
	"nr_inactive_anon",
	"nr_active_anon",
	"nr_inactive_file",
	"nr_active_file",
	"nr_unevictable",
	"nr_slab_reclaimable",
	"nr_slab_unreclaimable",
	"nr_isolated_anon",
	"nr_isolated_file",
	"workingset_nodes",
	"workingset_refault_anon",
	"workingset_refault_file",
	"workingset_activate_anon",
	"workingset_activate_file",
	"workingset_restore_anon",
	"workingset_restore_file",
	"workingset_nodereclaim",
	"nr_anon_pages",
	"nr_mapped",
	"nr_file_pages",
	"nr_dirty",
	"nr_writeback",
	"nr_writeback_temp",
	"nr_shmem",
	"nr_shmem_hugepages",
	"nr_shmem_pmdmapped",
	"nr_file_hugepages",
	"nr_file_pmdmapped",
	"nr_anon_transparent_hugepages",
	"nr_vmscan_write",
	"nr_vmscan_immediate_reclaim",
	"nr_dirtied",
	"nr_written",
	"nr_kernel_misc_reclaimable",
	"nr_foll_pin_acquired",
	"nr_foll_pin_released",
	"nr_kernel_stack",
	// Write-back limits.
	"nr_dirty_threshold",
	"nr_dirty_background_threshold",
	// Events.
	"pgpgin",
	"pgpgout",
	"pswpin",
	"pswpout",
	"pgalloc_normal",
	"pgalloc_high",
	"pgalloc_movable",
	"allocstall_normal",
	"allocstall_high",
	"allocstall_movable",
	"pgskip_normal",
	"pgskip_high",
	"pgskip_movable",
	"pgfree",
	"pgactivate",
	"pgdeactivate",
	"pglazyfree",
	"pgfault",
	"pgmajfault",
	"pglazyfreed",
	"pgrefill",
	"pgreuse",
	"pgsteal_kswapd",
	"pgsteal_direct",
	"pgscan_kswapd",
	"pgscan_direct",
	"pgscan_direct_throttle",
	"pgscan_anon",
	"pgscan_file",
	"pgsteal_anon",
	"pgsteal_file",
	"pginodesteal",
	"slabs_scanned",
	"kswapd_inodesteal",
	"kswapd_low_wmark_hit_quickly",
	"kswapd_high_wmark_hit_quickly",
	"pageoutrun",
	"pgrotated",
	"drop_pagecache",
	"drop_slab",
	"oom_kill",
	"pgmigrate_success",
	"pgmigrate_fail",
	"thp_migration_success",
	"thp_migration_fail",
	"thp_migration_split",
	"compact_migrate_scanned",
	"compact_free_scanned",
	"compact_isolated",
	"compact_stall",
	"compact_fail",
	"compact_success",
	"compact_daemon_wake",
	"compact_daemon_migrate_scanned",
	"compact_daemon_free_scanned",
	"unevictable_pgs_culled",
	"unevictable_pgs_scanned",
	"unevictable_pgs_rescued",
	"unevictable_pgs_mlocked",
	"unevictable_pgs_munlocked",
	"unevictable_pgs_cleared",
	"unevictable_pgs_stranded",
	"swap_ra",
	"swap_ra_hit",
};

void walk_zones_in_node(struct seq_file *m, pg_data_t *pgdat, bool assert_populated, bool nolock,
			void (*print)(struct seq_file *m, pg_data_t *, struct zone *))
{
	for (struct zone *zone = pgdat->node_zones; zone < pgdat->node_zones + MAX_NR_ZONES; zone++) {
		if (assert_populated && !populated_zone(zone))
			continue;
		if (nolock) {
			print(m, pgdat, zone);
			continue;
		}
		unsigned long flags = arch_local_irq_save();
		print(m, pgdat, zone);
		arch_local_irq_restore(flags);
	}
}

} // extern "C"

namespace {

// Reclaim passes without progress after which a node counts as
// unreclaimable.
constexpr int MAX_RECLAIM_RETRIES = 16;
constexpr unsigned int NODE_NAMES = NR_VM_ZONE_STAT_ITEMS;
constexpr unsigned int LIMITS = unsigned(NR_VM_ZONE_STAT_ITEMS) + unsigned(NR_VM_NODE_STAT_ITEMS);
constexpr unsigned int EVENTS = LIMITS + 2;

// /proc/vmstat: a snapshot of every value, taken at the first record.
void *vmstat_start(struct seq_file *m, loff_t *pos)
{
	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	auto *v = static_cast<unsigned long *>(kmalloc_array(NR_VMSTAT_ITEMS, sizeof(unsigned long), GFP_KERNEL));
	m->private_ = v;
	if (!v)
		return ERR_PTR(-ENOMEM);
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		v[i] = global_zone_page_state(zone_stat_item(i));
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		v[NODE_NAMES + i] = global_node_page_state(node_stat_item(i));
	global_dirty_limits(v + LIMITS + 1, v + LIMITS);
	all_vm_events(v + EVENTS);
	// Counted in sectors, shown in KiB.
	v[EVENTS + PGPGIN] /= 2;
	v[EVENTS + PGPGOUT] /= 2;
	return v + *pos;
}

void *vmstat_next(struct seq_file *m, void *, loff_t *pos)
{
	(*pos)++;
	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	return static_cast<unsigned long *>(m->private_) + *pos;
}

int vmstat_show(struct seq_file *m, void *arg)
{
	auto *l = static_cast<unsigned long *>(arg);
	unsigned long off = l - static_cast<unsigned long *>(m->private_);
	seq_puts(m, vmstat_text[off]);
	seq_put_decimal_ull(m, " ", *l);
	seq_putc(m, '\n');
	if (off == NR_VMSTAT_ITEMS - 1)
		seq_puts(m, "nr_unstable 0\n");
	return 0;
}

void vmstat_stop(struct seq_file *m, void *)
{
	kfree(m->private_);
	m->private_ = nullptr;
}

// The node files walk the one node.
void *frag_start(struct seq_file *, loff_t *pos)
{
	return *pos ? nullptr : NODE_DATA(0);
}

void *frag_next(struct seq_file *, void *, loff_t *pos)
{
	(*pos)++;
	return nullptr;
}

void frag_stop(struct seq_file *, void *)
{
}

void frag_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (unsigned int order = 0; order < MAX_ORDER; order++)
		seq_printf(m, "%6lu ", zone->free_area[order].nr_free);
	seq_putc(m, '\n');
}

int frag_show(struct seq_file *m, void *arg)
{
	walk_zones_in_node(m, static_cast<pg_data_t *>(arg), true, false, frag_show_print);
	return 0;
}

// Free blocks on each list, counting at most this many.
constexpr unsigned long FREE_LIST_COUNT_LIMIT = 100000;

void pagetypeinfo_showfree_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++) {
		seq_printf(m, "Node %4d, zone %8s, type %12s ", pgdat->node_id, zone->name, migratetype_names[mtype]);
		for (unsigned int order = 0; order < MAX_ORDER; order++) {
			unsigned long freecount = 0;
			bool overflow = false;
			struct list_head *curr;
			list_for_each(curr, &zone->free_area[order].free_list[mtype]) {
				if (++freecount >= FREE_LIST_COUNT_LIMIT) {
					overflow = true;
					break;
				}
			}
			seq_printf(m, "%s%6lu ", overflow ? ">" : "", freecount);
			// Long lists: let others have the zone and the processor.
			arch_local_irq_enable();
			cond_resched();
			arch_local_irq_disable();
		}
		seq_putc(m, '\n');
	}
}

void pagetypeinfo_showblockcount_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	unsigned long count[MIGRATE_TYPES] = {};
	unsigned long start_pfn = zone->zone_start_pfn;
	unsigned long end_pfn = zone_end_pfn(zone);
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn += pageblock_nr_pages) {
		if (!pfn_valid(pfn))
			continue;
		struct page *page = pfn_to_page(pfn);
		if (page_zone(page) != zone)
			continue;
		unsigned long mtype = get_pageblock_migratetype(page);
		if (mtype < MIGRATE_TYPES)
			count[mtype]++;
	}
	seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_printf(m, "%12lu ", count[mtype]);
	seq_putc(m, '\n');
}

int pagetypeinfo_show(struct seq_file *m, void *arg)
{
	pg_data_t *pgdat = static_cast<pg_data_t *>(arg);
	if (!pgdat->node_present_pages)
		return 0;
	seq_printf(m, "Page block order: %d\n", pageblock_order);
	seq_printf(m, "Pages per block:  %lu\n", pageblock_nr_pages);
	seq_putc(m, '\n');
	seq_printf(m, "%-43s ", "Free pages count per migrate type at order");
	for (unsigned int order = 0; order < MAX_ORDER; order++)
		seq_printf(m, "%6d ", order);
	seq_putc(m, '\n');
	walk_zones_in_node(m, pgdat, true, false, pagetypeinfo_showfree_print);
	seq_printf(m, "\n%-23s", "Number of blocks type ");
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_printf(m, "%12s ", migratetype_names[mtype]);
	seq_putc(m, '\n');
	walk_zones_in_node(m, pgdat, true, false, pagetypeinfo_showblockcount_print);
	return 0;
}

void zoneinfo_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	seq_printf(m, "Node %d, zone %8s", pgdat->node_id, zone->name);
	// The node's counters come once, with its first populated zone.
	struct zone *first = pgdat->node_zones;
	while (first < pgdat->node_zones + MAX_NR_ZONES && !populated_zone(first))
		first++;
	if (zone == first) {
		seq_printf(m, "\n  per-node stats");
		for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
			seq_printf(m, "\n      %-12s %lu", vmstat_text[NODE_NAMES + i],
				   node_page_state(pgdat, node_stat_item(i)));
	}
	seq_printf(m,
		   "\n  pages free     %lu"
		   "\n        min      %lu"
		   "\n        low      %lu"
		   "\n        high     %lu"
		   "\n        spanned  %lu"
		   "\n        present  %lu"
		   "\n        managed  %lu",
		   zone_page_state(zone, NR_FREE_PAGES), min_wmark_pages(zone), low_wmark_pages(zone),
		   high_wmark_pages(zone), zone->spanned_pages, zone->present_pages, zone_managed_pages(zone));
	seq_printf(m, "\n        protection: (%ld", zone->lowmem_reserve[0]);
	for (int i = 1; i < MAX_NR_ZONES; i++)
		seq_printf(m, ", %ld", zone->lowmem_reserve[i]);
	seq_putc(m, ')');
	if (!populated_zone(zone)) {
		seq_putc(m, '\n');
		return;
	}
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		seq_printf(m, "\n      %-12s %lu", vmstat_text[i], zone_page_state(zone, zone_stat_item(i)));
	seq_printf(m, "\n  pagesets");
	const struct per_cpu_pages *pcp = &zone->pageset->pcp;
	seq_printf(m,
		   "\n    cpu: %i"
		   "\n              count: %i"
		   "\n              high:  %i"
		   "\n              batch: %i",
		   0, pcp->count, pcp->high, pcp->batch);
	seq_printf(m,
		   "\n  node_unreclaimable:  %u"
		   "\n  start_pfn:           %lu",
		   pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES, zone->zone_start_pfn);
	seq_putc(m, '\n');
}

int zoneinfo_show(struct seq_file *m, void *arg)
{
	walk_zones_in_node(m, static_cast<pg_data_t *>(arg), false, false, zoneinfo_show_print);
	return 0;
}

// The debugfs fragmentation files: "%d.%03d " per order.
void index_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone, bool unusable)
{
	seq_printf(m, "Node %d, zone %8s ", pgdat->node_id, zone->name);
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		struct contig_page_info info;
		fill_contig_page_info(zone, order, &info);
		int index = unusable ? unusable_free_index(order, &info) : __fragmentation_index(order, &info);
		seq_printf(m, "%d.%03d ", index / 1000, (index < 0 ? -index : index) % 1000);
	}
	seq_putc(m, '\n');
}

void unusable_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	index_print(m, pgdat, zone, true);
}

void extfrag_show_print(struct seq_file *m, pg_data_t *pgdat, struct zone *zone)
{
	index_print(m, pgdat, zone, false);
}

int unusable_show(struct seq_file *m, void *arg)
{
	pg_data_t *pgdat = static_cast<pg_data_t *>(arg);
	if (pgdat->node_present_pages)
		walk_zones_in_node(m, pgdat, true, false, unusable_show_print);
	return 0;
}

int extfrag_show(struct seq_file *m, void *arg)
{
	walk_zones_in_node(m, static_cast<pg_data_t *>(arg), true, false, extfrag_show_print);
	return 0;
}

} // namespace

extern "C" {

const struct seq_operations vmstat_op = {
	.start = vmstat_start,
	.stop = vmstat_stop,
	.next = vmstat_next,
	.show = vmstat_show,
};

const struct seq_operations fragmentation_op = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = frag_show,
};

const struct seq_operations pagetypeinfo_op = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = pagetypeinfo_show,
};

const struct seq_operations zoneinfo_op = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = zoneinfo_show,
};

const struct seq_operations extfrag_sops = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = extfrag_show,
};

const struct seq_operations unusable_sops = {
	.start = frag_start,
	.stop = frag_stop,
	.next = frag_next,
	.show = unusable_show,
};

} // extern "C"

namespace {

int unusable_open(struct inode *, struct file *file)
{
	return seq_open(file, &unusable_sops);
}

int extfrag_open(struct inode *, struct file *file)
{
	return seq_open(file, &extfrag_sops);
}

} // namespace

extern "C" {

const struct file_operations unusable_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unusable_open,
	.release = seq_release,
};

const struct file_operations extfrag_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = extfrag_open,
	.release = seq_release,
};

void __init init_mm_internals(void)
{
	mm_percpu_wq = alloc_workqueue("mm_percpu_wq", WQ_MEM_RECLAIM, 0);
	proc_create_seq("buddyinfo", 0444, nullptr, &fragmentation_op);
	proc_create_seq("pagetypeinfo", 0400, nullptr, &pagetypeinfo_op);
	proc_create_seq("vmstat", 0444, nullptr, &vmstat_op);
	proc_create_seq("zoneinfo", 0444, nullptr, &zoneinfo_op);
}

} // extern "C"

namespace {

int __init extfrag_debug_init()
{
	struct dentry *extfrag_debug_root = debugfs_create_dir("extfrag", nullptr);
	debugfs_create_file("unusable_index", 0444, extfrag_debug_root, nullptr, &unusable_fops);
	debugfs_create_file("extfrag_index", 0444, extfrag_debug_root, nullptr, &extfrag_fops);
	return 0;
}
device_initcall(extfrag_debug_init);

} // namespace

// Zone, node and event counters of the memory subsystems.  On this
// uniprocessor build every counter is updated in place: no per-CPU
// differentials, no folding.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/mmzone.h>

enum vm_event_item {
	PGPGIN,
	PGPGOUT,
	PSWPIN,
	PSWPOUT,
	PGALLOC_NORMAL,
	PGALLOC_HIGH,
	PGALLOC_MOVABLE,
	ALLOCSTALL_NORMAL,
	ALLOCSTALL_HIGH,
	ALLOCSTALL_MOVABLE,
	PGSCAN_SKIP_NORMAL,
	PGSCAN_SKIP_HIGH,
	PGSCAN_SKIP_MOVABLE,
	PGFREE,
	PGACTIVATE,
	PGDEACTIVATE,
	PGLAZYFREE,
	PGFAULT,
	PGMAJFAULT,
	PGLAZYFREED,
	PGREFILL,
	PGREUSE,
	PGSTEAL_KSWAPD,
	PGSTEAL_DIRECT,
	PGSCAN_KSWAPD,
	PGSCAN_DIRECT,
	PGSCAN_DIRECT_THROTTLE,
	PGSCAN_ANON,
	PGSCAN_FILE,
	PGSTEAL_ANON,
	PGSTEAL_FILE,
	PGINODESTEAL,
	SLABS_SCANNED,
	KSWAPD_INODESTEAL,
	KSWAPD_LOW_WMARK_HIT_QUICKLY,
	KSWAPD_HIGH_WMARK_HIT_QUICKLY,
	PAGEOUTRUN,
	PGROTATED,
	DROP_PAGECACHE,
	DROP_SLAB,
	OOM_KILL,
	PGMIGRATE_SUCCESS,
	PGMIGRATE_FAIL,
	THP_MIGRATION_SUCCESS,
	THP_MIGRATION_FAIL,
	THP_MIGRATION_SPLIT,
	COMPACTMIGRATE_SCANNED,
	COMPACTFREE_SCANNED,
	COMPACTISOLATED,
	COMPACTSTALL,
	COMPACTFAIL,
	COMPACTSUCCESS,
	KCOMPACTD_WAKE,
	KCOMPACTD_MIGRATE_SCANNED,
	KCOMPACTD_FREE_SCANNED,
	UNEVICTABLE_PGCULLED,
	UNEVICTABLE_PGSCANNED,
	UNEVICTABLE_PGRESCUED,
	UNEVICTABLE_PGMLOCKED,
	UNEVICTABLE_PGMUNLOCKED,
	UNEVICTABLE_PGCLEARED,
	UNEVICTABLE_PGSTRANDED,
	SWAP_RA,
	SWAP_RA_HIT,
	NR_VM_EVENT_ITEMS
};
static_assert(NR_VM_EVENT_ITEMS == 64, "64 events");

struct vm_event_state {
	unsigned long event[NR_VM_EVENT_ITEMS];
};

__BEGIN_DECLS
extern struct vm_event_state vm_event_states;
extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
void all_vm_events(unsigned long *ret);
void sum_vm_events(unsigned long *ret);
void vm_events_fold_cpu(int cpu);
// The zone's fragmentation index for a request of the order, in
// thousandths, and the percentage of its free pages outside blocks of at
// least that order.
int fragmentation_index(struct zone *zone, unsigned int order);
unsigned int extfrag_for_order(struct zone *zone, unsigned int order);

// The names /proc/vmstat prints: the zone counters, the node counters, the
// two write-back limits and the events.
#define NR_VMSTAT_ITEMS 115
extern const char *const vmstat_text[NR_VMSTAT_ITEMS];
// The record walks of /proc/vmstat, buddyinfo, pagetypeinfo and zoneinfo.
struct seq_operations;
extern const struct seq_operations vmstat_op;
extern const struct seq_operations fragmentation_op;
extern const struct seq_operations pagetypeinfo_op;
extern const struct seq_operations zoneinfo_op;
// The debugfs files "extfrag/unusable_index" and "extfrag/extfrag_index".
struct file_operations;
extern const struct seq_operations extfrag_sops;
extern const struct seq_operations unusable_sops;
extern const struct file_operations extfrag_fops;
extern const struct file_operations unusable_fops;
__END_DECLS

inline void __count_vm_events(enum vm_event_item item, long delta)
{
	vm_event_states.event[item] += delta;
}

inline void __count_vm_event(enum vm_event_item item)
{
	vm_event_states.event[item]++;
}

// Events are plain words: their updaters mask IRQs around the increment.
inline void count_vm_events(enum vm_event_item item, long delta)
{
	unsigned long flags = arch_local_irq_save();
	vm_event_states.event[item] += delta;
	arch_local_irq_restore(flags);
}

inline void count_vm_event(enum vm_event_item item)
{
	count_vm_events(item, 1);
}

#define __count_zid_vm_events(item, zid, delta) __count_vm_events((enum vm_event_item)(item##_NORMAL + (zid)), delta)

inline void zone_page_state_add(long x, struct zone *zone, enum zone_stat_item item)
{
	atomic_long_add(x, &zone->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

inline void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

inline unsigned long zone_page_state(const struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

inline unsigned long zone_page_state_snapshot(const struct zone *zone, enum zone_stat_item item)
{
	return zone_page_state(zone, item);
}

inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

inline unsigned long node_page_state(struct pglist_data *pgdat, enum node_stat_item item)
{
	long x = atomic_long_read(&pgdat->vm_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

inline unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = atomic_long_read(&vm_node_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

inline void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	zone_page_state_add(delta, zone, item);
}
#define __mod_zone_page_state mod_zone_page_state

inline void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	node_page_state_add(delta, pgdat, item);
}
#define __mod_node_page_state mod_node_page_state

inline void __mod_zone_freepage_state(struct zone *zone, long nr_pages, int)
{
	zone_page_state_add(nr_pages, zone, NR_FREE_PAGES);
}

#define global_page_state global_zone_page_state

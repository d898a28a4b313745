// The zone, node and event counters themselves (updated in place on this
// uniprocessor build), and the fragmentation indices that compaction and
// the extfrag files compute from a zone's free areas.
#include "vmstat_internal.h"

#include <ovrin/bug.h>
#include <ovrin/math64.h>
#include <ovrin/string.h>
#include <ovrin/vmstat.h>

extern "C" {

struct vm_event_state vm_event_states;
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
struct workqueue_struct *mm_percpu_wq;

void all_vm_events(unsigned long *ret)
{
	// One processor: its counters are the totals.
	memcpy(ret, vm_event_states.event, sizeof(vm_event_states.event));
}

void sum_vm_events(unsigned long *ret)
{
	all_vm_events(ret);
}

// A dead processor's events go to the running one; with one processor
// there is never another to take them from.
void vm_events_fold_cpu(int)
{
}

void fill_contig_page_info(struct zone *zone, unsigned int suitable_order, struct contig_page_info *info)
{
	info->free_pages = 0;
	info->free_blocks_total = 0;
	info->free_blocks_suitable = 0;
	for (unsigned int order = 0; order < MAX_ORDER; order++) {
		unsigned long blocks = zone->free_area[order].nr_free;
		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

int __fragmentation_index(unsigned int order, struct contig_page_info *info)
{
	if (WARN_ON_ONCE(order >= MAX_ORDER))
		return 0;
	if (!info->free_blocks_total)
		return 0;
	// The request would succeed: the index means nothing.
	if (info->free_blocks_suitable)
		return -1000;
	u64 requested = 1ULL << order;
	u64 per_block =
		div64_u64(1000ULL + div64_u64(u64(info->free_pages) * 1000ULL, requested), info->free_blocks_total);
	return int(1000 - per_block);
}

int unusable_free_index(unsigned int order, struct contig_page_info *info)
{
	if (!info->free_pages)
		return 1000;
	u64 unusable = info->free_pages - (info->free_blocks_suitable << order);
	return int(div64_u64(unusable * 1000ULL, info->free_pages));
}

int fragmentation_index(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;
	fill_contig_page_info(zone, order, &info);
	return __fragmentation_index(order, &info);
}

unsigned int extfrag_for_order(struct zone *zone, unsigned int order)
{
	struct contig_page_info info;
	fill_contig_page_info(zone, order, &info);
	if (!info.free_pages)
		return 0;
	u64 outside = info.free_pages - (info.free_blocks_suitable << order);
	return unsigned(div64_u64(outside * 100, info.free_pages));
}

} // extern "C"

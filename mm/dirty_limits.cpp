// The dirty limits: how many page-cache pages may be dirty or under
// writeback before writers are throttled, and before background writeback
// starts, from the memory that could hold dirty pages and the vm.dirty_*
// settings (a ratio or a byte count, whichever was set last); and whether
// a node may take more dirty pages.
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace_writeback_dirty.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

#include "internal.h"

extern "C" {
int dirty_background_ratio = 10;
unsigned long dirty_background_bytes;
int vm_dirty_ratio = 20;
unsigned long vm_dirty_bytes;
int vm_highmem_is_dirtyable;
// The smallest vm.dirty_bytes: two pages.
unsigned long dirty_bytes_min = 2 * PAGE_SIZE;
// Centiseconds: the flusher's period, the age that makes data old.
unsigned int dirty_writeback_interval = 5 * 100;
unsigned int dirty_expire_interval = 30 * 100;
int laptop_mode;
int block_dump;
}

namespace {

unsigned long zone_file_pages(struct zone *zone)
{
	return zone_page_state(zone, NR_ZONE_INACTIVE_FILE) + zone_page_state(zone, NR_ZONE_ACTIVE_FILE);
}

// High memory's share of the dirtyable pages (its free pages above the
// high watermark and its file pages).
unsigned long highmem_dirtyable_memory(unsigned long total)
{
	long x = 0;
	struct zone *zone;
	for_each_populated_zone(zone) {
		if (!is_highmem(zone))
			continue;
		long free = long(zone_page_state(zone, NR_FREE_PAGES)) - long(high_wmark_pages(zone));
		x += (free > 0 ? free : 0) + long(zone_file_pages(zone));
	}
	if (x < 0)
		return 0;
	return (unsigned long)x < total ? (unsigned long)x : total;
}

unsigned long node_dirtyable_memory(struct pglist_data *pgdat)
{
	unsigned long nr_pages = 0;
	for (int z = 0; z < MAX_NR_ZONES; z++) {
		struct zone *zone = &pgdat->node_zones[z];
		if (populated_zone(zone))
			nr_pages += zone_page_state(zone, NR_FREE_PAGES);
	}
	nr_pages -= nr_pages < pgdat->totalreserve_pages ? nr_pages : pgdat->totalreserve_pages;
	return nr_pages + node_page_state(pgdat, NR_INACTIVE_FILE) + node_page_state(pgdat, NR_ACTIVE_FILE);
}

unsigned long bytes_to_pages(unsigned long bytes)
{
	return (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
}

} // namespace

extern "C" {

unsigned long global_dirtyable_memory(void)
{
	long free = long(global_zone_page_state(NR_FREE_PAGES)) - long(totalreserve_pages);
	unsigned long x = (free > 0 ? (unsigned long)free : 0) + global_node_page_state(NR_INACTIVE_FILE) +
			  global_node_page_state(NR_ACTIVE_FILE);
	if (!vm_highmem_is_dirtyable)
		x -= highmem_dirtyable_memory(x);
	return x + 1; // never 0
}

void domain_dirty_limits(unsigned long avail, unsigned long *pbackground, unsigned long *pdirty)
{
	unsigned long thresh, bg_thresh;
	// The ratios in 4096ths first, for precision.
	if (vm_dirty_bytes)
		thresh = bytes_to_pages(vm_dirty_bytes);
	else
		thresh = (unsigned long)(u64((unsigned long)vm_dirty_ratio * PAGE_SIZE / 100) * avail / PAGE_SIZE);
	if (dirty_background_bytes)
		bg_thresh = bytes_to_pages(dirty_background_bytes);
	else
		bg_thresh = (unsigned long)(u64((unsigned long)dirty_background_ratio * PAGE_SIZE / 100) * avail /
					    PAGE_SIZE);
	// A real-time writer gets a quarter more, and a thirty-second of the
	// smoothed limit on top.
	if (rt_task(current)) {
		bg_thresh += bg_thresh / 4 + global_wb_domain.dirty_limit / 32;
		thresh += thresh / 4 + global_wb_domain.dirty_limit / 32;
	}
	if (bg_thresh >= thresh)
		bg_thresh = thresh / 2;
	trace_global_dirty_state(bg_thresh, thresh);
	*pbackground = bg_thresh;
	*pdirty = thresh;
}

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	domain_dirty_limits(global_dirtyable_memory(), pbackground, pdirty);
}

bool node_dirty_ok(struct pglist_data *pgdat)
{
	unsigned long node_memory = node_dirtyable_memory(pgdat);
	unsigned long limit;
	if (vm_dirty_bytes)
		limit = (unsigned long)(u64(bytes_to_pages(vm_dirty_bytes)) * node_memory / global_dirtyable_memory());
	else
		limit = (unsigned long)vm_dirty_ratio * node_memory / 100;
	if (rt_task(current))
		limit += limit / 4;
	unsigned long nr_pages = node_page_state(pgdat, NR_FILE_DIRTY) + node_page_state(pgdat, NR_WRITEBACK);
	return nr_pages <= limit;
}

void writeback_set_ratelimit(void)
{
	unsigned long background_thresh, dirty_thresh;
	global_dirty_limits(&background_thresh, &dirty_thresh);
	ratelimit_pages = dirty_thresh / 32;
	if (ratelimit_pages < 16)
		ratelimit_pages = 16;
}

int dirty_background_ratio_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_bytes = 0;
	return ret;
}

int dirty_background_bytes_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_ratio = 0;
	return ret;
}

int dirty_writeback_centisecs_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned int old_interval = dirty_writeback_interval;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	// A new period starts with a flush; 0 stops the periodic flushes.
	if (ret == 0 && write && dirty_writeback_interval && dirty_writeback_interval != old_interval)
		wakeup_flusher_threads(WB_REASON_PERIODIC);
	return ret;
}

int dirty_ratio_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int old_ratio = vm_dirty_ratio;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && vm_dirty_ratio != old_ratio) {
		writeback_set_ratelimit();
		vm_dirty_bytes = 0;
	}
	return ret;
}

int dirty_bytes_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned long old_bytes = vm_dirty_bytes;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write && vm_dirty_bytes != old_bytes) {
		writeback_set_ratelimit();
		vm_dirty_ratio = 0;
	}
	return ret;
}

} // extern "C"

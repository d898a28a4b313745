// The numbers the allocator compares against: each zone's minimum, low and
// high watermarks from min_free_kbytes, the lowmem reserves that keep
// lower zones for requests that cannot go higher, the total reserve, and
// the per-CPU list fraction; with their four vm tunables.
#include "internal.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sysctl.h>

extern "C" {

int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_boost_factor = 15000;
int watermark_scale_factor = 10;
int percpu_pagelist_fraction;
int lowmem_reserve_ratio[MAX_NR_ZONES] = {32, 0, 0};
unsigned long totalreserve_pages;
struct mutex pcp_batch_high_lock;

} // extern "C"

namespace {

unsigned long int_sqrt(unsigned long x)
{
	unsigned long r = 0;
	for (unsigned long bit = 1UL << 30; bit; bit >>= 2) {
		if (x >= r + bit) {
			x -= r + bit;
			r = (r >> 1) + bit;
		} else {
			r >>= 1;
		}
	}
	return r;
}

// x * factor / 10000 without overflowing 32 bits.
unsigned long scale_by_ten_thousandths(unsigned long x, unsigned long factor)
{
	return (x / 10000) * factor + (x % 10000) * factor / 10000;
}

} // namespace

extern "C" {

unsigned long nr_free_zone_pages(int offset)
{
	struct zoneref *z;
	struct zone *zone;
	unsigned long sum = 0;
	struct zonelist *zonelist = contig_page_data.node_zonelists;

	for_each_zone_zonelist(zone, z, zonelist, (enum zone_type)offset) {
		unsigned long size = zone_managed_pages(zone);
		unsigned long high = high_wmark_pages(zone);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages(void)
{
	return nr_free_zone_pages(gfp_zone(GFP_USER));
}

void calculate_totalreserve_pages(void)
{
	struct pglist_data *pgdat;
	unsigned long reserve_pages = 0;

	for_each_online_pgdat(pgdat) {
		pgdat->totalreserve_pages = 0;
		for (int i = 0; i < MAX_NR_ZONES; i++) {
			struct zone *zone = pgdat->node_zones + i;
			long max = 0;
			unsigned long managed = zone_managed_pages(zone);
			for (int j = i; j < MAX_NR_ZONES; j++) {
				if (zone->lowmem_reserve[j] > max)
					max = zone->lowmem_reserve[j];
			}
			max += (long)high_wmark_pages(zone);
			if ((unsigned long)max > managed)
				max = (long)managed;
			pgdat->totalreserve_pages += (unsigned long)max;
			reserve_pages += (unsigned long)max;
		}
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve(void)
{
	struct pglist_data *pgdat;
	for_each_online_pgdat(pgdat) {
		for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
			struct zone *zone = &pgdat->node_zones[i];
			int ratio = lowmem_reserve_ratio[i];
			bool clear = !ratio || !zone_managed_pages(zone);
			unsigned long managed_pages = 0;
			for (int j = i + 1; j < MAX_NR_ZONES; j++) {
				managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
				zone->lowmem_reserve[j] = clear ? 0 : (long)(managed_pages / (unsigned)ratio);
			}
		}
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks(void)
{
	unsigned long pages_min = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	struct zone *zone;

	for_each_zone(zone) {
		if (!is_highmem(zone))
			lowmem_pages += zone_managed_pages(zone);
	}

	for_each_zone(zone) {
		ovrin::spin_lock_irqsave_guard lock(zone->lock);
		unsigned long managed = zone_managed_pages(zone);
		u64 tmp = lowmem_pages ? (u64)pages_min * managed / lowmem_pages : 0;
		if (is_highmem(zone)) {
			// High memory cannot serve the kernel's emergencies: a
			// small minimum only paces reclaim.
			unsigned long min_pages = managed / 1024;
			if (min_pages < 32)
				min_pages = 32;
			if (min_pages > 128)
				min_pages = 128;
			zone->_watermark[WMARK_MIN] = min_pages;
		} else {
			zone->_watermark[WMARK_MIN] = (unsigned long)tmp;
		}
		unsigned long gap = (unsigned long)(tmp >> 2);
		unsigned long scaled = scale_by_ten_thousandths(managed, (unsigned long)watermark_scale_factor);
		if (scaled > gap)
			gap = scaled;
		zone->watermark_boost = 0;
		zone->_watermark[WMARK_LOW] = zone->_watermark[WMARK_MIN] + gap;
		zone->_watermark[WMARK_HIGH] = zone->_watermark[WMARK_MIN] + gap * 2;
	}
	calculate_totalreserve_pages();
}

int init_per_zone_wmark_min(void)
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = (int)int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes) {
		min_free_kbytes = new_min_free_kbytes;
		if (min_free_kbytes < 128)
			min_free_kbytes = 128;
		if (min_free_kbytes > 262144)
			min_free_kbytes = 262144;
	} else {
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
	}
	setup_per_zone_wmarks();
	setup_per_zone_lowmem_reserve();
	return 0;
}
postcore_initcall(init_per_zone_wmark_min);

// The vm sysctl handlers: the value is parsed into the table's variable
// (min_free_kbytes, watermark_scale_factor, lowmem_reserve_ratio,
// percpu_pagelist_fraction), then its effect applied.
int min_free_kbytes_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc || !write)
		return rc;
	user_min_free_kbytes = min_free_kbytes;
	setup_per_zone_wmarks();
	return 0;
}

int watermark_scale_factor_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc || !write)
		return rc;
	setup_per_zone_wmarks();
	return 0;
}

int lowmem_reserve_ratio_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (rc || !write)
		return rc;
	for (int &ratio : lowmem_reserve_ratio)
		if (ratio < 1)
			ratio = 0;
	setup_per_zone_lowmem_reserve();
	return 0;
}

int percpu_pagelist_fraction_sysctl_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp,
					    loff_t *ppos)
{
	ovrin::mutex_guard lock(pcp_batch_high_lock);
	int old = percpu_pagelist_fraction;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!write || ret < 0)
		return ret;
	// Fractions that leave a list more than an eighth of the zone.
	if (percpu_pagelist_fraction && percpu_pagelist_fraction < 8) {
		percpu_pagelist_fraction = old;
		return -EINVAL;
	}
	if (percpu_pagelist_fraction != old) {
		struct zone *zone;
		for_each_populated_zone(zone) {
			if (zone->pageset != &boot_pageset)
				pageset_set_high_and_batch(zone, zone->pageset);
		}
	}
	return 0;
}

} // extern "C"

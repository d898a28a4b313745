// Backing devices: setting up a device and its one writeback context, and
// the device of inodes without real backing, set up at start-up like any
// other.  Registration, the flusher's work and congestion are not here yet
// (stubs/backing_dev.cpp).
#include <ovrin/backing-dev.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

namespace {

// The bandwidth a writeback is taken to have before it measured any: 100
// MiB a second in pages.
constexpr unsigned long INIT_BW = 100UL << (20 - PAGE_SHIFT);

void wb_init(struct bdi_writeback *wb, struct backing_dev_info *bdi)
{
	memset(wb, 0, sizeof(*wb));
	wb->bdi = bdi;
	wb->last_old_flush = jiffies;
	INIT_LIST_HEAD(&wb->b_dirty);
	INIT_LIST_HEAD(&wb->b_io);
	INIT_LIST_HEAD(&wb->b_more_io);
	INIT_LIST_HEAD(&wb->b_dirty_time);
	spin_lock_init(&wb->list_lock);
	wb->bw_time_stamp = jiffies;
	// A device with dirty inodes always counts some bandwidth.
	wb->balanced_dirty_ratelimit = INIT_BW;
	wb->dirty_ratelimit = INIT_BW;
	wb->write_bandwidth = INIT_BW;
	wb->avg_write_bandwidth = INIT_BW;
	wb->dirty_sleep = jiffies;
	fprop_local_init_percpu(&wb->completions, GFP_KERNEL);
}

} // namespace

extern "C" {

// Usable before start-up sets it up: its lists are valid from the start.
constinit struct backing_dev_info noop_backing_dev_info = {
	.wb = {.bdi = &noop_backing_dev_info, BDI_WB_LISTS_INIT(noop_backing_dev_info.wb)},
	.name = "noop",
	.bdi_list = LIST_HEAD_INIT(noop_backing_dev_info.bdi_list),
};

int bdi_init(struct backing_dev_info *bdi)
{
	kref_init(&bdi->refcnt);
	timer_setup(&bdi->laptop_mode_wb_timer, laptop_mode_timer_fn, 0);
	bdi->min_ratio = 0;
	bdi->max_ratio = 100;
	bdi->max_prop_frac = FPROP_FRAC_BASE;
	INIT_LIST_HEAD(&bdi->bdi_list);
	INIT_LIST_HEAD(&bdi->wb_list);
	init_waitqueue_head(&bdi->wb_waitq);
	atomic_long_set(&bdi->tot_write_bandwidth, 0);
	wb_init(&bdi->wb, bdi);
	return 0;
}

int default_bdi_init(void)
{
	return bdi_init(&noop_backing_dev_info);
}

} // extern "C"

subsys_initcall(default_bdi_init);

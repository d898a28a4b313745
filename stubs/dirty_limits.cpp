// Stand-in for write throttling until it is built: no writer is ever
// paused; a written page counts as one completion of its device; with no
// completion shares kept, a device's share of a threshold is that of a
// device doing all the writing (the reserves of the others set aside, its
// own added, its allowance the cap).
#include <ovrin/backing-dev.h>
#include <ovrin/mm.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

#include "dirty_limits.h"

extern "C" {

constinit int bdp_ratelimits;
constinit unsigned stub_dirty_balance_calls;

void balance_dirty_pages_ratelimited(struct address_space *)
{
	stub_dirty_balance_calls++;
}

void __wb_writeout_inc(struct bdi_writeback *wb)
{
	inc_wb_stat(wb, WB_WRITTEN);
}

void page_writeback_init(void) {}

unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh)
{
	struct backing_dev_info *bdi = wb->bdi;
	u64 share = u64(thresh) * (100 - bdi_min_ratio_sum()) / 100 + u64(thresh) * bdi->min_ratio / 100;
	u64 cap = u64(thresh) * bdi->max_ratio / 100;
	return (unsigned long)(share < cap ? share : cap);
}

} // extern "C"

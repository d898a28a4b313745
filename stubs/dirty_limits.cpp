// Stand-in for write throttling until it is built: no writer is ever
// paused; a written page counts as one completion of its device.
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

} // extern "C"

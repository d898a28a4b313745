// Stand-in for dirty limits and write throttling until they are built:
// no writer is ever paused; a written page counts as one completion of its
// device; the limits are the default ratios (20% and 10%) of the memory
// that could hold dirty pages (free above the reserves, plus the file
// pages); every node may take more dirty pages.
#include <ovrin/backing-dev.h>
#include <ovrin/mm.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

#include "../mm/internal.h"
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

bool node_dirty_ok(struct pglist_data *)
{
	return true;
}

void global_dirty_limits(unsigned long *pbackground, unsigned long *pdirty)
{
	long free = long(global_zone_page_state(NR_FREE_PAGES)) - long(totalreserve_pages);
	unsigned long dirtyable = (free > 0 ? (unsigned long)free : 0) +
				  global_node_page_state(NR_INACTIVE_FILE) + global_node_page_state(NR_ACTIVE_FILE);
	*pdirty = dirtyable * 20 / 100;
	*pbackground = dirtyable * 10 / 100;
}

} // extern "C"

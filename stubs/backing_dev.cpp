// Stand-in for the flusher threads until they are built: no flusher runs;
// arming or waking one (also reclaim's wake-up of all of them) is only
// counted.
#include <ovrin/backing-dev.h>
#include <ovrin/writeback.h>

#include "backing_dev.h"

extern "C" {

constinit struct stub_bdi_record stub_bdi = {};

void wb_wakeup_delayed(struct bdi_writeback *wb)
{
	if (wb->state & (1UL << WB_registered))
		stub_bdi.delayed_wakeups++;
}

void wb_wakeup(struct bdi_writeback *wb)
{
	if (wb->state & (1UL << WB_registered))
		stub_bdi.wakeups++;
}

void wakeup_flusher_threads(enum wb_reason)
{
	stub_bdi.flusher_wakeups++;
}

} // extern "C"

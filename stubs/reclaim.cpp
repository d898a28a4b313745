// Stand-in for page reclaim and the OOM killer until they are built:
// nothing is reclaimed, the reclaim thread does not exist, and the OOM
// killer finds no victim.  Counters let tests see which steps the page
// allocator took.
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/mmzone.h>
#include <ovrin/vmstat.h>

#include "../mm/internal.h"
#include "reclaim.h"

struct oom_control;

extern "C" {

unsigned long stub_reclaim_calls[5];

namespace {
bool oom_locked;
}

void wakeup_kswapd(struct zone *, gfp_t, int, enum zone_type)
{
	stub_reclaim_calls[STUB_KSWAPD]++;
}

unsigned long try_to_free_pages(struct zonelist *, int, gfp_t, nodemask_t *)
{
	stub_reclaim_calls[STUB_DIRECT_RECLAIM]++;
	return 0;
}

// No LRU pages: the free pages stand in for them.
unsigned long zone_reclaimable_pages(struct zone *zone)
{
	return zone_page_state(zone, NR_FREE_PAGES);
}

bool node_dirty_ok(struct pglist_data *)
{
	return true;
}

bool out_of_memory(struct oom_control *)
{
	stub_reclaim_calls[STUB_OOM]++;
	return false;
}

bool oom_trylock(void)
{
	if (oom_locked)
		return false;
	oom_locked = true;
	return true;
}

void oom_unlock(void)
{
	oom_locked = false;
}

long congestion_wait(int, long timeout)
{
	stub_reclaim_calls[STUB_CONGESTION]++;
	return timeout;
}

} // extern "C"

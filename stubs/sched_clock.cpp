// Stand-in for the scheduler clock until the time subsystem is built: no
// clock source is running yet, so the clock only moves when a test moves it
// (stub_sched_clock_ns); in the kernel every reading is 0 ns since boot.
#include <ovrin/sched_clock.h>

#include "sched_clock.h"

extern "C" {
constinit u64 stub_sched_clock_ns;

u64 sched_clock(void)
{
	return stub_sched_clock_ns;
}

u64 local_clock(void)
{
	return sched_clock();
}

void generic_sched_clock_init(void) {}
}

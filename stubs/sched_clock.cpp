// Stand-in for the scheduler clock until the time subsystem is built: no
// clock source is running yet, so every reading is 0 ns since boot.
#include <ovrin/sched_clock.h>

extern "C" u64 sched_clock(void)
{
	return 0;
}

extern "C" u64 local_clock(void)
{
	return sched_clock();
}

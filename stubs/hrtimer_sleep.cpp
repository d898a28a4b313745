// Stand-in for the sleeps on high-resolution timers until they are built:
// the caller waits out the time in a delay loop instead of sleeping.
#include <asm/delay.h>
#include <ovrin/hrtimer.h>
#include <ovrin/sched.h>
#include <ovrin/timekeeping.h>

extern "C" int schedule_hrtimeout_range(ktime_t *expires, u64, enum hrtimer_mode mode)
{
	ktime_t left = *expires;
	if (!(mode & HRTIMER_MODE_REL))
		left -= ktime_get();
	for (; left > 0; left -= NSEC_PER_MSEC)
		udelay(left >= NSEC_PER_MSEC ? 1000 : unsigned(left / NSEC_PER_USEC) + 1);
	__set_current_state(TASK_RUNNING);
	return 0;
}

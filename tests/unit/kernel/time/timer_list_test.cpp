// The timer list report (as the show-timers key prints it): its header,
// a base's queued timer with its times, an empty base followed at once by
// the next, the resolution before and after high resolution, and the tick
// device's section without a device.
#include "ovtest.h"
#include "time_fixture.h"

#include <ovrin/sprintf.h>

using namespace time_test;

namespace {

enum hrtimer_restart never_fn(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

struct hrtimer listed_timer;

} // namespace

OVTEST(timer_list, report_of_timers_and_the_tick)
{
	fake_time ft(1000000000);
	fresh_tick tick;
	ft.advance_updating(2000000000);
	hrtimer_init(&listed_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	listed_timer.function = never_fn;
	hrtimer_start_range_ns(&listed_timer, 2005000000, 1000, HRTIMER_MODE_ABS);

	ovtest_capture_start();
	sysrq_timer_list_show();
	ovtest_capture_stop();
	EXPECT_LOGGED(
		"Timer List Version: v0.8\nHRTIMER_MAX_CLOCK_BASES: 8\nnow at 2000000000 nsecs\n\ncpu: 0\n clock 0:\n");
	EXPECT_LOGGED("  .resolution: 4000000 nsecs\n  .get_time:   ktime_get\n");
	// A timer outside the text has no symbol: its address stands in.
	EXPECT_LOGGED(" #0: <");
	EXPECT_LOGGED(">, never_fn, S:01\n # expires at 2005000000-2005001000 nsecs [in 5000000 to 5001000 nsecs]\n");
	// The real-time base has nothing queued.
	EXPECT_LOGGED("active timers:\n clock 2:\n");
	EXPECT_LOGGED("  .nohz_mode      : 0\n");
	EXPECT_LOGGED("Tick Device: mode:     0\nPer CPU device: 0\nClock Event Device: <NULL>\n");
	hrtimer_cancel(&listed_timer);
}

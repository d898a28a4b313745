// Inside the scheduler clock: its conversion data and refresh timer, for
// the tests that register counters and put the clock back afterwards.
#pragma once

#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/sched_clock.h>
#include <ovrin/seqlock.h>

struct clock_data {
	seqcount_latch_t seq;
	// Copy 0 in normal use, copy 1 while copy 0 is rewritten.
	struct clock_read_data read_data[2];
	// Refresh period: half the time until the counter wraps.
	ktime_t wrap_kt;
	// Hz of the registered counter, 0 before any.
	unsigned long rate;
	u64 (*actual_read_sched_clock)(void);
};

__BEGIN_DECLS
extern struct clock_data cd;
// Refreshes the epoch before the counter wraps, once the clock started.
extern struct hrtimer sched_clock_timer;
// The fallback counter: ticks since boot.
u64 jiffy_sched_clock_read(void);
__END_DECLS

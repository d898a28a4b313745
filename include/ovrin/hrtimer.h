// High-resolution timers: what sleepers with a nanosecond expiry use.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/types.h>

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,
};

__BEGIN_DECLS
// Sleeps in the state the caller set until the expiry (plus up to delta
// nanoseconds of slack) or a wake-up; NULL sleeps until woken.  0 when the
// time ran out, -EINTR when woken earlier.
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, enum hrtimer_mode mode);
__END_DECLS

// High-resolution timers: a callback at a nanosecond time of a clock.
//
// Only the record and the calls the scheduler arms its timers with; the
// timer core that expires them is not built yet (the stand-in records the
// expiry and never fires).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef s64 ktime_t;

enum hrtimer_restart {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

// Clocks and modes as the callers pass them.
#define CLOCK_MONOTONIC 1
#define HRTIMER_MODE_ABS 0x00
#define HRTIMER_MODE_REL 0x01
#define HRTIMER_MODE_PINNED 0x02
#define HRTIMER_MODE_HARD 0x08
#define HRTIMER_MODE_ABS_HARD (HRTIMER_MODE_ABS | HRTIMER_MODE_HARD)
#define HRTIMER_MODE_REL_HARD (HRTIMER_MODE_REL | HRTIMER_MODE_HARD)
#define HRTIMER_MODE_ABS_PINNED_HARD (HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED | HRTIMER_MODE_HARD)
#define HRTIMER_MODE_REL_PINNED_HARD (HRTIMER_MODE_REL | HRTIMER_MODE_PINNED | HRTIMER_MODE_HARD)

struct hrtimer {
	ktime_t expires;
	enum hrtimer_restart (*function)(struct hrtimer *timer);
	int clock;
	unsigned int mode;
	// Queued to fire.
	bool active;
};

__BEGIN_DECLS
void hrtimer_init(struct hrtimer *timer, int clock, unsigned int mode);
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns, unsigned int mode);
// True while queued or running.
bool hrtimer_active(const struct hrtimer *timer);
// Cancels and waits for a running callback; whether it was active.
int hrtimer_cancel(struct hrtimer *timer);
// 1 when a queued timer was removed, 0 when it was not active, -1 while its
// callback runs.
int hrtimer_try_to_cancel(struct hrtimer *timer);
// Sleeps in the state the caller set until the expiry (plus up to delta
// nanoseconds of slack) or a wake-up; NULL sleeps until woken.  0 when the
// time ran out, -EINTR when woken earlier.
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, unsigned int mode);
__END_DECLS

static inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, unsigned int mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}

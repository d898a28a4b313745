// Alarm timers: timers on the real-time or boot-time clock.  Without a
// wake-capable clock they run on plain high-resolution timers of those
// clocks (no wake from suspend).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>

enum alarmtimer_type {
	ALARM_REALTIME,
	ALARM_BOOTTIME,
	ALARM_NUMTYPE,
};

enum alarmtimer_restart {
	ALARMTIMER_NORESTART,
	ALARMTIMER_RESTART,
};

struct alarm {
	struct hrtimer timer;
	// Runs in hard-interrupt context with the expiry time of its clock.
	enum alarmtimer_restart (*function)(struct alarm *, ktime_t now);
	enum alarmtimer_type type;
};

__BEGIN_DECLS
void alarm_init(struct alarm *alarm, enum alarmtimer_type type,
		enum alarmtimer_restart (*function)(struct alarm *, ktime_t));
// Starts at an absolute time of the alarm's clock, or relative to now.
void alarm_start(struct alarm *alarm, ktime_t start);
void alarm_start_relative(struct alarm *alarm, ktime_t start);
// Queues it again at the expiry it holds.
void alarm_restart(struct alarm *alarm);
// 0 (was not active), 1 (cancelled) or -1 (its callback runs).
int alarm_try_to_cancel(struct alarm *alarm);
// Cancels, waiting for a running callback: whether it was active.
int alarm_cancel(struct alarm *alarm);
// Moves the expiry past now by whole intervals: their number.
u64 alarm_forward(struct alarm *alarm, ktime_t now, ktime_t interval);
u64 alarm_forward_now(struct alarm *alarm, ktime_t interval);
// The time left until it expires (negative once past).
ktime_t alarm_expires_remaining(const struct alarm *alarm);
// The alarm's clock now.
ktime_t alarm_get_time(const struct alarm *alarm);
__END_DECLS

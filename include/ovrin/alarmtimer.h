// Alarm timers: timers on the real-time or boot-time clock that are meant
// to wake the system from suspend through the RTC bound to them.  At run
// time they are high-resolution timers of those clocks; without a bound
// RTC the alarm clock ids refuse timers and sleeps.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/timerqueue.h>

enum alarmtimer_type {
	ALARM_REALTIME,
	ALARM_BOOTTIME,
	ALARM_NUMTYPE,
	// Only label the record of a sleep cut short by freezing.
	ALARM_REALTIME_FREEZER,
	ALARM_BOOTTIME_FREEZER,
};

enum alarmtimer_restart {
	ALARMTIMER_NORESTART,
	ALARMTIMER_RESTART,
};

#define ALARMTIMER_STATE_INACTIVE 0x00
#define ALARMTIMER_STATE_ENQUEUED 0x01

struct alarm {
	// Its place in its base's queue; expires is the absolute expiry.
	struct timerqueue_node node;
	struct hrtimer timer;
	// Runs from the timer interrupt, without the base lock, with the
	// base's time; may move node.expires and ask for a restart.
	enum alarmtimer_restart (*function)(struct alarm *, ktime_t now);
	enum alarmtimer_type type;
	int state;
	// A sleeping task, cleared when the alarm fires.
	void *data;
};

struct rtc_device;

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
// The RTC that wakes the system for alarms, or none.
struct rtc_device *alarmtimer_get_rtcdev(void);
// Programs the bound RTC for the soonest alarm before the system sleeps
// (-EBUSY when one is less than 2 s away), and lets it go after.
struct device;
int alarmtimer_suspend(struct device *dev);
int alarmtimer_resume(struct device *dev);
// Binds the alarms to the RTC class and registers their driver.
int alarmtimer_init(void);
__END_DECLS

// Real-time clocks: broken-down calendar time, the RTC device record and
// its alarm timers, as the time core uses them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/ktime.h>
#include <ovrin/time64.h>
#include <ovrin/timerqueue.h>
#include <ovrin/types.h>

typedef s64 time64_t;

struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;  // 0 = January
	int tm_year; // years since 1900
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

// An alarm as a driver programs it.
struct rtc_wkalrm {
	unsigned char enabled;
	unsigned char pending;
	struct rtc_time time;
};

struct rtc_class_ops {
	int (*read_time)(struct device *dev, struct rtc_time *tm);
	int (*set_time)(struct device *dev, struct rtc_time *tm);
	int (*set_alarm)(struct device *dev, struct rtc_wkalrm *alrm);
};

struct rtc_device {
	struct device dev;
	struct module *owner;
	const struct rtc_class_ops *ops;
};

static inline struct rtc_device *to_rtc_device(struct device *dev)
{
	return container_of(dev, struct rtc_device, dev);
}

// A timer on an RTC's alarm; func (may be null) runs when it fires.
struct rtc_timer {
	struct timerqueue_node node;
	ktime_t period;
	void (*func)(struct rtc_device *rtc);
	struct rtc_device *rtc;
	int enabled;
};

__BEGIN_DECLS
// The "rtc" class every RTC device belongs to.
extern struct class_ *rtc_class;

// Writes the synchronised system time now into the RTC chosen for it: 0,
// -ENODEV when there is none, or another error (try again soon).
// *target_nsec: the offset into the second at which the RTC wants its
// next write.
int rtc_set_ntp_time(struct timespec64 now, unsigned long *target_nsec);

int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm);
ktime_t rtc_tm_to_ktime(struct rtc_time tm);
void rtc_timer_init(struct rtc_timer *timer, void (*f)(struct rtc_device *r), struct rtc_device *rtc);
// Arms the timer at an RTC time (period 0: once): 0 or the driver's error.
int rtc_timer_start(struct rtc_device *rtc, struct rtc_timer *timer, ktime_t expires, ktime_t period);
void rtc_timer_cancel(struct rtc_device *rtc, struct rtc_timer *timer);
__END_DECLS

// Stand-in for the real-time clock class until it is built: the "rtc"
// class exists so that devices and interfaces can join it, but no driver
// registers an RTC, so the synchronised clock has nowhere to be copied.
// An RTC device's time and alarm go straight to its driver's operations.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/rtc.h>
#include <ovrin/time.h>

extern "C" {

struct class_ *rtc_class;

int rtc_set_ntp_time(struct timespec64, unsigned long *)
{
	return -ENODEV;
}

int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm)
{
	if (!rtc->ops || !rtc->ops->read_time)
		return -EINVAL;
	return rtc->ops->read_time(rtc->dev.parent, tm);
}

ktime_t rtc_tm_to_ktime(struct rtc_time tm)
{
	time64_t secs = mktime64(unsigned(tm.tm_year) + 1900, unsigned(tm.tm_mon) + 1, unsigned(tm.tm_mday),
				 unsigned(tm.tm_hour), unsigned(tm.tm_min), unsigned(tm.tm_sec));
	return ktime_set(secs, 0);
}

void rtc_timer_init(struct rtc_timer *timer, void (*f)(struct rtc_device *r), struct rtc_device *rtc)
{
	timerqueue_init(&timer->node);
	timer->enabled = 0;
	timer->func = f;
	timer->rtc = rtc;
}

int rtc_timer_start(struct rtc_device *rtc, struct rtc_timer *timer, ktime_t expires, ktime_t period)
{
	if (!rtc->ops || !rtc->ops->set_alarm)
		return -EINVAL;
	struct tm tm;
	time64_to_tm(expires / NSEC_PER_SEC, 0, &tm);
	struct rtc_wkalrm alarm = {};
	alarm.enabled = 1;
	alarm.time = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon, int(tm.tm_year), tm.tm_wday, tm.tm_yday, 0};
	int err = rtc->ops->set_alarm(rtc->dev.parent, &alarm);
	if (err)
		return err;
	timer->node.expires = expires;
	timer->period = period;
	timer->enabled = 1;
	return 0;
}

void rtc_timer_cancel(struct rtc_device *, struct rtc_timer *timer)
{
	timer->enabled = 0;
}

static int __init rtc_init(void)
{
	rtc_class = class_create(nullptr, "rtc");
	if (IS_ERR(rtc_class)) {
		int err = int(PTR_ERR(rtc_class));
		rtc_class = nullptr;
		return err;
	}
	return 0;
}
subsys_initcall(rtc_init);

} // extern "C"

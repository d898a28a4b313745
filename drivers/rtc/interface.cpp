// The programming interface of an RTC class device: the time with range
// checks and the range offset, the alarm, and the queue of software timers
// (the alarm of the alarm interfaces, the once-a-second update timer and
// kernel timers) that shares the chip's one hardware alarm.  Periodic
// events come from a high-resolution timer.  Every event ends in the event
// word the character device hands out.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fcntl.h>
#include <ovrin/printk.h>
#include <ovrin/rtc.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/trace_rtc.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

namespace {

bool range_known(const struct rtc_device *rtc)
{
	return rtc->range_min != time64_t(rtc->range_max);
}

int rtc_valid_range(struct rtc_device *rtc, struct rtc_time *tm)
{
	if (!range_known(rtc))
		return 0;
	time64_t time = rtc_tm_to_time64(tm);
	time64_t range_min = rtc->set_start_time ? rtc->start_secs : rtc->range_min;
	timeu64_t range_max = rtc->set_start_time
				      ? timeu64_t(rtc->start_secs) + (rtc->range_max - timeu64_t(rtc->range_min))
				      : rtc->range_max;
	if (time < range_min || timeu64_t(time) > range_max)
		return -ERANGE;
	return 0;
}

// Hardware time to system time.
void rtc_add_offset(struct rtc_device *rtc, struct rtc_time *tm)
{
	if (!rtc->offset_secs)
		return;
	time64_t secs = rtc_tm_to_time64(tm);
	// Times in the overlap of both ranges stay as they are.
	if ((rtc->start_secs > rtc->range_min && secs >= rtc->start_secs) ||
	    (rtc->start_secs < rtc->range_min &&
	     timeu64_t(secs) <= timeu64_t(rtc->start_secs) + rtc->range_max - timeu64_t(rtc->range_min)))
		return;
	rtc_time64_to_tm(secs + rtc->offset_secs, tm);
}

// System time to hardware time.
void rtc_subtract_offset(struct rtc_device *rtc, struct rtc_time *tm)
{
	if (!rtc->offset_secs)
		return;
	time64_t secs = rtc_tm_to_time64(tm);
	if (secs >= rtc->range_min && timeu64_t(secs) <= rtc->range_max)
		return;
	rtc_time64_to_tm(secs - rtc->offset_secs, tm);
}

int read_time_locked(struct rtc_device *rtc, struct rtc_time *tm)
{
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->read_time)
		return -EINVAL;
	memset(tm, 0, sizeof(*tm));
	int err = rtc->ops->read_time(rtc->dev.parent, tm);
	if (err < 0) {
		dev_dbg(&rtc->dev, "read_time: fail to read: %d\n", err);
		return err;
	}
	rtc_add_offset(rtc, tm);
	err = rtc_valid_tm(tm);
	if (err < 0)
		dev_dbg(&rtc->dev, "read_time: rtc_time isn't valid\n");
	return err;
}

// Programs the hardware alarm; -ETIME when the time has already come.
int set_alarm_locked(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	int err = rtc_valid_tm(&alarm->time);
	if (err)
		return err;
	time64_t scheduled = rtc_tm_to_time64(&alarm->time);
	struct rtc_time tm;
	err = read_time_locked(rtc, &tm);
	if (err)
		return err;
	if (scheduled <= rtc_tm_to_time64(&tm))
		return -ETIME;
	rtc_subtract_offset(rtc, &alarm->time);
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->set_alarm)
		return -EINVAL;
	err = rtc->ops->set_alarm(rtc->dev.parent, alarm);
	if (trace_rtc_set_alarm_enabled())
		__traceiter_rtc_set_alarm(rtc_tm_to_time64(&alarm->time), err);
	return err;
}

int program_alarm(struct rtc_device *rtc, ktime_t expires)
{
	struct rtc_wkalrm alarm = {};
	alarm.time = rtc_ktime_to_tm(expires);
	alarm.enabled = 1;
	return set_alarm_locked(rtc, &alarm);
}

void disable_hw_alarm(struct rtc_device *rtc)
{
	if (rtc->ops && rtc->ops->alarm_irq_enable) {
		rtc->ops->alarm_irq_enable(rtc->dev.parent, 0);
		trace_rtc_alarm_irq_enable(0, 0);
	}
}

int timer_enqueue(struct rtc_device *rtc, struct rtc_timer *timer)
{
	struct timerqueue_node *next = timerqueue_getnext(&rtc->timerqueue);
	struct rtc_time tm;
	int err = read_time_locked(rtc, &tm);
	if (err)
		return err;
	timer->enabled = 1;
	ktime_t now = rtc_tm_to_ktime(tm);
	while (next && next->expires < now)
		next = timerqueue_iterate_next(next);
	timerqueue_add(&rtc->timerqueue, &timer->node);
	trace_rtc_timer_enqueue(timer);
	if (!next || timer->node.expires < next->expires) {
		err = program_alarm(rtc, timer->node.expires);
		if (err == -ETIME) {
			queue_work(system_wq, &rtc->irqwork);
		} else if (err) {
			timerqueue_del(&rtc->timerqueue, &timer->node);
			trace_rtc_timer_dequeue(timer);
			timer->enabled = 0;
			return err;
		}
	}
	return 0;
}

void timer_remove(struct rtc_device *rtc, struct rtc_timer *timer)
{
	struct timerqueue_node *next = timerqueue_getnext(&rtc->timerqueue);
	timerqueue_del(&rtc->timerqueue, &timer->node);
	trace_rtc_timer_dequeue(timer);
	timer->enabled = 0;
	if (next != &timer->node)
		return;
	next = timerqueue_getnext(&rtc->timerqueue);
	if (!next) {
		disable_hw_alarm(rtc);
		return;
	}
	if (program_alarm(rtc, next->expires) == -ETIME)
		queue_work(system_wq, &rtc->irqwork);
}

ktime_t pie_period(const struct rtc_device *rtc)
{
	return NSEC_PER_SEC / rtc->irq_freq;
}

void pie_restart(struct rtc_device *rtc, bool on)
{
	while (hrtimer_try_to_cancel(&rtc->pie_timer) < 0)
		barrier();
	if (on)
		hrtimer_start(&rtc->pie_timer, pie_period(rtc), HRTIMER_MODE_REL);
}

} // namespace

extern "C" {

int rtc_read_time(struct rtc_device *rtc, struct rtc_time *tm)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	err = read_time_locked(rtc, tm);
	mutex_unlock(&rtc->ops_lock);
	if (trace_rtc_read_time_enabled())
		__traceiter_rtc_read_time(rtc_tm_to_time64(tm), err);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_read_time);

int rtc_set_time(struct rtc_device *rtc, struct rtc_time *tm)
{
	int err = rtc_valid_tm(tm);
	if (err)
		return err;
	err = rtc_valid_range(rtc, tm);
	if (err)
		return err;
	rtc_subtract_offset(rtc, tm);
	bool uie = rtc->uie_rtctimer.enabled;
	if (uie) {
		err = rtc_update_irq_enable(rtc, 0);
		if (err)
			return err;
	}
	err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops)
		err = -ENODEV;
	else if (!rtc->ops->set_time)
		err = -EINVAL;
	else
		err = rtc->ops->set_time(rtc->dev.parent, tm);
	mutex_unlock(&rtc->ops_lock);
	// A timer may have expired by the jump.
	queue_work(system_wq, &rtc->irqwork);
	if (uie) {
		int uerr = rtc_update_irq_enable(rtc, 1);
		if (uerr)
			return uerr;
	}
	if (trace_rtc_set_time_enabled())
		__traceiter_rtc_set_time(rtc_tm_to_time64(tm), err);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_set_time);

int rtc_read_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops) {
		err = -ENODEV;
	} else if (!rtc->ops->read_alarm) {
		err = -EINVAL;
	} else {
		memset(alarm, 0, sizeof(*alarm));
		alarm->enabled = (unsigned char)rtc->aie_timer.enabled;
		alarm->time = rtc_ktime_to_tm(rtc->aie_timer.node.expires);
	}
	mutex_unlock(&rtc->ops_lock);
	if (trace_rtc_read_alarm_enabled())
		__traceiter_rtc_read_alarm(rtc_tm_to_time64(&alarm->time), err);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_read_alarm);

namespace {

int read_hw_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (!rtc->ops) {
		err = -ENODEV;
	} else if (!rtc->ops->read_alarm) {
		err = -EINVAL;
	} else {
		alarm->enabled = 0;
		alarm->pending = 0;
		alarm->time = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
		err = rtc->ops->read_alarm(rtc->dev.parent, alarm);
	}
	mutex_unlock(&rtc->ops_lock);
	if (trace_rtc_read_alarm_enabled())
		__traceiter_rtc_read_alarm(rtc_tm_to_time64(&alarm->time), err);
	return err;
}

} // namespace

int __rtc_read_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	struct rtc_time before, now;
	int err = rtc_read_time(rtc, &before);
	if (err < 0)
		return err;
	enum { NONE, DAY, MONTH, YEAR } missing = NONE;
	for (;;) {
		err = read_hw_alarm(rtc, alarm);
		if (err)
			return err;
		if (rtc_valid_tm(&alarm->time) == 0) {
			rtc_add_offset(rtc, &alarm->time);
			return 0;
		}
		err = rtc_read_time(rtc, &now);
		if (err < 0)
			return err;
		if (before.tm_min == now.tm_min && before.tm_hour == now.tm_hour && before.tm_mon == now.tm_mon &&
		    before.tm_year == now.tm_year)
			break;
		before = now;
	}
	struct rtc_time &t = alarm->time;
	if (t.tm_sec == -1)
		t.tm_sec = now.tm_sec;
	if (t.tm_min == -1)
		t.tm_min = now.tm_min;
	if (t.tm_hour == -1)
		t.tm_hour = now.tm_hour;
	if (t.tm_mday < 1 || t.tm_mday > 31) {
		t.tm_mday = now.tm_mday;
		missing = DAY;
	}
	if (unsigned(t.tm_mon) > 11) {
		t.tm_mon = now.tm_mon;
		if (missing == NONE)
			missing = MONTH;
	}
	if (t.tm_year == -1) {
		t.tm_year = now.tm_year;
		if (missing == NONE)
			missing = YEAR;
	}
	// A February 29th without its year waits for the next leap year
	// below; any other completed time must be valid as it stands.
	err = rtc_valid_tm(&t);
	if (err && !(missing == YEAR && t.tm_mon == 1 && t.tm_mday == 29))
		goto invalid;
	if (!err && rtc_tm_to_time64(&now) < rtc_tm_to_time64(&t)) {
		rtc_add_offset(rtc, &t);
		return 0;
	}
	if (missing != NONE)
		dev_dbg(&rtc->dev, "alarm rollover: %s\n",
			missing == DAY	   ? "day"
			: missing == MONTH ? "month"
					   : "year");
	switch (missing) {
	case DAY:
		rtc_time64_to_tm(rtc_tm_to_time64(&t) + 24 * 60 * 60, &t);
		break;
	case MONTH:
		do {
			if (t.tm_mon < 11) {
				t.tm_mon++;
			} else {
				t.tm_mon = 0;
				t.tm_year++;
			}
		} while (t.tm_mday > rtc_month_days(unsigned(t.tm_mon), unsigned(t.tm_year) + 1900));
		break;
	case YEAR:
		do {
			t.tm_year++;
		} while (!is_leap_year(unsigned(t.tm_year) + 1900) && rtc_valid_tm(&t) != 0);
		break;
	case NONE:
		dev_warn(&rtc->dev, "alarm rollover not handled\n");
		break;
	}
	err = rtc_valid_tm(&t);
	if (err)
		goto invalid;
	rtc_add_offset(rtc, &t);
	return 0;
invalid:
	dev_warn(&rtc->dev, "invalid alarm value: %ptR\n", &t);
	return err;
}

int rtc_set_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->set_alarm)
		return -EINVAL;
	int err = rtc_valid_tm(&alarm->time);
	if (err)
		return err;
	err = rtc_valid_range(rtc, &alarm->time);
	if (err)
		return err;
	err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (rtc->aie_timer.enabled)
		timer_remove(rtc, &rtc->aie_timer);
	rtc->aie_timer.node.expires = rtc_tm_to_ktime(alarm->time);
	rtc->aie_timer.period = 0;
	if (alarm->enabled)
		err = timer_enqueue(rtc, &rtc->aie_timer);
	mutex_unlock(&rtc->ops_lock);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_set_alarm);

int rtc_initialize_alarm(struct rtc_device *rtc, struct rtc_wkalrm *alarm)
{
	int err = rtc_valid_tm(&alarm->time);
	if (err)
		return err;
	struct rtc_time now;
	err = rtc_read_time(rtc, &now);
	if (err)
		return err;
	err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	rtc->aie_timer.node.expires = rtc_tm_to_ktime(alarm->time);
	rtc->aie_timer.period = 0;
	if (alarm->enabled && rtc_tm_to_ktime(now) < rtc->aie_timer.node.expires) {
		rtc->aie_timer.enabled = 1;
		timerqueue_add(&rtc->timerqueue, &rtc->aie_timer.node);
		trace_rtc_timer_enqueue(&rtc->aie_timer);
	}
	mutex_unlock(&rtc->ops_lock);
	return 0;
}
EXPORT_SYMBOL_GPL(rtc_initialize_alarm);

int rtc_alarm_irq_enable(struct rtc_device *rtc, unsigned int enabled)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (unsigned(rtc->aie_timer.enabled) != enabled) {
		if (enabled)
			err = timer_enqueue(rtc, &rtc->aie_timer);
		else
			timer_remove(rtc, &rtc->aie_timer);
	}
	if (!err) {
		if (!rtc->ops)
			err = -ENODEV;
		else if (!rtc->ops->alarm_irq_enable)
			err = -EINVAL;
		else
			err = rtc->ops->alarm_irq_enable(rtc->dev.parent, enabled);
	}
	mutex_unlock(&rtc->ops_lock);
	trace_rtc_alarm_irq_enable(enabled, err);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_alarm_irq_enable);

int rtc_update_irq_enable(struct rtc_device *rtc, unsigned int enabled)
{
	int err = mutex_lock_interruptible(&rtc->ops_lock);
	if (err)
		return err;
	if (unsigned(rtc->uie_rtctimer.enabled) == enabled) {
		// Nothing to change.
	} else if (rtc->uie_unsupported) {
		err = -EINVAL;
	} else if (enabled) {
		struct rtc_time tm;
		err = read_time_locked(rtc, &tm);
		if (!err) {
			rtc->uie_rtctimer.node.expires = rtc_tm_to_ktime(tm) + NSEC_PER_SEC;
			rtc->uie_rtctimer.period = NSEC_PER_SEC;
			err = timer_enqueue(rtc, &rtc->uie_rtctimer);
		}
	} else {
		timer_remove(rtc, &rtc->uie_rtctimer);
	}
	mutex_unlock(&rtc->ops_lock);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_update_irq_enable);

int rtc_irq_set_state(struct rtc_device *rtc, int enabled)
{
	pie_restart(rtc, enabled);
	rtc->pie_enabled = enabled;
	trace_rtc_irq_set_state(enabled, 0);
	return 0;
}
EXPORT_SYMBOL_GPL(rtc_irq_set_state);

int rtc_irq_set_freq(struct rtc_device *rtc, int freq)
{
	if (freq <= 0 || freq > 8192)
		return -EINVAL;
	rtc->irq_freq = freq;
	if (rtc->pie_enabled)
		pie_restart(rtc, true);
	trace_rtc_irq_set_freq(freq, 0);
	return 0;
}
EXPORT_SYMBOL_GPL(rtc_irq_set_freq);

void rtc_handle_legacy_irq(struct rtc_device *rtc, int num, int mode)
{
	{
		ovrin::spin_lock_irqsave_guard g(rtc->irq_lock);
		rtc->irq_data = (rtc->irq_data + (unsigned long)(num << 8)) | (RTC_EVENT_ANY | unsigned(mode));
	}
	wake_up_interruptible(&rtc->irq_queue);
	kill_fasync(&rtc->async_queue, SIGIO, POLL_IN);
}

void rtc_aie_update_irq(struct rtc_device *rtc)
{
	rtc_handle_legacy_irq(rtc, 1, RTC_EVENT_ALARM);
}

void rtc_uie_update_irq(struct rtc_device *rtc)
{
	rtc_handle_legacy_irq(rtc, 1, RTC_EVENT_UPDATE);
}

enum hrtimer_restart rtc_pie_update_irq(struct hrtimer *timer)
{
	struct rtc_device *rtc = container_of(timer, struct rtc_device, pie_timer);
	u64 count = hrtimer_forward_now(timer, pie_period(rtc));
	rtc_handle_legacy_irq(rtc, int(count), RTC_EVENT_PERIODIC);
	return HRTIMER_RESTART;
}

void rtc_update_irq(struct rtc_device *rtc, unsigned long, unsigned long)
{
	if (IS_ERR_OR_NULL(rtc))
		return;
	queue_work(system_wq, &rtc->irqwork);
}
EXPORT_SYMBOL_GPL(rtc_update_irq);

void rtc_timer_do_work(struct work_struct *work)
{
	struct rtc_device *rtc = container_of(work, struct rtc_device, irqwork);
	mutex_lock(&rtc->ops_lock);
again:
	struct rtc_time tm;
	if (read_time_locked(rtc, &tm)) {
		mutex_unlock(&rtc->ops_lock);
		return;
	}
	ktime_t now = rtc_tm_to_ktime(tm);
	struct timerqueue_node *next;
	while ((next = timerqueue_getnext(&rtc->timerqueue))) {
		if (next->expires > now)
			break;
		struct rtc_timer *timer = container_of(next, struct rtc_timer, node);
		timerqueue_del(&rtc->timerqueue, &timer->node);
		trace_rtc_timer_dequeue(timer);
		timer->enabled = 0;
		if (timer->func)
			timer->func(timer->rtc);
		trace_rtc_timer_fired(timer);
		if (timer->period) {
			timer->node.expires += timer->period;
			timer->enabled = 1;
			timerqueue_add(&rtc->timerqueue, &timer->node);
			trace_rtc_timer_enqueue(timer);
		}
	}
	if (next) {
		int err = 0;
		for (int tries = 0; tries < 4; tries++) {
			err = program_alarm(rtc, next->expires);
			if (err == -ETIME)
				goto again;
			if (!err)
				break;
		}
		if (err) {
			struct rtc_timer *timer = container_of(next, struct rtc_timer, node);
			timerqueue_del(&rtc->timerqueue, &timer->node);
			trace_rtc_timer_dequeue(timer);
			timer->enabled = 0;
			dev_err(&rtc->dev, "__rtc_set_alarm: err=%d\n", err);
			goto again;
		}
	} else {
		disable_hw_alarm(rtc);
	}
	mutex_unlock(&rtc->ops_lock);
}

int rtc_read_offset(struct rtc_device *rtc, long *offset)
{
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->read_offset)
		return -EINVAL;
	ovrin::mutex_guard g(rtc->ops_lock);
	int err = rtc->ops->read_offset(rtc->dev.parent, offset);
	trace_rtc_read_offset(*offset, err);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_read_offset);

int rtc_set_offset(struct rtc_device *rtc, long offset)
{
	if (!rtc->ops)
		return -ENODEV;
	if (!rtc->ops->set_offset)
		return -EINVAL;
	ovrin::mutex_guard g(rtc->ops_lock);
	int err = rtc->ops->set_offset(rtc->dev.parent, offset);
	trace_rtc_set_offset(offset, err);
	return err;
}
EXPORT_SYMBOL_GPL(rtc_set_offset);

void rtc_timer_init(struct rtc_timer *timer, void (*f)(struct rtc_device *r), struct rtc_device *rtc)
{
	timerqueue_init(&timer->node);
	timer->enabled = 0;
	timer->func = f;
	timer->rtc = rtc;
}

int rtc_timer_start(struct rtc_device *rtc, struct rtc_timer *timer, ktime_t expires, ktime_t period)
{
	ovrin::mutex_guard g(rtc->ops_lock);
	if (timer->enabled)
		timer_remove(rtc, timer);
	timer->node.expires = expires;
	timer->period = period;
	return timer_enqueue(rtc, timer);
}

void rtc_timer_cancel(struct rtc_device *rtc, struct rtc_timer *timer)
{
	ovrin::mutex_guard g(rtc->ops_lock);
	if (timer->enabled)
		timer_remove(rtc, timer);
}

} // extern "C"

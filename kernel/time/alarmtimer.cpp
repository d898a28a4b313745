// Alarm timers: high-resolution timers of the real-time or boot-time clock
// kept, per clock, in a queue ordered by expiry, so that the soonest one
// can program the RTC bound to them before the system sleeps.  The alarm
// clock ids 8 and 9 expose them as POSIX clocks once an RTC that can wake
// the board is bound.
#include <ovrin/alarmtimer.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/math64.h>
#include <ovrin/module.h>
#include <ovrin/platform_device.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/rtc.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_alarmtimer.h>

#include "posix_timers_internal.h"

namespace {

// A base's queue: changed with interrupts off (one processor).
struct alarm_base {
	struct timerqueue_head timerqueue;
};

// The clock of each base; never changes.
struct alarm_clock_of_base {
	ktime_t (*get_ktime)(void);
	void (*get_timespec)(struct timespec64 *tp);
	clockid_t base_clockid;
};

void get_boottime_timespec(struct timespec64 *tp)
{
	*tp = ns_to_timespec64(ktime_get_boottime());
}

ktime_t get_real(void)
{
	return ktime_get_real();
}

ktime_t get_boottime(void)
{
	return ktime_get_boottime();
}

constexpr struct alarm_clock_of_base alarm_clocks[ALARM_NUMTYPE] = {
	{get_real, ktime_get_real_ts64, CLOCK_REALTIME},
	{get_boottime, get_boottime_timespec, CLOCK_BOOTTIME},
};

// Empty queues are all zero.
struct alarm_base alarm_bases[ALARM_NUMTYPE];

struct rtc_device *rtcdev;
struct rtc_timer rtctimer;

// The shortest alarm sleep cut short by freezing (0: none), its expiry
// and its type.
ktime_t freezer_delta;
ktime_t freezer_expires;
enum alarmtimer_type freezer_alarmtype;

ktime_t base_now(enum alarmtimer_type type)
{
	return alarm_clocks[type].get_ktime();
}

void alarmtimer_enqueue(struct alarm_base *base, struct alarm *alarm)
{
	if (alarm->state & ALARMTIMER_STATE_ENQUEUED)
		timerqueue_del(&base->timerqueue, &alarm->node);
	timerqueue_add(&base->timerqueue, &alarm->node);
	alarm->state |= ALARMTIMER_STATE_ENQUEUED;
}

void alarmtimer_dequeue(struct alarm_base *base, struct alarm *alarm)
{
	if (!(alarm->state & ALARMTIMER_STATE_ENQUEUED))
		return;
	timerqueue_del(&base->timerqueue, &alarm->node);
	alarm->state &= ~ALARMTIMER_STATE_ENQUEUED;
}

enum hrtimer_restart alarmtimer_fired(struct hrtimer *timer)
{
	struct alarm *alarm = container_of(timer, struct alarm, timer);
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;
	local_irq_save(flags);
	alarmtimer_dequeue(base, alarm);
	local_irq_restore(flags);

	int restart = ALARMTIMER_NORESTART;
	if (alarm->function)
		restart = alarm->function(alarm, base_now(alarm->type));

	enum hrtimer_restart ret = HRTIMER_NORESTART;
	local_irq_save(flags);
	if (restart != ALARMTIMER_NORESTART) {
		// The callback moved node.expires on.
		hrtimer_set_expires(&alarm->timer, alarm->node.expires);
		alarmtimer_enqueue(base, alarm);
		ret = HRTIMER_RESTART;
	}
	local_irq_restore(flags);
	if (trace_alarmtimer_fired_enabled())
		__traceiter_alarmtimer_fired(alarm, base_now(alarm->type));
	return ret;
}

// Alarm clock ids 8 and 9 name the real-time and boot-time bases.
enum alarmtimer_type clock2alarm(clockid_t clockid)
{
	return clockid == CLOCK_REALTIME_ALARM ? ALARM_REALTIME : ALARM_BOOTTIME;
}

struct alarm *timer_alarm(struct k_itimer *timr)
{
	return &timr->it.alarm.alarmtimer;
}

enum alarmtimer_restart alarm_handle_timer(struct alarm *alarm, ktime_t now)
{
	struct k_itimer *ptr = container_of(alarm, struct k_itimer, it.alarm.alarmtimer);
	enum alarmtimer_restart result = ALARMTIMER_NORESTART;
	unsigned long flags;
	spin_lock_irqsave(&ptr->it_lock, flags);
	ptr->it_active = 0;
	int si_private = 0;
	if (ptr->it_interval)
		si_private = ++ptr->it_requeue_pending;
	if (posix_timer_event(ptr, si_private) && ptr->it_interval) {
		// Ignored: nothing dequeues it to re-arm it, so it runs on here,
		// at most once a tick.
		if (ptr->it_interval < TICK_NSEC)
			now = now + TICK_NSEC;
		ptr->it_overrun += s64(alarm_forward(alarm, now, ptr->it_interval));
		++ptr->it_requeue_pending;
		ptr->it_active = 1;
		result = ALARMTIMER_RESTART;
	}
	spin_unlock_irqrestore(&ptr->it_lock, flags);
	return result;
}

int alarm_clock_getres(const clockid_t which_clock, struct timespec64 *tp)
{
	(void)which_clock;
	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	tp->tv_sec = 0;
	tp->tv_nsec = long(hrtimer_resolution);
	return 0;
}

int alarm_clock_get_timespec(const clockid_t which_clock, struct timespec64 *tp)
{
	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	alarm_clocks[clock2alarm(which_clock)].get_timespec(tp);
	return 0;
}

ktime_t alarm_clock_get_ktime(const clockid_t which_clock)
{
	if (!alarmtimer_get_rtcdev())
		return -EINVAL;
	return base_now(clock2alarm(which_clock));
}

int alarm_timer_create(struct k_itimer *new_timer)
{
	if (!alarmtimer_get_rtcdev())
		return -EOPNOTSUPP;
	if (!capable(CAP_WAKE_ALARM))
		return -EPERM;
	alarm_init(timer_alarm(new_timer), clock2alarm(new_timer->it_clock), alarm_handle_timer);
	return 0;
}

void alarm_timer_rearm(struct k_itimer *timr)
{
	struct alarm *alarm = timer_alarm(timr);
	timr->it_overrun += s64(alarm_forward_now(alarm, timr->it_interval));
	alarm_start(alarm, alarm->node.expires);
}

s64 alarm_timer_forward(struct k_itimer *timr, ktime_t now)
{
	return s64(alarm_forward(timer_alarm(timr), now, timr->it_interval));
}

ktime_t alarm_timer_remaining(struct k_itimer *timr, ktime_t now)
{
	return timer_alarm(timr)->node.expires - now;
}

int alarm_timer_try_to_cancel(struct k_itimer *timr)
{
	return alarm_try_to_cancel(timer_alarm(timr));
}

void alarm_timer_wait_running(struct k_itimer *)
{
}

void alarm_timer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none)
{
	struct alarm *alarm = timer_alarm(timr);
	if (!absolute)
		expires = ktime_add_safe(expires, base_now(alarm->type));
	if (sigev_none)
		alarm->node.expires = expires;
	else
		alarm_start(alarm, expires);
}

enum alarmtimer_restart alarmtimer_nsleep_wakeup(struct alarm *alarm, ktime_t)
{
	struct task_struct *task = static_cast<struct task_struct *>(alarm->data);
	alarm->data = nullptr;
	if (task)
		wake_up_process(task);
	return ALARMTIMER_NORESTART;
}

// Keeps the shortest alarm sleep that freezing cut short, for suspend to
// program the RTC with.
void alarmtimer_freezerset(ktime_t absexp, enum alarmtimer_type type)
{
	ktime_t delta = absexp - base_now(type);
	enum alarmtimer_type freezer_type;
	if (type == ALARM_REALTIME) {
		freezer_type = ALARM_REALTIME_FREEZER;
	} else if (type == ALARM_BOOTTIME) {
		freezer_type = ALARM_BOOTTIME_FREEZER;
	} else {
		WARN(1, "Invalid alarm type: %d\n", type);
		return;
	}
	unsigned long flags;
	local_irq_save(flags);
	if (!freezer_delta || delta < freezer_delta) {
		freezer_delta = delta;
		freezer_expires = absexp;
		freezer_alarmtype = freezer_type;
	}
	local_irq_restore(flags);
}

int alarmtimer_do_nsleep(struct alarm *alarm, ktime_t absexp, enum alarmtimer_type type)
{
	alarm->data = current;
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		alarm_start(alarm, absexp);
		if (likely(alarm->data))
			schedule();
		alarm_cancel(alarm);
	} while (alarm->data && !signal_pending(current));
	__set_current_state(TASK_RUNNING);
	if (!alarm->data)
		return 0;
	if (freezing(current))
		alarmtimer_freezerset(absexp, type);
	struct restart_block *restart = &current->restart_block;
	if (restart->nanosleep.type != TT_NONE) {
		ktime_t rem = absexp - base_now(type);
		if (rem <= 0)
			return 0;
		struct timespec64 rmt = ktime_to_timespec64(rem);
		return nanosleep_copyout(restart, &rmt);
	}
	return -ERESTART_RESTARTBLOCK;
}

long alarm_timer_nsleep_restart(struct restart_block *restart)
{
	auto type = static_cast<enum alarmtimer_type>(restart->nanosleep.clockid);
	struct alarm alarm;
	alarm_init(&alarm, type, alarmtimer_nsleep_wakeup);
	return alarmtimer_do_nsleep(&alarm, restart->nanosleep.expires, type);
}

int alarm_timer_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *tsreq)
{
	if (!alarmtimer_get_rtcdev())
		return -EOPNOTSUPP;
	if (flags & ~TIMER_ABSTIME)
		return -EINVAL;
	if (!capable(CAP_WAKE_ALARM))
		return -EPERM;
	enum alarmtimer_type type = clock2alarm(which_clock);
	struct alarm alarm;
	alarm_init(&alarm, type, alarmtimer_nsleep_wakeup);
	ktime_t exp = timespec64_to_ktime(*tsreq);
	if (flags != TIMER_ABSTIME)
		exp = ktime_add_safe(base_now(type), exp);
	int ret = alarmtimer_do_nsleep(&alarm, exp, type);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	// An absolute sleep is simply made again with the same arguments.
	if (flags == TIMER_ABSTIME)
		return -ERESTARTNOHAND;
	struct restart_block *restart = &current->restart_block;
	restart->nanosleep.clockid = type;
	restart->nanosleep.expires = exp;
	restart->fn = alarm_timer_nsleep_restart;
	return ret;
}

// Binds the first RTC that can set an alarm and whose parent may wake the
// board; it stays bound for good.
int alarmtimer_rtc_add_device(struct device *dev, struct class_interface *)
{
	struct rtc_device *rtc = to_rtc_device(dev);
	if (alarmtimer_get_rtcdev())
		return -EBUSY;
	if (!rtc->ops || !rtc->ops->set_alarm)
		return -1;
	if (!dev->parent || !device_may_wakeup(dev->parent))
		return -1;

	struct platform_device_info info = {};
	info.parent = dev;
	info.name = "alarmtimer";
	info.id = PLATFORM_DEVID_AUTO;
	struct platform_device *pdev = platform_device_register_full(&info);
	if (!IS_ERR(pdev))
		device_init_wakeup(&pdev->dev, true);

	int ret = -1;
	unsigned long flags;
	local_irq_save(flags);
	if (!IS_ERR(pdev) && !rtcdev && try_module_get(rtc->owner)) {
		rtcdev = rtc;
		get_device(dev);
		pdev = nullptr;
		ret = 0;
	}
	local_irq_restore(flags);
	if (!IS_ERR_OR_NULL(pdev))
		platform_device_unregister(pdev);
	return ret;
}

struct class_interface alarmtimer_rtc_interface;
struct platform_driver alarmtimer_driver;
BSS_INIT_FIELD(alarmtimer_driver_name, alarmtimer_driver.driver.name, "alarmtimer");

} // namespace

// Programs the RTC for the soonest alarm before the board sleeps; no
// system-sleep path calls it yet.
extern "C" int alarmtimer_suspend(struct device *)
{
	unsigned long flags;
	local_irq_save(flags);
	ktime_t min = freezer_delta;
	ktime_t expires = freezer_expires;
	int type = freezer_alarmtype;
	freezer_delta = 0;
	local_irq_restore(flags);

	struct rtc_device *rtc = alarmtimer_get_rtcdev();
	if (!rtc)
		return 0;
	for (int i = 0; i < ALARM_NUMTYPE; i++) {
		struct alarm_base *base = &alarm_bases[i];
		local_irq_save(flags);
		struct timerqueue_node *next = timerqueue_getnext(&base->timerqueue);
		local_irq_restore(flags);
		if (!next)
			continue;
		ktime_t delta = next->expires - base_now(static_cast<enum alarmtimer_type>(i));
		if (!min || delta < min) {
			expires = next->expires;
			min = delta;
			type = i;
		}
	}
	if (min == 0)
		return 0;
	if (ktime_to_ns(min) < 2 * NSEC_PER_SEC)
		return -EBUSY;
	trace_alarmtimer_suspend(expires, type);

	rtc_timer_cancel(rtc, &rtctimer);
	struct rtc_time tm;
	rtc_read_time(rtc, &tm);
	ktime_t now = rtc_tm_to_ktime(tm);
	return rtc_timer_start(rtc, &rtctimer, now + min, 0);
}

extern "C" int alarmtimer_resume(struct device *)
{
	struct rtc_device *rtc = alarmtimer_get_rtcdev();
	if (rtc)
		rtc_timer_cancel(rtc, &rtctimer);
	return 0;
}

extern "C" {

const struct k_clock alarm_clock = {
	.clock_getres = alarm_clock_getres,
	.clock_set = nullptr,
	.clock_get_timespec = alarm_clock_get_timespec,
	.clock_get_ktime = alarm_clock_get_ktime,
	.clock_adj = nullptr,
	.timer_create = alarm_timer_create,
	.nsleep = alarm_timer_nsleep,
	.timer_set = common_timer_set,
	.timer_del = common_timer_del,
	.timer_get = common_timer_get,
	.timer_rearm = alarm_timer_rearm,
	.timer_forward = alarm_timer_forward,
	.timer_remaining = alarm_timer_remaining,
	.timer_try_to_cancel = alarm_timer_try_to_cancel,
	.timer_arm = alarm_timer_arm,
	.timer_wait_running = alarm_timer_wait_running,
};

struct rtc_device *alarmtimer_get_rtcdev(void)
{
	unsigned long flags;
	local_irq_save(flags);
	struct rtc_device *ret = rtcdev;
	local_irq_restore(flags);
	return ret;
}

void alarm_init(struct alarm *alarm, enum alarmtimer_type type,
		enum alarmtimer_restart (*function)(struct alarm *, ktime_t))
{
	WARN_ON_ONCE(type >= ALARM_NUMTYPE);
	hrtimer_init(&alarm->timer, alarm_clocks[type].base_clockid, HRTIMER_MODE_ABS);
	alarm->timer.function = alarmtimer_fired;
	timerqueue_init(&alarm->node);
	alarm->function = function;
	alarm->type = type;
	alarm->state = ALARMTIMER_STATE_INACTIVE;
}

void alarm_start(struct alarm *alarm, ktime_t start)
{
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;
	local_irq_save(flags);
	alarm->node.expires = start;
	alarmtimer_enqueue(base, alarm);
	hrtimer_start(&alarm->timer, alarm->node.expires, HRTIMER_MODE_ABS);
	local_irq_restore(flags);
	if (trace_alarmtimer_start_enabled())
		__traceiter_alarmtimer_start(alarm, base_now(alarm->type));
}

void alarm_start_relative(struct alarm *alarm, ktime_t start)
{
	alarm_start(alarm, ktime_add_safe(start, base_now(alarm->type)));
}

void alarm_restart(struct alarm *alarm)
{
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;
	local_irq_save(flags);
	hrtimer_set_expires(&alarm->timer, alarm->node.expires);
	hrtimer_start_expires(&alarm->timer, HRTIMER_MODE_ABS);
	alarmtimer_enqueue(base, alarm);
	local_irq_restore(flags);
}

int alarm_try_to_cancel(struct alarm *alarm)
{
	struct alarm_base *base = &alarm_bases[alarm->type];
	unsigned long flags;
	local_irq_save(flags);
	int ret = hrtimer_try_to_cancel(&alarm->timer);
	if (ret >= 0)
		alarmtimer_dequeue(base, alarm);
	local_irq_restore(flags);
	if (trace_alarmtimer_cancel_enabled())
		__traceiter_alarmtimer_cancel(alarm, base_now(alarm->type));
	return ret;
}

int alarm_cancel(struct alarm *alarm)
{
	for (;;) {
		int ret = alarm_try_to_cancel(alarm);
		if (ret >= 0)
			return ret;
		barrier();
	}
}

u64 alarm_forward(struct alarm *alarm, ktime_t now, ktime_t interval)
{
	ktime_t delta = now - alarm->node.expires;
	if (delta < 0)
		return 0;
	u64 overrun = 1;
	if (unlikely(delta >= interval)) {
		s64 incr = ktime_to_ns(interval);
		overrun = u64(ktime_divns(delta, incr));
		alarm->node.expires = alarm->node.expires + incr * s64(overrun);
		if (alarm->node.expires > now)
			return overrun;
		// Left exactly on now (or short of it by rounding): one more.
		overrun++;
	}
	alarm->node.expires = ktime_add_safe(alarm->node.expires, interval);
	return overrun;
}

u64 alarm_forward_now(struct alarm *alarm, ktime_t interval)
{
	return alarm_forward(alarm, base_now(alarm->type), interval);
}

ktime_t alarm_get_time(const struct alarm *alarm)
{
	return base_now(alarm->type);
}

ktime_t alarm_expires_remaining(const struct alarm *alarm)
{
	return alarm->node.expires - base_now(alarm->type);
}

int __init alarmtimer_init(void)
{
	rtc_timer_init(&rtctimer, nullptr, nullptr);
	alarmtimer_rtc_interface.add_dev = alarmtimer_rtc_add_device;
	alarmtimer_rtc_interface.class_ = rtc_class;
	int error = class_interface_register(&alarmtimer_rtc_interface);
	if (error)
		return error;
	error = platform_driver_register(&alarmtimer_driver);
	if (error)
		class_interface_unregister(&alarmtimer_rtc_interface);
	return error;
}
device_initcall(alarmtimer_init);

} // extern "C"

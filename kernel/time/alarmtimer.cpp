// Alarm timers on plain high-resolution timers of the real-time and
// boot-time clocks: there is no real-time clock device to wake the system,
// so an alarm fires as an ordinary timer of its clock.
#include <ovrin/alarmtimer.h>
#include <ovrin/bug.h>
#include <ovrin/timekeeping.h>

namespace {

struct alarm *alarm_of(struct hrtimer *timer)
{
	return container_of(timer, struct alarm, timer);
}

enum hrtimer_restart alarmtimer_fired(struct hrtimer *timer)
{
	struct alarm *alarm = alarm_of(timer);
	ktime_t now = timer->base->get_time();
	if (alarm->function && alarm->function(alarm, now) == ALARMTIMER_RESTART)
		return HRTIMER_RESTART;
	return HRTIMER_NORESTART;
}

clockid_t alarm_clock(enum alarmtimer_type type)
{
	return type == ALARM_REALTIME ? CLOCK_REALTIME : CLOCK_BOOTTIME;
}

} // namespace

extern "C" void alarm_init(struct alarm *alarm, enum alarmtimer_type type,
			   enum alarmtimer_restart (*function)(struct alarm *, ktime_t))
{
	WARN_ON_ONCE(type >= ALARM_NUMTYPE);
	hrtimer_init(&alarm->timer, alarm_clock(type), HRTIMER_MODE_ABS);
	alarm->timer.function = alarmtimer_fired;
	alarm->function = function;
	alarm->type = type;
}

extern "C" void alarm_start(struct alarm *alarm, ktime_t start)
{
	hrtimer_start(&alarm->timer, start, HRTIMER_MODE_ABS);
}

extern "C" void alarm_start_relative(struct alarm *alarm, ktime_t start)
{
	alarm_start(alarm, ktime_add_safe(start, alarm_get_time(alarm)));
}

extern "C" void alarm_restart(struct alarm *alarm)
{
	hrtimer_start_expires(&alarm->timer, HRTIMER_MODE_ABS);
}

extern "C" int alarm_try_to_cancel(struct alarm *alarm)
{
	return hrtimer_try_to_cancel(&alarm->timer);
}

extern "C" int alarm_cancel(struct alarm *alarm)
{
	return hrtimer_cancel(&alarm->timer);
}

extern "C" u64 alarm_forward(struct alarm *alarm, ktime_t now, ktime_t interval)
{
	return hrtimer_forward(&alarm->timer, now, interval);
}

extern "C" u64 alarm_forward_now(struct alarm *alarm, ktime_t interval)
{
	return alarm_forward(alarm, alarm_get_time(alarm), interval);
}

extern "C" ktime_t alarm_get_time(const struct alarm *alarm)
{
	return alarm->type == ALARM_REALTIME ? ktime_get_real() : ktime_get_boottime();
}

extern "C" ktime_t alarm_expires_remaining(const struct alarm *alarm)
{
	return hrtimer_get_expires(&alarm->timer) - alarm_get_time(alarm);
}

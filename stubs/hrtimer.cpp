// Stand-in for high-resolution timers until the time core is built: a
// started timer is marked active with its expiry, but never fires.
#include <ovrin/hrtimer.h>

extern "C" void hrtimer_init(struct hrtimer *timer, int clock, unsigned int mode)
{
	timer->expires = 0;
	timer->function = nullptr;
	timer->clock = clock;
	timer->mode = mode;
	timer->active = false;
}

extern "C" void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64, unsigned int mode)
{
	timer->expires = tim;
	timer->mode = mode;
	timer->active = true;
}

extern "C" bool hrtimer_active(const struct hrtimer *timer)
{
	return timer->active;
}

extern "C" int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	bool was = timer->active;
	timer->active = false;
	return was;
}

extern "C" int hrtimer_cancel(struct hrtimer *timer)
{
	return hrtimer_try_to_cancel(timer);
}

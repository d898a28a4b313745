// Stand-in for the time subsystem until it is built: a tick counter that
// only the caller advances, timers that record their expiry but never fire,
// and the clock-source arithmetic.
#include <ovrin/clocksource.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>
#include <ovrin/timex.h>

extern "C" {
// 300 seconds before the 32-bit wrap, like the real counter's start.
volatile unsigned long jiffies = 0xfffedb08UL;
}

extern "C" unsigned long round_jiffies(unsigned long j)
{
	unsigned long rem = j % HZ;
	return rem < HZ / 4 ? j - rem : j - rem + HZ;
}

extern "C" unsigned long random_get_entropy_fallback(void)
{
	return jiffies;
}

extern "C" void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec)
{
	// Bits left for the multiplier once maxsec seconds of input are accounted for.
	u32 sftacc = 32;
	for (u64 tmp = (u64(maxsec) * from) >> 32; tmp; tmp >>= 1)
		sftacc--;
	u64 tmp = 0;
	u32 sft;
	for (sft = 32; sft > 0; sft--) {
		tmp = (u64(to) << sft) + from / 2;
		tmp /= from;
		if ((tmp >> sftacc) == 0)
			break;
	}
	*mult = u32(tmp);
	*shift = sft;
}

extern "C" void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *),
			       unsigned int flags, const char *, void *)
{
	timer->next = nullptr;
	timer->expires = 0;
	timer->function = func;
	timer->flags = flags;
}

// A pending timer is marked by a non-null next pointer (to itself).
extern "C" int mod_timer(struct timer_list *timer, unsigned long expires)
{
	int pending = timer->next != nullptr;
	timer->expires = expires;
	timer->next = timer;
	return pending;
}

extern "C" int del_timer_sync(struct timer_list *timer)
{
	int pending = timer->next != nullptr;
	timer->next = nullptr;
	return pending;
}

// Delay back ends: the table busy-waits go through, and the switch from the
// calibrated loop to a free-running platform counter.
//
// The loop routines are in delay-loop.S.  A platform timer registers itself
// once at boot (register_current_timer_delay); from then on delays poll the
// counter, which keeps them exact whatever the core clock does.
#include <asm/delay.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/clocksource.h>

extern "C" {
constinit struct arm_delay_ops arm_delay_ops = {
	.delay = __loop_delay,
	.const_udelay = __loop_const_udelay,
	.udelay = __loop_udelay,
};
}

namespace {

// Boot-time state, written before anything else runs.
constinit const struct delay_timer *registered;
constinit bool delay_calibrated;
constinit u64 delay_res; // ns per tick of the registered timer

// Unsigned differences keep the wait right across the counter's wrap.
void timer_delay(unsigned long cycles)
{
	unsigned long start = registered->read_current_timer();
	while (registered->read_current_timer() - start < cycles)
		barrier();
}

// Rounded up, like the loop version: with a slow counter a truncated count
// would end a short delay early (udelay(1) at 1 MHz would not wait at all).
void timer_const_udelay(unsigned long xloops)
{
	u64 ticks = u64(xloops) * arm_delay_ops.ticks_per_jiffy;
	unsigned long whole = static_cast<unsigned long>(ticks >> 31);
	if (ticks & 0x7fffffffULL)
		whole++;
	timer_delay(whole);
}

void timer_udelay(unsigned long usecs)
{
	timer_const_udelay(usecs * UDELAY_MULT);
}

} // namespace

extern "C" void __timer_delay(unsigned long cycles)
{
	timer_delay(cycles);
}

extern "C" void __timer_const_udelay(unsigned long xloops)
{
	timer_const_udelay(xloops);
}

extern "C" void __timer_udelay(unsigned long usecs)
{
	timer_udelay(usecs);
}

extern "C" int read_current_timer(unsigned long *timer_val)
{
	if (!registered)
		return -ENXIO;
	*timer_val = registered->read_current_timer();
	return 0;
}

extern "C" void register_current_timer_delay(const struct delay_timer *timer)
{
	u32 mult, shift;
	clocks_calc_mult_shift(&mult, &shift, timer->freq, 1000000000UL, 3600);
	u64 res = u64(mult) >> shift;

	if (res > 1000) {
		pr_err("Ignoring delay timer %ps, which has insufficient resolution of %lluns\n", timer, res);
		return;
	}

	if (!delay_calibrated && (!registered || res < delay_res)) {
		pr_info("Switching to timer-based delay loop, resolution %lluns\n", res);
		registered = timer;
		delay_res = res;
		lpj_fine = timer->freq / HZ;
		arm_delay_ops.ticks_per_jiffy = lpj_fine;
		arm_delay_ops.delay = __timer_delay;
		arm_delay_ops.const_udelay = __timer_const_udelay;
		arm_delay_ops.udelay = __timer_udelay;
	} else {
		pr_info("Ignoring duplicate/late registration of read_current_timer delay\n");
	}
}

extern "C" unsigned long calibrate_delay_is_known(void)
{
	delay_calibrated = true;
	return lpj_fine;
}

extern "C" void calibration_delay_done(void)
{
	delay_calibrated = true;
}

// Delay-loop calibration: the loop count per tick (loops_per_jiffy) that
// the busy-wait delays use, taken from "lpj=", from the delay timer, or
// measured against the tick.
#include <asm/delay.h>
#include <asm/param.h>
#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/sprintf.h>
#include <ovrin/printk.h>

extern "C" {
constinit unsigned long loops_per_jiffy = 1 << 12;
constinit unsigned long lpj_fine;
constinit unsigned long preset_lpj;
}

namespace {

// The value of the one CPU, once calibrated.
unsigned long cpu_loops_per_jiffy;
bool printed;

constexpr int lps_prec = 8;
constexpr int direct_rounds = 5;

int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);

unsigned long read_timer_or_zero()
{
	unsigned long v;
	return read_current_timer(&v) < 0 ? 0 : v;
}

// The timer rate per tick from five rounds of two ticks each; 0 when the
// rounds disagree too much (long interrupts) or there is no timer.
unsigned long __init calibrate_delay_direct()
{
	unsigned long timer_rate_min, timer_rate_max;
	unsigned long good_timer_sum = 0, good_timer_count = 0;
	unsigned long measured_times[direct_rounds];
	unsigned long start;

	if (read_current_timer(&start) < 0)
		return 0;

	for (int i = 0; i < direct_rounds; i++) {
		// The samples on both sides of a tick edge...
		unsigned long pre_start = 0, post_start = read_timer_or_zero();
		unsigned long start_jiffies = jiffies;
		while (time_before_eq(jiffies, start_jiffies + 1)) {
			pre_start = post_start;
			post_start = read_timer_or_zero();
		}
		// ...and on both sides of the edge two ticks later.
		unsigned long pre_end = 0, post_end = post_start;
		while (time_before_eq(jiffies, start_jiffies + 3)) {
			pre_end = post_end;
			post_end = read_timer_or_zero();
		}
		unsigned long start_sample = post_start;

		timer_rate_max = (post_end - pre_start) / 2;
		timer_rate_min = (pre_end - post_start) / 2;

		measured_times[i] = 0;
		if (start_sample >= post_end) {
			pr_notice("calibrate_delay_direct() ignoring timer_rate as we had a TSC wrap around start=%lu "
				  ">=post_end=%lu\n",
				  start_sample, post_end);
		} else if (pre_start != 0 && pre_end != 0 &&
			   (timer_rate_max - timer_rate_min) < (timer_rate_max >> 3)) {
			good_timer_count++;
			good_timer_sum += timer_rate_max;
			measured_times[i] = timer_rate_max;
		}
	}

	while (good_timer_count > 1) {
		unsigned long estimate = good_timer_sum / good_timer_count;
		unsigned long maxdiff = estimate >> 3;
		unsigned long min = ~0ul, max = 0;
		int min_i = 0, max_i = 0;
		for (int i = 0; i < direct_rounds; i++) {
			if (!measured_times[i])
				continue;
			if (measured_times[i] < min) {
				min = measured_times[i];
				min_i = i;
			}
			if (measured_times[i] > max) {
				max = measured_times[i];
				max_i = i;
			}
		}
		if (max - min < maxdiff)
			return estimate;

		if (estimate - min > max - estimate) {
			pr_notice("calibrate_delay_direct() dropping min bogoMips estimate %d = %lu\n", min_i, min);
			measured_times[min_i] = 0;
			good_timer_sum -= min;
		} else {
			pr_notice("calibrate_delay_direct() dropping max bogoMips estimate %d = %lu\n", max_i, max);
			measured_times[max_i] = 0;
			good_timer_sum -= max;
		}
		good_timer_count--;
	}

	pr_notice("calibrate_delay_direct() failed to get a good estimate for loops_per_jiffy.\n"
		  "Probably due to long platform interrupts. Consider using \"lpj=\" boot option.\n");
	return 0;
}

void wait_for_tick_edge()
{
	unsigned long ticks = jiffies;
	while (ticks == jiffies)
		barrier();
}

// Coarse then fine search for the largest loop count that fits in a tick.
unsigned long __init calibrate_delay_converge()
{
	unsigned long lpj = 1ul << 12;
	unsigned long trials = 0, band = 0, trial_in_band = 0;

	wait_for_tick_edge();
	unsigned long ticks = jiffies;
	do {
		if (++trial_in_band == (1ul << band)) {
			++band;
			trial_in_band = 0;
		}
		__delay(lpj * band);
		trials += band;
	} while (ticks == jiffies);

	// The last band's trials overshot the tick.
	trials -= band;
	unsigned long loopadd_base = lpj * band;
	unsigned long lpj_base = lpj * trials;

recalibrate:
	lpj = lpj_base;
	unsigned long loopadd = loopadd_base;
	while (loopadd > (lpj >> lps_prec)) {
		lpj += loopadd;
		wait_for_tick_edge();
		ticks = jiffies;
		__delay(lpj);
		if (jiffies != ticks)
			lpj -= loopadd;
		loopadd >>= 1;
	}
	// Every step was kept: the value lies above the searched range.
	if (lpj + loopadd * 2 == lpj_base + loopadd_base * 2) {
		lpj_base = lpj;
		loopadd_base <<= 2;
		goto recalibrate;
	}
	return lpj;
}

} // namespace

extern "C" void __init calibrate_delay(void)
{
	unsigned long lpj;

	if (cpu_loops_per_jiffy) {
		lpj = cpu_loops_per_jiffy;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) already calibrated this CPU");
	} else if (preset_lpj) {
		lpj = preset_lpj;
		if (!printed)
			pr_info("Calibrating delay loop (skipped) preset value.. ");
	} else if (lpj_fine) {
		lpj = lpj_fine;
		if (!printed)
			pr_info("Calibrating delay loop (skipped), value calculated using timer frequency.. ");
	} else if ((lpj = calibrate_delay_is_known())) {
		;
	} else if ((lpj = calibrate_delay_direct()) != 0) {
		if (!printed)
			pr_info("Calibrating delay using timer specific routine.. ");
	} else {
		if (!printed)
			pr_info("Calibrating delay loop... ");
		lpj = calibrate_delay_converge();
	}
	cpu_loops_per_jiffy = lpj;
	if (!printed)
		pr_cont("%lu.%02lu BogoMIPS (lpj=%lu)\n", lpj / (500000 / HZ), (lpj / (5000 / HZ)) % 100, lpj);

	loops_per_jiffy = lpj;
	printed = true;
	calibration_delay_done();
}

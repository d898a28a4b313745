// Delays: the switch to a registered timer (resolution limit, finer timer
// wins, nothing after calibration), polling across the counter's wrap, and
// the loop back end's short paths.
#include "ovtest.h"

#include <ovrin/delay.h>
#include <ovrin/errno.h>

namespace {

// A counter that advances one tick per read.
unsigned long fake_now;
unsigned long fake_reads;

unsigned long fake_read(void)
{
	fake_reads++;
	return fake_now++;
}

struct delay_timer slow_timer = {fake_read, 32768};
struct delay_timer mhz_timer = {fake_read, 1000000};
struct delay_timer fine_timer = {fake_read, 2000000};
struct delay_timer late_timer = {fake_read, 100000000};

// Reads taken by one delay: the start sample plus one per poll.
template <class F>
unsigned long reads_of(F f, unsigned long start)
{
	fake_now = start;
	fake_reads = 0;
	f();
	return fake_reads;
}

void restore_loop_delay()
{
	arm_delay_ops.delay = __loop_delay;
	arm_delay_ops.const_udelay = __loop_const_udelay;
	arm_delay_ops.udelay = __loop_udelay;
	arm_delay_ops.ticks_per_jiffy = 0;
}

} // namespace

// Registration state lasts for the life of the system, so the whole
// sequence is one case.
OVTEST(delay, timer_registration_sequence)
{
	unsigned long v = 0;
	EXPECT_EQ(read_current_timer(&v), -ENXIO);

	ovtest_capture_start();
	register_current_timer_delay(&slow_timer);
	ovtest_capture_stop();
	EXPECT_LOGGED("which has insufficient resolution of 30517ns");
	EXPECT_TRUE(arm_delay_ops.udelay == __loop_udelay);
	EXPECT_EQ(read_current_timer(&v), -ENXIO);

	ovtest_capture_start();
	register_current_timer_delay(&mhz_timer);
	ovtest_capture_stop();
	EXPECT_LOGGED("Switching to timer-based delay loop, resolution 1000ns");
	EXPECT_TRUE(arm_delay_ops.udelay == __timer_udelay);
	EXPECT_EQ(arm_delay_ops.ticks_per_jiffy, 4000UL);
	EXPECT_EQ(lpj_fine, 4000UL);
	fake_now = 77;
	EXPECT_EQ(read_current_timer(&v), 0);
	EXPECT_EQ(v, 77UL);

	// A finer timer replaces it; a coarser one does not.
	ovtest_capture_start();
	register_current_timer_delay(&fine_timer);
	register_current_timer_delay(&mhz_timer);
	ovtest_capture_stop();
	EXPECT_LOGGED("resolution 500ns");
	EXPECT_LOGGED("Ignoring duplicate/late registration of read_current_timer delay");
	EXPECT_EQ(arm_delay_ops.ticks_per_jiffy, 8000UL);

	// After calibration nothing replaces it, however fine.
	EXPECT_EQ(calibrate_delay_is_known(), 8000UL);
	ovtest_capture_start();
	register_current_timer_delay(&late_timer);
	ovtest_capture_stop();
	EXPECT_LOGGED("Ignoring duplicate/late registration");
	EXPECT_EQ(arm_delay_ops.ticks_per_jiffy, 8000UL);

	// 2 MHz: 10 us is 20 ticks, 1 us is 2 ticks; waits end only once that
	// many ticks have passed, also across the wrap of the counter.
	EXPECT_EQ(reads_of([] { udelay(10); }, 0), 21UL);
	EXPECT_EQ(reads_of([] { udelay(1); }, 0xfffffffeUL), 3UL);
	volatile unsigned long us = 7;
	EXPECT_EQ(reads_of([&] { udelay(us); }, 0xfffffff0UL), 15UL);
	EXPECT_EQ(reads_of([] { ndelay(1); }, 5), 3UL);
	EXPECT_EQ(reads_of([] { __delay(100); }, 0xffffffc0UL), 101UL);
	EXPECT_EQ(reads_of([] { __delay(0); }, 0), 2UL);

	// At 1 MHz even 1 us waits a whole tick.
	arm_delay_ops.ticks_per_jiffy = 4000;
	EXPECT_EQ(reads_of([] { udelay(1); }, 0), 2UL);

	restore_loop_delay();
}

// The loop back end returns for zero and tiny counts and for real waits.
OVTEST(delay, loop_back_end_returns)
{
	unsigned long saved = loops_per_jiffy;
	__loop_delay(0);
	__loop_delay(1);
	__loop_const_udelay(0);
	loops_per_jiffy = 1;
	__loop_udelay(1);
	loops_per_jiffy = saved;
	udelay(20);
	mdelay(1);
	EXPECT_TRUE(arm_delay_ops.delay == __loop_delay);
}

// Time for the unit tests: the test image starts no tick, so a test moves
// jiffies itself and runs the timer softirq's work directly; a fake
// counter (a variable the test sets) stands in for a clock source's
// hardware.
#pragma once

#include <ovrin/clocksource.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>

namespace time_test {

// Runs what the TIMER softirq runs: the expired wheel timers.
inline void run_timers()
{
	// The test image starts nothing: the wheel's vector is set the first
	// time.
	if (!softirq_vec[TIMER_SOFTIRQ].action)
		init_timers();
	softirq_vec[TIMER_SOFTIRQ].action(&softirq_vec[TIMER_SOFTIRQ]);
}

// n ticks go by without an interrupt, then the timer softirq runs.
inline void pass_jiffies(unsigned long n)
{
	jiffies_64 += n;
	run_timers();
}

} // namespace time_test

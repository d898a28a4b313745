// Time passing in the test images, which start no tick (no clock-event
// device until a timer driver registers one): a test moves jiffies itself
// and runs the timer softirq's work directly.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>

namespace time_test {

// Runs what the TIMER softirq runs: the expired wheel timers.
inline void run_timers()
{
	// An image that started nothing: the wheel's vector is set the first
	// time.
	if (!softirq_vec[TIMER_SOFTIRQ].action)
		init_timers();
	softirq_vec[TIMER_SOFTIRQ].action(&softirq_vec[TIMER_SOFTIRQ]);
}

// n ticks go by without an interrupt, then the timer softirq runs.
inline void pass_jiffies(unsigned long n)
{
	// jiffies is the low word of jiffies_64 under another name: a read
	// of it before the call must not move past the store.
	barrier();
	jiffies_64 += n;
	barrier();
	run_timers();
}

// For a case that moves jiffies by hand while its own timers must not run
// yet: declared before the objects that own those timers, it runs what
// fell due meanwhile once they are gone, so that the next timer armed is
// filed against a wheel clock that caught up.
struct catch_up_at_end {
	catch_up_at_end() = default;
	~catch_up_at_end() { run_timers(); }
	catch_up_at_end(const catch_up_at_end &) = delete;
	catch_up_at_end &operator=(const catch_up_at_end &) = delete;
};

} // namespace time_test

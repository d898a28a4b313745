// Time-core benchmarks: a monotonic clock read, arming and deleting a
// wheel timer, starting and cancelling an hrtimer, and one periodic tick
// with nothing due (jiffies, the wall clock and the per-tick work).
#include "bench.h"
#include "../unit/kernel/time/time_fixture.h"

using namespace time_test;

namespace {

constexpr unsigned rounds = 256;

void empty_timer(struct timer_list *) {}

enum hrtimer_restart empty_hrtimer(struct hrtimer *)
{
	return HRTIMER_NORESTART;
}

} // namespace

OVTEST(bench, ktime_get)
{
	fake_time ft;
	ktime_t sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum += ktime_get();
	ovbench_stop("time.ktime_get", rounds, "read");
	ovbench_keep(sum);
}

OVTEST(bench, mod_timer_and_del_timer)
{
	fresh_wheel w;
	static struct timer_list timer;
	timer_setup(&timer, empty_timer, 0);
	unsigned long j = jiffies;
	int pending = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		pending += mod_timer(&timer, j + 100 + (i & 7));
		pending += del_timer(&timer);
	}
	ovbench_stop("timer.mod_timer_and_del_timer", rounds, "pair");
	EXPECT_EQ(pending, int(rounds));
}

OVTEST(bench, hrtimer_start_and_cancel)
{
	fake_time ft;
	static struct hrtimer timer;
	hrtimer_init(&timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	timer.function = empty_hrtimer;
	int cancelled = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		hrtimer_start(&timer, 1000000, HRTIMER_MODE_REL);
		cancelled += hrtimer_cancel(&timer);
	}
	ovbench_stop("hrtimer.start_and_cancel", rounds, "pair");
	EXPECT_EQ(cancelled, int(rounds));
}

OVTEST(bench, periodic_tick_with_nothing_due)
{
	fake_time ft;
	fresh_tick ftick;
	static fake_ced ced;
	ced.init("bench-tick", CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT, 300);
	clockevents_config_and_register(&ced.dev, 200000000, 1, 0xffffffff);
	u64 tick = ft.cycles_of(TICK_NSEC);
	u64 before = jiffies_64;
	unsigned long flags = arch_local_irq_save();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		fake_cycles += tick;
		ced.dev.event_handler(&ced.dev);
	}
	ovbench_stop("tick.periodic_nothing_due", rounds, "tick");
	arch_local_irq_restore(flags);
	EXPECT_EQ(jiffies_64 - before, u64(rounds));
	// The ticks raised no work: nothing was due on the wheel.
	jiffies_64 = before;
}

// One idle period with the tick stopped, as the idle loop runs it without
// the wait itself: idle entry and the stop for a timer a second away, then
// 10 ms later the exit with the tick restarted, jiffies caught up and the
// idle ticks charged.
#include "bench.h"
#include "../unit/kernel/time/time_fixture.h"

#include <ovrin/irqflags.h>
#include <ovrin/tick.h>

using namespace time_test;

namespace {

constexpr unsigned rounds = 64;

void wheel_fn(struct timer_list *)
{
}

} // namespace

OVTEST(bench, tickless_idle_period)
{
	fake_time ft(1000000000);
	fresh_tick tick;
	fresh_wheel wheel;
	ft.advance_updating(1000000000);
	static fake_ced ced;
	ced.init("bench-ced", CLOCK_EVT_FEAT_ONESHOT, 300);
	clockevents_config_and_register(&ced.dev, 1000000000, 1, 0x7fffffff);
	hrtimer_hres_enabled = true;
	tick_nohz_enabled = true;
	hrtimer_run_queues();
	static struct timer_list far;
	timer_setup(&far, wheel_fn, 0);
	mod_timer(&far, jiffies + 250 * 60);

	unsigned long stopped = 0;
	// The idle loop asks only when nothing waits to run.
	unsigned long resched = current_thread_info()->flags & _TIF_NEED_RESCHED;
	current_thread_info()->flags &= ~_TIF_NEED_RESCHED;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		arch_local_irq_disable();
		tick_nohz_idle_enter();
		tick_nohz_idle_stop_tick();
		stopped += tick_nohz_tick_stopped();
		ft.advance(10000000);
		tick_nohz_idle_exit();
		arch_local_irq_enable();
	}
	ovbench_stop("tick.idle_stop_restart", rounds, "period");
	current_thread_info()->flags |= resched;
	EXPECT_EQ(stopped, rounds);
	del_timer(&far);
}

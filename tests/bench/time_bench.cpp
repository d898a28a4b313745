// Time-core benchmarks: a monotonic clock read, arming and deleting a
// wheel timer, starting and cancelling an hrtimer, one periodic tick
// with nothing due (jiffies, the wall clock and the per-tick work), and a
// POSIX timer's expiry through to its signal being taken.
#include "bench.h"
#include "../unit/kernel/time/time_fixture.h"

#include <ovrin/posix-timers.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <uapi/ovrin/time.h>

using namespace time_test;

namespace {

constexpr unsigned rounds = 256;

void empty_timer(struct timer_list *)
{
}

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

// A periodic POSIX timer's whole round: its expiry queues the signal, and
// taking the signal re-arms the timer.  The boot task keeps SIGALRM
// blocked so that the signal waits to be taken.
OVTEST(bench, posix_timer_expiry_to_signal_delivery)
{
	fake_time ft(1000000000);
	struct task_struct *tsk = current;
	sigset_t saved = tsk->blocked, block = saved;
	sigaddset(&block, SIGALRM);
	tsk->blocked = block;
	static int id;
	ASSERT_EQ(sys_timer_create(CLOCK_MONOTONIC, user_ptr<struct sigevent>(), ovtest_user(&id)), 0L);
	// A tick's period: with no one-shot clock-event device a timer is no
	// finer.
	static const struct __kernel_itimerspec tick = {{0, 4000000}, {0, 4000000}};
	ASSERT_EQ(sys_timer_settime(id, 0, ovtest_user(&tick), user_ptr<struct __kernel_itimerspec>()), 0L);
	sigset_t none = {};
	int taken = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		ft.advance(4000000);
		hrtimer_run_queues();
		kernel_siginfo_t info;
		taken += dequeue_signal(tsk, &none, &info) == SIGALRM;
	}
	ovbench_stop("posix_timer.expiry_to_signal", rounds, "expiry");
	EXPECT_EQ(taken, int(rounds));
	EXPECT_EQ(sys_timer_getoverrun(id), 0L);
	EXPECT_EQ(sys_timer_delete(id), 0L);
	tsk->blocked = saved;
}

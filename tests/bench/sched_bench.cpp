// Scheduler benchmarks: a switch between two kernel threads (schedule and
// the context switch, both sharing the address space they borrow), the
// wake-up of a sleeping thread, and the tick with two runnable threads.
#include "bench.h"

#include <ovrin/err.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>
#include "../unit/image/image.h"

namespace {

constexpr unsigned rounds = 500;
constexpr unsigned sleepers = 32;

unsigned long go, done, started;
unsigned long long switches;

void wait_for_go()
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(go))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// Gives the processor to the other yielder, rounds times.
int yielder(void *)
{
	wait_for_go();
	if (started++ == 0) {
		switches = nr_context_switches();
		ovbench_start();
	}
	for (unsigned i = 0; i < rounds; i++)
		schedule();
	if (++done == 2)
		ovbench_stop("sched.switch", static_cast<unsigned long>(nr_context_switches() - switches), "hand-over");
	return 0;
}

// Stays runnable until the ticker is done.
int bystander(void *)
{
	wait_for_go();
	while (!READ_ONCE(done))
		schedule();
	return 0;
}

int sleeper(void *)
{
	set_current_state(TASK_UNINTERRUPTIBLE);
	schedule();
	return 0;
}

int ticker(void *)
{
	wait_for_go();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		unsigned long flags = arch_local_irq_save();
		scheduler_tick();
		arch_local_irq_restore(flags);
	}
	ovbench_stop("sched.tick_two_runnable", rounds, "tick");
	done++;
	return 0;
}

struct task_struct *threads[2];

void start(int (*a)(void *), int (*b)(void *))
{
	go = done = started = 0;
	threads[0] = unit_thread_create(a, nullptr, 0);
	threads[1] = unit_thread_create(b, nullptr, 0);
	BUG_ON(IS_ERR(threads[0]) || IS_ERR(threads[1]));
	schedule(); // both wait for go
	go = 1;
	wake_up_process(threads[0]);
	wake_up_process(threads[1]);
	schedule(); // returns once both have ended
}

} // namespace

OVTEST(bench, sched_switch_between_two_kernel_threads)
{
	start(yielder, yielder);
	EXPECT_EQ(done, 2ul);
}

OVTEST(bench, sched_wake_up_a_sleeping_thread)
{
	static struct task_struct *sl[sleepers];
	for (auto &p : sl) {
		p = unit_thread_create(sleeper, nullptr, 0);
		BUG_ON(IS_ERR(p));
		get_task_struct(p);
	}
	schedule(); // all asleep
	int woken = 0;
	ovbench_start();
	for (auto *p : sl)
		woken += wake_up_process(p);
	ovbench_stop("sched.try_to_wake_up", sleepers, "wake-up");
	EXPECT_EQ(woken, int(sleepers));
	schedule(); // they end
	for (auto *p : sl)
		put_task_struct(p);
}

OVTEST(bench, sched_tick_with_two_runnable_threads)
{
	start(ticker, bystander);
	EXPECT_EQ(done, 1ul);
}

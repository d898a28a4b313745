// Scheduler benchmarks: a switch between two kernel threads (schedule and
// the context switch, both sharing the address space they borrow), the
// wake-up of a sleeping thread, the tick with two runnable threads, and a
// fair thread waking a FIFO (or fair) one that runs and sleeps again; the
// switch again with the two threads in two cpu-controller groups; the
// pressure hooks of an enqueue and a dequeue.
#include "bench.h"
#include "switch_pair.h"
#include "../../kernel/cgroup/cgroup-internal.h"
#include "../../kernel/sched/sched.h"

#include <ovrin/err.h>
#include <ovrin/irqflags.h>
#include <ovrin/psi.h>
#include <ovrin/sched.h>
#include <uapi/ovrin/sched.h>
#include "../unit/image/image.h"

namespace {

using namespace switch_pair;

constexpr unsigned sleepers = 32;

// The groups the two threads are moved to, when set.
struct task_group *groups_of[2];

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

// Sleeps again each time it is woken, until the waker is done.
int napper(void *)
{
	wait_for_go();
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(done))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return 0;
}

struct task_struct *threads[2];
const char *wake_name;

// Wakes the napper and gives way: the wake-up, the switch to it and the
// switch back are one round.
int waker(void *)
{
	wait_for_go();
	switches = nr_context_switches();
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		wake_up_process(threads[1]);
		schedule();
	}
	ovbench_stop(wake_name, rounds, "round");
	switches = nr_context_switches() - switches;
	done = 1;
	wake_up_process(threads[1]);
	return 0;
}

void start(int (*a)(void *), int (*b)(void *), int policy_b = SCHED_NORMAL)
{
	go = done = started = 0;
	threads[0] = unit_thread_create(a, nullptr, 0);
	threads[1] = unit_thread_create(b, nullptr, 0);
	BUG_ON(IS_ERR(threads[0]) || IS_ERR(threads[1]));
	for (int i = 0; i < 2; i++) {
		if (!groups_of[i])
			continue;
		// The thread follows its css set's group: a set naming it.
		static struct css_set sets[2];
		sets[i].subsys[cpu_cgrp_id] = &groups_of[i]->css;
		struct css_set *old = threads[i]->cgroups;
		threads[i]->cgroups = &sets[i];
		sched_move_task(threads[i]);
		threads[i]->cgroups = old;
	}
	if (policy_b != SCHED_NORMAL) {
		struct sched_param sp = {.sched_priority = 1};
		BUG_ON(sched_setscheduler_nocheck(threads[1], policy_b, &sp));
	}
	schedule(); // both wait for go
	go = 1;
	wake_up_process(threads[0]);
	wake_up_process(threads[1]);
	schedule(); // returns once both have ended
}

} // namespace

OVTEST(bench, sched_switch_between_two_kernel_threads)
{
	switch_name = "sched.switch";
	start(yielder, yielder);
	EXPECT_EQ(done, 2ul);
}

// Each hand-over puts one group's entity back and sets the other's as well
// as the threads'.
OVTEST(bench, sched_switch_between_tasks_of_two_cpu_groups)
{
	struct task_group *g[2];
	for (auto &tg : g) {
		tg = sched_create_group(&root_task_group);
		BUG_ON(IS_ERR(tg));
		sched_online_group(tg, &root_task_group);
	}
	groups_of[0] = g[0];
	groups_of[1] = g[1];
	switch_name = "sched.switch_two_groups";
	start(yielder, yielder);
	EXPECT_EQ(done, 2ul);
	groups_of[0] = groups_of[1] = nullptr;
	// The threads are gone; their groups may go after them.
	for (auto *tg : g) {
		sched_offline_group(tg);
		sched_destroy_group(tg);
	}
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

// The same hand-over to a FIFO thread and to a fair one: both switch
// twice a round.
OVTEST(bench, sched_wake_and_switch_to_a_fifo_thread)
{
	static const struct {
		int policy;
		const char *name;
	} cases[] = {
		{SCHED_FIFO, "sched.wake_switch_fifo"},
		{SCHED_NORMAL, "sched.wake_switch_fair"},
	};
	for (const auto &c : cases) {
		wake_name = c.name;
		start(waker, napper, c.policy);
		EXPECT_EQ(done, 1ul);
		EXPECT_EQ(switches, 2ull * rounds);
	}
}

namespace {
constinit struct task_struct psi_task = {};
}

// A wake-up's enqueue and a non-sleep dequeue, as the core reports them,
// of a task in the root cgroup (the system's group only) and of one a
// level below it (its own group too).
OVTEST(bench, psi_hooks_of_an_enqueue_and_a_dequeue)
{
	static struct cgroup child;
	static struct css_set cset;
	child.self.parent = &(&cgrp_dfl_root.cgrp)->self;
	BUG_ON(psi_cgroup_alloc(&child));
	static const struct {
		struct cgroup *cgrp;
		const char *name;
	} cases[] = {
		{nullptr, "psi.enqueue_dequeue"},
		{&child, "psi.enqueue_dequeue_child"},
	};
	psi_task.pid = 4343;
	for (const auto &c : cases) {
		cset.dfl_cgrp = c.cgrp ? c.cgrp : (&cgrp_dfl_root.cgrp);
		psi_task.cgroups = &cset;
		unsigned long flags = arch_local_irq_save();
		ovbench_start();
		for (unsigned i = 0; i < rounds; i++) {
			psi_enqueue(&psi_task, true);
			psi_dequeue(&psi_task, false);
		}
		ovbench_stop(c.name, rounds, "pair");
		arch_local_irq_restore(flags);
	}
	EXPECT_EQ(psi_task.psi_flags, 0u);
	psi_cgroup_free(&child);
}

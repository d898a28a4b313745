// New tasks' scheduling state (the reset-on-fork rules and the class by
// priority), load weights by policy and nice, the priority reported to
// user space, nice changes, and the bandwidth ratio.
#include "sched_fixture.h"

#include <ovrin/errno.h>

namespace {
alignas(THREAD_SIZE) union thread_union child_stack;
struct task_struct child;
} // namespace

OVTEST(sched_task, fork_resets_what_the_parent_asked_for)
{
	struct row {
		const char *name;
		unsigned policy;
		int static_prio, parent_normal_prio, parent_prio;
		bool reset;
		int ret;
		unsigned want_policy;
		int want_static, want_prio;
		const struct sched_class *want_class;
	} rows[] = {
		{"round-robin, reset", SCHED_RR, 120, 49, 49, true, 0, SCHED_NORMAL, 120, 120, &fair_sched_class},
		{"nice -5, reset", SCHED_NORMAL, 115, 115, 115, true, 0, SCHED_NORMAL, 120, 120, &fair_sched_class},
		{"nice 5, reset", SCHED_NORMAL, 125, 125, 125, true, 0, SCHED_NORMAL, 125, 125, &fair_sched_class},
		{"boosted parent", SCHED_NORMAL, 120, 120, 10, false, 0, SCHED_NORMAL, 120, 120, &fair_sched_class},
		{"FIFO parent", SCHED_FIFO, 120, 49, 49, false, 0, SCHED_FIFO, 120, 49, &rt_sched_class},
		{"deadline parent", SCHED_DEADLINE, 120, -1, -1, false, -EAGAIN, SCHED_DEADLINE, 120, -1, nullptr},
		{"deadline parent, reset", SCHED_DEADLINE, 120, -1, -1, true, 0, SCHED_NORMAL, 120, 120,
		 &fair_sched_class},
	};
	const int normal_prio = current->normal_prio;
	for (const row &r : rows) {
		t->context = r.name;
		child = {};
		child.stack = &child_stack;
		child.policy = r.policy;
		child.static_prio = r.static_prio;
		child.prio = r.parent_prio;
		child.sched_reset_on_fork = r.reset;
		current->normal_prio = r.parent_normal_prio;
		int ret = sched_fork(0, &child);
		current->normal_prio = normal_prio;
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(child.state, long(TASK_NEW));
		EXPECT_EQ(child.policy, r.want_policy);
		EXPECT_EQ(child.static_prio, r.want_static);
		EXPECT_EQ(child.prio, r.want_prio);
		EXPECT_EQ(child.sched_reset_on_fork, 0u);
		if (r.want_class)
			EXPECT_TRUE(child.sched_class == r.want_class);
		if (r.reset && !r.ret)
			EXPECT_EQ(child.se.load.weight,
				  static_cast<unsigned long>(sched_prio_to_weight[r.want_static - 100]));
	}
	t->context = nullptr;
}

OVTEST(sched_task, weights_and_reported_priorities)
{
	child = {};
	child.stack = &child_stack;
	child.state = TASK_NEW;
	child.policy = SCHED_IDLE;
	child.static_prio = 100;
	set_load_weight(&child);
	EXPECT_EQ(child.se.load.weight, 3ul);
	EXPECT_EQ(child.se.load.inv_weight, 0x55555555u);
	child.policy = SCHED_NORMAL;
	child.static_prio = NICE_TO_PRIO(-20);
	set_load_weight(&child);
	EXPECT_EQ(child.se.load.weight, 88761ul);
	EXPECT_EQ(child.se.load.inv_weight, 48388u);

	struct row {
		int prio;
		int want;
	} rows[] = {{0, -100}, {-1, -101}, {139, 39}, {120, 20}};
	for (const row &r : rows) {
		child.prio = r.prio;
		EXPECT_EQ(task_prio(&child), r.want);
	}
}

// A nice change of a queued task re-weights it; of a real-time task it only
// takes effect once the task is normal again.
OVTEST(sched_task, nice_changes)
{
	actors::scene s;
	set_user_nice(s.A, 5);
	EXPECT_EQ(s.A.task->se.load.weight, 335ul);
	EXPECT_EQ(s.A.task->prio, 125);
	set_user_nice(s.A, 0);
	EXPECT_EQ(s.A.task->se.load.weight, 1024ul);

	s.A.task->policy = SCHED_FIFO;
	s.A.task->prio = s.A.task->normal_prio = 49;
	set_user_nice(s.A, 5);
	EXPECT_EQ(s.A.task->static_prio, 125);
	EXPECT_EQ(s.A.task->prio, 49);
	EXPECT_EQ(s.A.task->se.load.weight, 1024ul);
	s.A.task->policy = SCHED_NORMAL;
	s.A.task->prio = s.A.task->normal_prio = s.A.task->static_prio = 120;
}

OVTEST(sched_task, bandwidth_ratio)
{
	EXPECT_EQ(to_ratio(1000000, 500000), 1ul << 19);
	EXPECT_EQ(to_ratio(0, 500000), 0ul);
	EXPECT_EQ(to_ratio(1000000, ~0ull), 1ul << 20);
	EXPECT_EQ(to_ratio(1000000000, 950000000), 996147ul);
}

// The real-time class against the fair one: a FIFO hog under the
// bandwidth throttle, round-robin rotation, and strict priority.
#include "sched_fixture.h"

#include <ovrin/sprintf.h>
#include <uapi/ovrin/sched.h>

using namespace schedtest;

namespace {

constexpr u64 MS = 1000000;

// The throttle's period timer, driven from the tick by the scheduler
// clock instead of the hardware timer: the real one is kept from starting.
u64 next_period;

void period_tick()
{
	if (unit_sched_clock_ns < next_period)
		return;
	next_period += def_rt_bandwidth.rt_period;
	do_sched_rt_period_timer(&def_rt_bandwidth, 1);
}

class bandwidth {
public:
	bandwidth() : active_(def_rt_bandwidth.rt_period_active), time_(this_rq()->rt.rt_time), hook_(tick_hook)
	{
		def_rt_bandwidth.rt_period_active = 1;
		this_rq()->rt.rt_time = 0;
		next_period = unit_sched_clock_ns + def_rt_bandwidth.rt_period;
		tick_hook = period_tick;
	}

private:
	keep<unsigned int> active_;
	keep<u64> time_;
	keep<void (*)()> hook_;
};

void set_policy(struct task_struct *p, int policy, int prio)
{
	struct sched_param sp = {.sched_priority = prio};
	BUG_ON(sched_setscheduler_nocheck(p, policy, &sp));
}

} // namespace

// A FIFO hog next to a fair one gets 950 ms of every second, the fair one
// the other 50 ms; the refill at the period's end lets the hog run again.
OVTEST(rt, fifo_hog_is_throttled_to_its_runtime)
{
	bandwidth bw;
	hogs<2> hs(2000 * MS, MS / 10);
	set_policy(hs.h[0].task, SCHED_FIFO, 10);
	EXPECT_EQ(hs.h[0].task->sched_class, &rt_sched_class);
	hs.run();
	u64 rt = hs.h[0].task->se.sum_exec_runtime, fair = hs.h[1].task->se.sum_exec_runtime;
	EXPECT_GE(rt, 1899 * MS);
	EXPECT_LE(rt, 1901 * MS);
	EXPECT_GE(fair, 99 * MS);
	EXPECT_LE(fair, 101 * MS);
	// Two throttles, each ended by a refill that handed the processor back.
	EXPECT_GE(hs.h[0].n_slices, 2u);
	EXPECT_GE(hs.h[0].first_slice, 950 * MS);
	EXPECT_LE(hs.h[0].first_slice, 951 * MS);
	EXPECT_EQ(this_rq()->rt.rt_throttled, 0);
}

// Without a limit the FIFO hog keeps the processor to its end.
OVTEST(rt, unlimited_runtime_never_throttles)
{
	bandwidth bw;
	keep<u64> runtime(this_rq()->rt.rt_runtime);
	this_rq()->rt.rt_runtime = ~0ull;
	hogs<2> hs(1200 * MS, MS);
	set_policy(hs.h[1].task, SCHED_FIFO, 1);
	hs.run();
	EXPECT_GE(hs.h[1].task->se.sum_exec_runtime, 1199 * MS);
	EXPECT_EQ(hs.h[0].task->se.sum_exec_runtime, 0u);
}

// Two round-robin tasks of one priority take turns of 25 ticks; FIFO tasks
// of one priority do not rotate, and a more urgent FIFO task runs alone.
OVTEST(rt, round_robin_rotates_every_slice_and_fifo_by_priority)
{
	static const struct {
		int policy[2];
		int prio[2];
		u64 first_runs; // the first turn before the other runs at all
	} cases[] = {
		{{SCHED_RR, SCHED_RR}, {5, 5}, 100 * MS},
		{{SCHED_FIFO, SCHED_FIFO}, {5, 5}, 600 * MS},
		{{SCHED_RR, SCHED_FIFO}, {5, 6}, 0},
	};
	for (const auto &c : cases) {
		bandwidth bw;
		hogs<2> hs(600 * MS, 4 * MS);
		for (int i = 0; i < 2; i++)
			set_policy(hs.h[i].task, c.policy[i], c.prio[i]);
		hs.run();
		if (c.first_runs == 100 * MS) {
			for (struct hog &h : hs.h) {
				ASSERT_TRUE(h.n_slices >= 2);
				for (unsigned i = 0; i < h.n_slices; i++)
					EXPECT_EQ(h.slices[i], 100 * MS);
				EXPECT_EQ(h.task->se.sum_exec_runtime, 300 * MS);
			}
		} else if (c.first_runs) {
			// Whichever started keeps the processor.
			u64 a = hs.h[0].task->se.sum_exec_runtime, b = hs.h[1].task->se.sum_exec_runtime;
			EXPECT_EQ(a + b, 600 * MS);
			EXPECT_TRUE(a == 0 || b == 0);
		} else {
			EXPECT_EQ(hs.h[0].task->se.sum_exec_runtime, 0u);
			EXPECT_EQ(hs.h[1].task->se.sum_exec_runtime, 600 * MS);
		}
		EXPECT_EQ(hs.h[0].task->sched_class->get_rr_interval(this_rq(), hs.h[0].task),
			  c.policy[0] == SCHED_RR ? 25u : 0u);
	}
}

// SysRq's reset puts user tasks' real-time policies back to normal, a
// negative nice to 0 and a positive one to 0 with the normal policy; kernel
// threads keep theirs.
OVTEST(rt, normalize_puts_user_tasks_back_to_normal)
{
	actors::scene s;
	set_policy(s.A, SCHED_RR, 20);
	set_user_nice(s.B, -5);
	set_user_nice(s.C, 5);
	set_policy(s.D, SCHED_FIFO, 30);
	// The actors are kernel threads: A, B and C pass for user tasks here.
	struct task_struct *users[] = {s.A, s.B, s.C};
	for (struct task_struct *p : users)
		p->flags &= ~PF_KTHREAD;
	normalize_rt_tasks();
	for (struct task_struct *p : users)
		p->flags |= PF_KTHREAD;
	EXPECT_EQ(s.A.task->policy, unsigned(SCHED_NORMAL));
	EXPECT_EQ(s.A.task->sched_class, &fair_sched_class);
	EXPECT_EQ(s.A.task->prio, DEFAULT_PRIO);
	EXPECT_EQ(task_nice(s.B), 0);
	EXPECT_EQ(task_nice(s.C), 0);
	EXPECT_EQ(s.C.task->policy, unsigned(SCHED_NORMAL));
	EXPECT_EQ(s.D.task->policy, unsigned(SCHED_FIFO));
	set_policy(s.D, SCHED_NORMAL, 0);
}

// The task dump: a line per task with its state letter, pid and parent,
// filtered by state; an idle sleep is not counted as uninterruptible.
OVTEST(rt, task_dump_lines_and_filter)
{
	actors::scene s;
	char line[96];
	snprintf(line, sizeof line, "task:%-15.15s state:D stack:    0 pid:%5d ppid:%6d flags:0x", s.A.task->comm,
		 task_pid_nr(s.A), task_pid_nr(s.A.task->real_parent));
	ovtest_capture_start();
	show_state_filter(TASK_UNINTERRUPTIBLE);
	ovtest_capture_stop();
	EXPECT_LOGGED(line);

	s.B.task->state = TASK_IDLE;
	snprintf(line, sizeof line, "pid:%5d ", task_pid_nr(s.B));
	ovtest_capture_start();
	show_state_filter(TASK_UNINTERRUPTIBLE);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains(line));
	ovtest_capture_start();
	sched_show_task(s.B);
	ovtest_capture_stop();
	EXPECT_LOGGED("state:I stack:");
	s.B.task->state = TASK_UNINTERRUPTIBLE;
}

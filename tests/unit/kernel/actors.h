// Actors: kernel threads that run a test's steps one at a time, for code
// that sleeps and wakes (locks, wait queues, completions).
//
// The test body runs on the boot task, which the scheduler made the idle
// task: it only ever gets the processor back when no actor can run.  So
// run(X, step) hands X a step and returns once every actor has finished or
// gone to sleep; X.busy() then says whether X's step is still asleep
// inside, X.sleeps() how often the step slept.  post() hands out a step
// without running anything, so that several steps start together: actors
// woken at the same time run in the order they were woken.
//
// The scheduler clock stands still unless a test moves it
// (unit_sched_clock_ns), so no actor gains on another by running; B alone
// has used a second of processor time before the scene starts, so a B
// woken by another actor runs only after the others have nothing left to
// do (as a task that waited for a lock while others kept running would).
// Nothing ticks either: a timed sleep ends when the test lets the time
// pass (pass_ticks); a scene starts with the timers already due run.
#pragma once

#include "ovtest.h"
#include "../image/image.h"
#include "time/pass_time.h"

#include <ovrin/err.h>
#include <ovrin/sched.h>
#include <ovrin/task.h>
#include <stubs/sched.h>

namespace actors {

typedef void (*step_fn)();

struct actor {
	struct task_struct *task;
	step_fn step;
	bool running;
	bool quit;
	unsigned long sleeps_;

	bool busy() const { return READ_ONCE(running); }
	unsigned long sleeps() const { return sleeps_; }
	unsigned long word() const { return reinterpret_cast<unsigned long>(task); }
	unsigned state() const { return static_cast<unsigned>(task->state); }
	operator struct task_struct *() const { return task; }
};

inline int actor_main(void *arg)
{
	struct actor *a = static_cast<struct actor *>(arg);
	for (;;) {
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (READ_ONCE(a->step) || READ_ONCE(a->quit))
				break;
			schedule();
		}
		__set_current_state(TASK_RUNNING);
		if (a->quit)
			return 0;
		unsigned long before = current->nvcsw;
		a->step();
		a->sleeps_ = current->nvcsw - before;
		WRITE_ONCE(a->step, nullptr);
		WRITE_ONCE(a->running, false);
	}
}

// Runs everything runnable until all of it sleeps or has ended.
inline void settle()
{
	schedule();
}

// n ticks go by: jiffies move on, the timers that ran out fire, and the
// actors whose timed sleeps they ended have their turn.
inline void pass_ticks(unsigned long n)
{
	time_test::pass_jiffies(n);
	settle();
}

// The cast of a scene; static, so that an actor left asleep by a failed
// test never points into a finished test's stack.
inline struct actor cast[4];

class scene {
public:
	struct actor &A = cast[0], &B = cast[1], &C = cast[2], &D = cast[3];

	scene()
	{
		// The wheel catches up with jiffies first: a case that moved
		// jiffies alone leaves the timers due since then unrun, and a
		// timed sleep armed behind them would be filed by that gap, far
		// coarser than its own distance.
		time_test::run_timers();
		for (struct actor &a : cast) {
			a = {};
			// The actors are the test's threads: they see its descriptors
			// and directories as the test changes them.
			a.task = unit_thread_create(actor_main, &a, CF_SHARE_FILES | CF_SHARE_FS);
			BUG_ON(IS_ERR(a.task));
			get_task_struct(a.task);
		}
		settle();
		// B has run a second longer than the others.
		run(B, [] { unit_sched_clock_ns += 1000000000ull; });
	}

	~scene()
	{
		for (struct actor &a : cast) {
			stub_set_signal(a.task, false, false);
			WRITE_ONCE(a.quit, true);
			wake_up_process(a.task);
		}
		settle();
		for (struct actor &a : cast) {
			// An actor still asleep in a step stays asleep: its record
			// is kept.
			if (a.task->state == TASK_DEAD)
				put_task_struct(a.task);
		}
	}

	scene(const scene &) = delete;
	scene &operator=(const scene &) = delete;

	void post(struct actor &a, step_fn fn)
	{
		WRITE_ONCE(a.running, true);
		WRITE_ONCE(a.step, fn);
		wake_up_process(a.task);
	}

	void run(struct actor &a, step_fn fn)
	{
		post(a, fn);
		settle();
	}
};

} // namespace actors

// Pretend tasks for the sleeping-lock tests, on top of the scheduler
// stand-in: spare task records that can be made current, a hook that runs
// whenever the current task goes to sleep (where the test plays the other
// tasks), per-task signals, and the log of tasks woken.
//
// Every test that uses this waits for the real scheduler: it will then be
// rewritten with real threads.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched.h>
#include <stubs/sched.h>

namespace task_sim {

// Task 0 is the boot task; A, B, C, D are spare ones.
inline struct task_struct *A() { return stub_task(0); }
inline struct task_struct *B() { return stub_task(1); }
inline struct task_struct *C() { return stub_task(2); }
inline struct task_struct *D() { return stub_task(3); }

inline unsigned long word(struct task_struct *p)
{
	return (unsigned long)p;
}

// Runs fn as task p, then comes back to the task that was current.
template <class F> void as(struct task_struct *p, F fn)
{
	struct task_struct *self = get_current();
	stub_set_current(p);
	fn();
	stub_set_current(self);
}

// The n-th task woken since the last reset, or null.
inline struct task_struct *woken(int n)
{
	struct task_struct *log[16];
	int len = stub_wake_log(log, 16);
	return n < len && n < 16 ? log[n] : nullptr;
}

inline int woken_count()
{
	struct task_struct *log[16];
	return stub_wake_log(log, 16);
}

// Resets the pretend tasks for a test and again when it ends, so that a
// failing test leaves no hook or switched task behind.
struct scope {
	scope() { stub_reset_tasks(); }
	~scope() { stub_reset_tasks(); }
};

} // namespace task_sim

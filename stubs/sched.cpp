// Stand-in for the scheduler's real-time class, pressure accounting and
// the signal core as a sleep looks at it: the pending signals a test sets.
#include <ovrin/compiler.h>
#include <ovrin/sched.h>

#include "sched.h"

extern "C" int signal_pending(struct task_struct *p)
{
	return p->sigpending || p->sigkill;
}

extern "C" int fatal_signal_pending(struct task_struct *p)
{
	return p->sigkill;
}

extern "C" int signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

// Sets a task's pending signals as a sleep sees them (for tests).
extern "C" void stub_set_signal(struct task_struct *p, bool pending, bool kill)
{
	p->sigpending = pending;
	p->sigkill = kill;
}

extern "C" int rt_task(struct task_struct *p)
{
	return p->prio < MAX_RT_PRIO;
}

// Memory-stall accounting: nothing is accounted.
extern "C" void psi_memstall_enter(unsigned long *)
{
}

extern "C" void psi_memstall_leave(unsigned long *)
{
}

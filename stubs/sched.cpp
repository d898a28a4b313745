// Stand-in for process management's task records until they are built:
// the boot task, the current-task lookup, task references and the pending
// signals a sleep looks at.
#include <asm/head.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/mm_fault.h>
#include <ovrin/sched.h>

#include "sched.h"

extern "C" {
// The boot thread, on init_thread_union (asm/head.h): the kernel image's
// initial thread stack, or the test images' own.  Its stack's thread_info
// names it.
constinit struct task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
	.usage = 2,
	.flags = PF_KTHREAD,
	.prio = DEFAULT_PRIO,
	.static_prio = DEFAULT_PRIO,
	.normal_prio = DEFAULT_PRIO,
	.policy = SCHED_NORMAL,
	.nr_cpus_allowed = 1,
	.cpus_mask = 1,
	.active_mm = &init_mm,
	.sas_ss_flags = SS_DISABLE,
};
}

// The task named by the running stack's thread_info; a stack that names
// none (a test's hand-made one) counts as the boot task's.
extern "C" struct task_struct *get_current(void)
{
	struct task_struct *t = current_thread_info()->task;
	return t ? t : &init_task;
}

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

extern "C" struct task_struct *get_task_struct(struct task_struct *p)
{
	p->usage++;
	return p;
}

extern "C" void put_task_struct(struct task_struct *p)
{
	if (--p->usage == 0)
		__put_task_struct(p);
}

// Memory-stall accounting: nothing is accounted.
extern "C" void psi_memstall_enter(unsigned long *)
{
}

extern "C" void psi_memstall_leave(unsigned long *)
{
}

// The task's fault record; no task means the current one.
extern "C" struct thread_struct *task_thread(struct task_struct *t)
{
	return &(t ? t : get_current())->thread;
}

extern "C" unsigned int current_personality(void)
{
	return get_current()->personality;
}

// The pid look-ups as inline steps: pid.cpp's out-of-line forms
// (task_active_pid_ns, pid_nr_ns, __task_pid_nr_ns) are made of them,
// and the calls on the caller's own ids (sys_ids.cpp) take them in line,
// as each of those calls is one look-up and nothing else.
#pragma once

#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

#include <asm/current.h>

// The namespace the task's own pid was made in (none for a task that
// has no pid yet or any more).
inline struct pid_namespace *pid_active_ns_of(struct task_struct *task)
{
	struct pid *pid = task->thread_pid;
	return pid ? pid->numbers[pid->level].ns : nullptr;
}

// The namespace the caller's numbers are in: its own pid's, the initial
// one before it has a pid.
inline struct pid_namespace *pid_ns_of_caller(struct task_struct *me)
{
	struct pid_namespace *ns = pid_active_ns_of(me);
	return likely(ns) ? ns : &init_pid_ns;
}

// pid's number in ns: 0 when ns does not see it (none, or a pid made in
// a namespace beside or above ns).
inline pid_t pid_nr_in(struct pid *pid, struct pid_namespace *ns)
{
	if (likely(pid && ns->level <= pid->level)) {
		struct upid *upid = &pid->numbers[ns->level];
		if (likely(upid->ns == ns))
			return upid->nr;
	}
	return 0;
}

// The task's pid of the type as ns numbers it.  A task whose signal
// record has gone has only its thread's number.
inline pid_t task_pid_nr_in(struct task_struct *task, enum pid_type type, struct pid_namespace *ns)
{
	if (type == PIDTYPE_PID)
		return pid_nr_in(task->thread_pid, ns);
	if (unlikely(!task->signal))
		return 0;
	return pid_nr_in(task->signal->pids[type], ns);
}

// The idle task of a processor brought up after the boot one: a copy of
// the caller that shares its address space, has no number of its own (it
// answers to the boot task's pid, as every idle task does) and is handed
// to the scheduler as that processor's idle task.
#include <ovrin/err.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/task.h>

extern "C" struct task_struct *fork_idle(int cpu)
{
	struct kernel_clone_args args = {};
	args.flags = CF_SHARE_VM;
	// One memory node: it is every processor's.
	struct task_struct *task = copy_process(&init_struct_pid, 0, 0, &args);
	if (IS_ERR(task))
		return task;
	task->thread_pid = &init_struct_pid;
	task->signal->pids[PIDTYPE_TGID] = &init_struct_pid;
	task->signal->pids[PIDTYPE_PGID] = &init_struct_pid;
	task->signal->pids[PIDTYPE_SID] = &init_struct_pid;
	init_idle(task, cpu);
	return task;
}

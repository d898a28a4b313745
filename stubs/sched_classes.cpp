// Stand-in for the scheduler's parts not built yet: autogroups (a task
// runs in the group its cgroup gives).
#include "../kernel/sched/sched.h"

#include <ovrin/errno.h>
#include <ovrin/sched_debug.h>

extern "C" void autogroup_init(struct task_struct *) {}

extern "C" struct task_group *autogroup_task_group(struct task_struct *, struct task_group *tg)
{
	return tg;
}

extern "C" void autogroup_free(struct task_group *) {}

extern "C" int autogroup_path(struct task_group *, char *, int)
{
	return 0;
}

// Every task stays in the root group, which has no autogroup line and no
// nice value of its own to set.
extern "C" void proc_sched_autogroup_show_task(struct task_struct *, struct seq_file *) {}

extern "C" int proc_sched_autogroup_set_nice(struct task_struct *, int nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE)
		return -EINVAL;
	if (nice < 0 && !can_nice(current, nice))
		return -EPERM;
	return 0;
}

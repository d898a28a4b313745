// Stand-in for process identities until process management is built: the
// boot task is pid 0 and the threads get the numbers their creation handed
// out; every task is named "swapper".  Only the current task and the tasks
// a test lists in stub_pid_tasks are found by number.
#include <ovrin/sched.h>
#include <ovrin/string.h>

#include "pid.h"

constinit struct task_struct *stub_pid_tasks[4] = {};

extern "C" int task_pid_nr(struct task_struct *task)
{
	return task->pid;
}

extern "C" char *__get_task_comm(char *buf, size_t size, struct task_struct *)
{
	static const char name[] = "swapper";
	size_t n = size - 1 < sizeof name - 1 ? size - 1 : sizeof name - 1;
	memcpy(buf, name, n);
	buf[n] = 0;
	return buf;
}

extern "C" struct task_struct *find_get_task_by_vpid(int nr)
{
	struct task_struct *found = nullptr;
	if (task_pid_nr(get_current()) == nr)
		found = get_current();
	for (struct task_struct *t : stub_pid_tasks)
		if (!found && t && task_pid_nr(t) == nr)
			found = t;
	if (found)
		get_task_struct(found);
	return found;
}

// Stand-in for the per-task state of process management that the memory
// core reads: the current task's flags word (reclaim, no-I/O and no-FS
// scopes, worker, core dump), the task name, OOM-victim and real-time
// status.  One task, the boot code, named "swapper".
#include <ovrin/sched.h>

#include "task_state.h"

extern "C" {

bool stub_task_oom_victim;
bool stub_task_rt;

unsigned int current_task_flags(void)
{
	return get_current()->flags;
}

void set_current_task_flags(unsigned int flags)
{
	get_current()->flags = flags;
}

const char *current_comm(void)
{
	return "swapper";
}

bool current_is_oom_victim(void)
{
	return stub_task_oom_victim;
}

bool current_is_rt(void)
{
	return stub_task_rt;
}

} // extern "C"

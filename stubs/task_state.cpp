// Stand-in for the per-task state the memory core reads that process
// management does not keep yet: OOM-victim status.
#include <ovrin/sched.h>

#include "task_state.h"

extern "C" {

bool stub_task_oom_victim;

bool current_is_oom_victim(void)
{
	return stub_task_oom_victim;
}

} // extern "C"

// Stand-in for the per-task state the memory core reads that process
// management does not keep yet: real-time status.
#include <ovrin/sched.h>

#include "task_state.h"

extern "C" {

bool stub_task_rt;

bool current_is_rt(void)
{
	return stub_task_rt;
}

} // extern "C"

// Stand-in for the per-task state the memory core reads that process
// management does not keep yet: OOM-victim and real-time status, and the
// resource limits (the same for every task).
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

#include "task_state.h"

extern "C" {

bool stub_task_oom_victim;
bool stub_task_rt;

bool current_is_oom_victim(void)
{
	return stub_task_oom_victim;
}

bool current_is_rt(void)
{
	return stub_task_rt;
}

// Soft limits, shared by every task: an 8 MiB stack and 8 MiB of locked
// memory, the default 1024 open files, no raising of priority without the
// capability (RLIMIT_NICE 0), the rest unlimited.
constinit unsigned long stub_rlimits[RLIM_NLIMITS] = {
	RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, 8UL << 20,     RLIM_INFINITY, RLIM_INFINITY,
	RLIM_INFINITY, INR_OPEN_CUR,  8UL << 20,     RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY,
	RLIM_INFINITY, 0,             RLIM_INFINITY, RLIM_INFINITY,
};

// The CPU-time timers raise the CPU-time and real-time run-time soft
// limits in the task's own record as they warn: those two are read from
// there.
static bool own_record(unsigned int limit)
{
	return limit == RLIMIT_CPU || limit == RLIMIT_RTTIME;
}

// A limit number past the table reads as 0.
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit)
{
	if (own_record(limit))
		return READ_ONCE((task ? task : current)->signal->rlim[limit].rlim_cur);
	return limit < RLIM_NLIMITS ? stub_rlimits[limit] : 0;
}

unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(nullptr, limit);
}

// Hard limits: all unlimited.
constinit unsigned long stub_rlimits_max[RLIM_NLIMITS] = {
	RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY,
	RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY,
	RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY,
};

unsigned long rlimit_max(unsigned int limit)
{
	if (own_record(limit))
		return READ_ONCE(current->signal->rlim[limit].rlim_max);
	return limit < RLIM_NLIMITS ? stub_rlimits_max[limit] : 0;
}

} // extern "C"

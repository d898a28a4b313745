// Stand-in for resource limits until process management keeps them: one
// set of soft limits shared by every task, each 0 unless a test sets it
// (for RLIMIT_NICE: no raising of priority without the capability; for
// RLIMIT_MEMLOCK: no locked memory without the capability).
#include <ovrin/resource.h>

#include "rlimit.h"

extern "C" {
constinit unsigned long stub_rlimits[RLIM_NLIMITS] = {};

unsigned long task_rlimit(const struct task_struct *, unsigned int limit)
{
	return limit < RLIM_NLIMITS ? stub_rlimits[limit] : 0;
}

unsigned long rlimit(unsigned int limit)
{
	return task_rlimit(nullptr, limit);
}
}

// Stand-in for resource limits until process management keeps them: every
// soft limit is 0 (for RLIMIT_NICE: no raising of priority without the
// capability).
#include <ovrin/resource.h>

extern "C" unsigned long task_rlimit(const struct task_struct *, unsigned int)
{
	return 0;
}

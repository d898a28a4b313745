// Stand-in for process management's resource limits until tasks carry
// them: one table of soft limits for every task, at the defaults, which
// tests may change (stub_rlimit).
#include "rlimit.h"

#include <ovrin/resource.h>

extern "C" {
constinit unsigned long stub_rlimit[RLIM_NLIMITS] = {
	~0UL, ~0UL, ~0UL, 8UL << 20, 0, ~0UL, ~0UL, INR_OPEN_CUR, ~0UL, ~0UL, ~0UL, ~0UL, ~0UL, 0, 0, ~0UL,
};
}

extern "C" unsigned long rlimit(unsigned int limit)
{
	return limit < RLIM_NLIMITS ? stub_rlimit[limit] : ~0UL;
}

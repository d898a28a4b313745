// Stand-in for the per-thread state until threads exist: one thread_info
// for everything that runs, starting like the boot thread with no address
// limit (KERNEL_DS).
#include <asm/thread_info.h>

namespace {
constinit struct thread_info stub_thread_info = {0};
}

extern "C" struct thread_info *current_thread_info(void)
{
	return &stub_thread_info;
}

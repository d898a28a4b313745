// Stand-in for the per-thread state until threads exist: one thread_info
// for everything that runs, starting like the boot thread with no address
// limit (KERNEL_DS).  Code that runs on a stack of its own with a
// thread_info at its base (the entry code finds it from sp) points
// stub_current_thread_info at it for as long as it runs there.
#include <asm/thread_info.h>

namespace {
constinit struct thread_info stub_thread_info = {};
}

extern "C" {
constinit struct thread_info *stub_current_thread_info = &stub_thread_info;

struct thread_info *current_thread_info(void)
{
	return stub_current_thread_info;
}
}

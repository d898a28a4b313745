// The initial thread's stack area: the boot stack until the scheduler
// exists, then the idle task's kernel stack.  Its 8 KiB alignment lets the
// thread's own record, at its base, be found from the stack pointer.
#include <asm/domain.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/sched.h>

extern "C" {
__section(".data..init_task") __aligned(THREAD_SIZE) constinit union thread_union
	init_thread_union = {.thread_info = {
		.addr_limit = 0, // KERNEL_DS
		.task = &init_task,
		.cpu_domain = DACR_KERNEL,
	}};
}

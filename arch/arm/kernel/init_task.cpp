// The initial thread's stack area: the boot stack until the scheduler
// exists, then the idle task's kernel stack.  Its 8 KiB alignment lets the
// thread's own record be found from the stack pointer.
#include <asm/head.h>
#include <ovrin/compiler.h>

extern "C" {
__section(".data..init_task") __aligned(THREAD_SIZE) constinit unsigned long
	init_thread_union[THREAD_SIZE / sizeof(unsigned long)] = {};
}

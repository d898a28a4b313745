// The initial thread's stack area: the boot stack until the scheduler
// exists, then the idle task's kernel stack.  Its 8 KiB alignment lets the
// thread's own record, at its base, be found from the stack pointer.
#include <asm/domain.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/sched.h>

// Zero-initialised: its thread record's two non-zero words are stored by
// the entry code with the bss (the address limit is KERNEL_DS, 0).
extern "C" {
__aligned(THREAD_SIZE) constinit union thread_union init_thread_union;
}
BSS_INIT_WORD(init_thread_task, reinterpret_cast<unsigned long *>(&init_thread_union.thread_info.task),
	      reinterpret_cast<unsigned long>(&init_task));
BSS_INIT_WORD(init_thread_domain, reinterpret_cast<unsigned long *>(&init_thread_union.thread_info.cpu_domain),
	      DACR_KERNEL);

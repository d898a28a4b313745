// The task running on this processor: the task its stack's thread_info
// names.  Inline, since nearly every path asks for it, and never traced
// (the tracer itself asks for it).  A stack that names none (a test's
// hand-made one) counts as the boot task's.
#pragma once

#include <asm/thread_info.h>
#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// The boot thread, later the idle task.
extern struct task_struct init_task;
__END_DECLS

static __always_inline struct task_struct *get_current(void)
{
	// One statement without volatile or memory operands: the task of a
	// running stack never changes, so the compiler may reuse the answer
	// within a function, across barriers and calls alike.
	struct task_struct *t;
	__asm__("bic	%0, sp, #0x1fc0\n\t"
		"bic	%0, %0, #0x3f\n\t"
		"ldr	%0, [%0, %1]"
		: "=r"(t)
		: "i"(TI_TASK));
	return likely(t) ? t : &init_task;
}

#define current get_current()

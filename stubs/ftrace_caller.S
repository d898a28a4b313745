/*
 * Stand-in for function tracing's entry point until tracing is built:
 * ftrace_caller exists (modules' veneers name it) and returns at once, as
 * the profiling hook does: the caller's lr back from the stack.
 */
#include <asm/assembler.h>

	.text
ENTRY(ftrace_caller)
	mov	ip, lr
	ldmia	sp!, {lr}
	mov	pc, ip
ENDPROC(ftrace_caller)

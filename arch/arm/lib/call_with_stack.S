/*
 * Runs a function on another stack: for code that must leave the current
 * one (the restart path, which may tear down the mapping it lives in).
 */
#include <asm/assembler.h>

	.text
/* unsigned long call_with_stack(fn, arg, sp): fn(arg) with sp as its
 * stack top; returns fn's result on the caller's stack. */
ENTRY(call_with_stack)
	.cantunwind
	str	sp, [r2, #-4]!
	str	lr, [r2, #-4]!
	mov	sp, r2
	mov	r2, r0
	mov	r0, r1
	blx	r2
	ldr	lr, [sp]
	ldr	sp, [sp, #4]
	mov	pc, lr
ENDPROC(call_with_stack)

/*
 * Function tracing's entry code.  Every traceable function starts with
 *
 *	push	{lr}
 *	bl	__gnu_mcount_nc
 *
 * and start-up turns the bl into a pop of lr; tracing turns it back into
 * a bl to ftrace_caller (clients that need no registers) or to
 * ftrace_regs_caller (a full register frame).  On entry to any of them
 * lr is the return address into the traced function and the word at sp
 * is the traced function's own return address (its parent), which the
 * prologue pushed; each one resumes the traced function with that word
 * popped back into lr, so the function runs as if untraced.
 *
 * The callback is called through the patchable bl at ftrace_call (and
 * ftrace_regs_call), which holds a bl to ftrace_stub until a client
 * comes: (ip = the site, parent ip, function_trace_op, frame or NULL).
 */
#include <asm/assembler.h>

	.text
	.arm

/* Before tracing is set up, and for sites that are not converted. */
ENTRY(__gnu_mcount_nc)
	mov	ip, lr
	ldmia	sp!, {lr}
	mov	pc, ip
ENDPROC(__gnu_mcount_nc)

/* r0-r3 and lr make five words: with the prologue's one the stack stays
 * 8-byte aligned for the callback. */
ENTRY(ftrace_caller)
	stmdb	sp!, {r0-r3, lr}
	bic	r0, lr, #1
	sub	r0, r0, #4
	ldr	r1, [sp, #20]
	ldr	r2, =function_trace_op
	ldr	r2, [r2]
	mov	r3, #0
	.globl	ftrace_call
ftrace_call:
	bl	ftrace_stub
	ldmia	sp!, {r0-r3, ip}
	ldmia	sp!, {lr}
	mov	pc, ip
ENDPROC(ftrace_caller)

/*
 * A pt_regs frame (72 bytes) with one word of padding above it, so that
 * the stack stays 8-byte aligned:
 *
 *	sp + 0 .. 48	r0-r12
 *	sp + 52		sp before the prologue's push (sp + 80)
 *	sp + 56		lr: the parent
 *	sp + 60		pc: the return address into the traced function
 *	sp + 64		cpsr, not written
 *	sp + 68		the original r0
 *	sp + 72		padding
 *	sp + 76		the word the prologue pushed
 *
 * The callback may edit the frame: registers, lr and pc are taken from it
 * on the way back.
 */
ENTRY(ftrace_regs_caller)
	sub	sp, sp, #76
	stmia	sp, {r0-r12}
	str	r0, [sp, #68]
	add	r0, sp, #80
	ldr	r1, [sp, #76]
	mov	r2, lr
	add	r3, sp, #52
	stmia	r3, {r0-r2}
	bic	r0, lr, #1
	sub	r0, r0, #4
	ldr	r2, =function_trace_op
	ldr	r2, [r2]
	mov	r3, sp
	.globl	ftrace_regs_call
ftrace_regs_call:
	bl	ftrace_stub
	ldr	lr, [sp, #56]
	ldr	r0, [sp, #60]
	str	r0, [sp, #72]
	ldmia	sp, {r0-r12}
	add	sp, sp, #72
	ldr	pc, [sp], #8
ENDPROC(ftrace_regs_caller)

/* The callback of "nothing to do". */
ENTRY(ftrace_stub)
	mov	pc, lr
ENDPROC(ftrace_stub)

/*
 * Macros shared by the exception and system-call entry code: register
 * roles, finding the thread, interrupt masking, the domain register, and
 * the single way back to user mode.
 */
#pragma once

#ifndef __ASSEMBLY__
#error "assembly only"
#endif

#include <asm/domain.h>
#include <asm/linkage.h>
#include <asm/memory.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>

	.syntax	unified

#define S_OFF		8		/* r4, r5 pushed below a system call's frame */

/* Register roles while a system call runs (all callee-saved). */
scno	.req	r7		@ call number
tbl	.req	r8		@ call table; non-zero "returning from a call" flag
why	.req	r8		@ the same register, cleared when not restartable
tsk	.req	r9		@ current thread_info

	.macro	get_thread_info, rd
	mov	\rd, sp, lsr #13
	mov	\rd, \rd, lsl #13
	.endm

	.macro	disable_irq
	msr	cpsr_c, #(SVC_MODE | PSR_I_BIT)
	.endm

	.macro	enable_irq
	msr	cpsr_c, #SVC_MODE
	.endm

	/* Sets the whole domain register. */
	.macro	set_dacr, value, tmp
	mov	\tmp, #\value
	mcr	p15, 0, \tmp, c3, c0, 0
	.endm

	/* User code may run with another alignment-check setting. */
	.macro	alignment_trap, rtmp1, rtmp2
	ldr	\rtmp1, =cr_alignment
	ldr	\rtmp1, [\rtmp1]
	mrc	p15, 0, \rtmp2, c1, c0, 0
	teq	\rtmp1, \rtmp2
	mcrne	p15, 0, \rtmp1, c1, c0, 0
	.endm

	/* A BUG site whose report names \msg in place of a file. */
	.macro	asm_bug, msg
9998:	.word	0xe7f001f2
	.pushsection __bug_table, "a"
	.balign	4
	.long	9998b, 9997f
	.short	0, 0
	.popsection
	.pushsection .rodata.str1.4, "aMS", %progbits, 1
9997:	.asciz	"\msg"
	.popsection
	.endm

	/*
	 * Back to user mode from the frame at sp (+ \offset).  With \fast, r0
	 * already holds the result and is not reloaded.  The saved status
	 * must describe user mode with IRQs on.
	 */
	.macro	restore_user_regs, fast = 0, offset = 0
	set_dacr DACR_UACCESS, r1
	ldr	r1, [sp, #\offset + S_PSR]
	ldr	lr, [sp, #\offset + S_PC]!
	tst	r1, #PSR_USER_BAD_BITS
	bne	9996f
	msr	spsr_cxsf, r1
	.if	\fast
	ldmdb	sp, {r1 - lr}^
	.else
	ldmdb	sp, {r0 - lr}^
	.endif
	mov	r0, r0				@ no banked register access right after ldm ^
	add	sp, sp, #PT_REGS_SIZE - S_PC
	movs	pc, lr
9996:	asm_bug "Returning to usermode but unexpected PSR bits set?"
	.endm

/*
 * System-call entry and the return to user mode: vector_swi saves the
 * caller's registers and dispatches through the call table; every return
 * to user mode passes the work loop, which reschedules, delivers signals
 * and restarts interrupted calls.
 */
#include "entry-header.h"
#include <asm/unistd.h>
#include <uapi/ovrin/errno.h>

	.arm
	.text

/*
 * The fast return from a table call: r0 holds the result, nothing has
 * been stored in the frame yet, and the handler's r4 and r5 are still
 * pushed below it (the register restore steps over them).  One load
 * takes the work flags and the address limit (thread_info's first three
 * words).
 */
	.balign	32
ENTRY(ret_fast_syscall)
	disable_irq
	ldmia	tsk, {r1 - r3}			@ flags, preempt count, address limit
	cmp	r3, #TASK_SIZE
	bne	fast_limit_failed
1:	movs	r2, r1, lsl #16			@ any work pending?
	bne	fast_work_pending
	restore_user_regs fast = 1, offset = S_OFF

fast_limit_failed:
	str	r0, [sp, #S_OFF + S_R0]		@ keep the result across the check
	bl	addr_limit_check_failed
	ldr	r0, [sp, #S_OFF + S_R0]
	ldr	r1, [tsk, #TI_FLAGS]
	b	1b

fast_work_pending:
	add	sp, sp, #S_OFF			@ drop the pushed r4, r5
	str	r0, [sp, #S_R0]
	tst	r1, #_TIF_SYSCALL_WORK
	bne	__sys_trace_return_nosave
	/* fall through */
slow_work_pending:
	mov	r0, sp				@ regs
	mov	r2, why				@ returning from a real call?
	bl	do_work_pending
	cmp	r0, #0
	beq	no_work_pending
	movlt	scno, #0			@ -516: restart_syscall instead
	ldmia	sp, {r0 - r6}			@ the arguments, as saved
	b	local_restart
ENDPROC(ret_fast_syscall)

/*
 * The slow return, used by the traced paths and every exception: IRQs
 * enabled on entry to ret_to_user, masked on entry to ret_to_user_from_irq.
 */
ENTRY(ret_to_user)
ret_slow_syscall:
	disable_irq
ENTRY(ret_to_user_from_irq)
	get_thread_info tsk
	ldr	r2, [tsk, #TI_ADDR_LIMIT]
	cmp	r2, #TASK_SIZE
	blne	addr_limit_check_failed
	ldr	r1, [tsk, #TI_FLAGS]
	movs	r2, r1, lsl #16
	bne	slow_work_pending
no_work_pending:
	restore_user_regs fast = 0
ENDPROC(ret_to_user_from_irq)
ENDPROC(ret_to_user)

/*
 * The first code a new thread runs (its saved pc).  r4 and r5 hold a
 * kernel thread's argument and function; a user thread's frame holds 0
 * in r0.
 */
ENTRY(ret_from_fork)
	bl	schedule_tail			@ r0: the previous task
	cmp	r5, #0
	movne	r0, r4
	adrne	lr, 1f
	movne	pc, r5
1:	get_thread_info tsk
	mov	why, #0
	b	ret_slow_syscall
ENDPROC(ret_from_fork)

/*
 * ---------------------------------------------------------------------
 * The supervisor-call vector (EABI: number in r7, arguments r0-r5).
 */
	.balign	32
ENTRY(vector_swi)
	sub	sp, sp, #PT_REGS_SIZE
	stmia	sp, {r0 - lr}^			@ the caller's r0 - r12, sp and lr
	mrs	r8, spsr
	str	lr, [sp, #S_PC]			@ return to the next instruction
	str	r8, [sp, #S_PSR]
	str	r0, [sp, #S_OLD_R0]		@ for a restart
	mov	fp, #0
	get_thread_info tsk
	/*
	 * User code runs with the kernel's alignment setting but after an
	 * alignment fault taken with "ignore" (arch/arm/mm/alignment.cpp),
	 * which marks the thread: only then can the control register differ.
	 */
	ldr	r10, [tsk, #TI_FLAGS]
	tst	r10, #_TIF_ALIGNMENT_OFF
	bne	__swi_alignment
__swi_aligned:
	enable_irq
	set_dacr DACR_KERNEL, ip			@ user memory only through uaccess
	str	scno, [tsk, #TI_SYSCALL]		@ the call this thread is in
	ldr	tbl, =sys_call_table
	stmdb	sp!, {r4, r5}			@ the fifth and sixth arguments
	tst	r10, #_TIF_SYSCALL_WORK
	bne	__sys_trace

__swi_dispatch:
	cmp	scno, #NR_syscalls
	adr	lr, ret_fast_syscall
	ldrlo	pc, [tbl, scno, lsl #2]

	/*
	 * Outside the table: a private call, or no call at all, which gets
	 * sys_ni_syscall's answer right here.
	 */
2:	cmp	scno, #0xf0000
	bhs	__arm_private
	mvn	r0, #ENOSYS - 1			@ -ENOSYS
	mov	pc, lr

__arm_private:
	add	r1, sp, #S_OFF
	mov	r0, scno
	b	arm_syscall

/* A restart after a signal: the flags are read again. */
local_restart:
	ldr	r10, [tsk, #TI_FLAGS]
	stmdb	sp!, {r4, r5}
	tst	r10, #_TIF_SYSCALL_WORK
	beq	__swi_dispatch
	b	__sys_trace

/*
 * With interrupts still masked: the kernel's alignment setting back, the
 * mark cleared (r10 keeps the other flags for the dispatch).
 */
__swi_alignment:
	bic	r10, r10, #_TIF_ALIGNMENT_OFF
	str	r10, [tsk, #TI_FLAGS]
	alignment_trap r8, r12
	b	__swi_aligned
ENDPROC(vector_swi)

/* A thread that asked for tracing of its calls. */
__sys_trace:
	mov	r1, scno
	add	r0, sp, #S_OFF
	bl	syscall_trace_enter
	mov	scno, r0
	adr	lr, __sys_trace_return
	cmp	scno, #NR_syscalls
	addlo	r1, sp, #S_OFF
	ldmialo	r1, {r0 - r6}			@ a tracer may have changed them
	stmialo	sp, {r4, r5}
	ldrlo	pc, [tbl, scno, lsl #2]
	cmn	scno, #1			@ -1: skip the call
	bne	2b
	add	sp, sp, #S_OFF
__sys_trace_return_nosave:
	enable_irq
	b	1f

__sys_trace_return:
	str	r0, [sp, #S_R0 + S_OFF]!
	/*
	 * Every traced entry has its exit work, whatever bits are left: the
	 * entry opened an audit record for any task with an audit context,
	 * a filtered one whose audit bit its last call cleared included.
	 */
1:	mov	r0, sp
	bl	syscall_trace_exit
	b	ret_slow_syscall

	.ltorg

/*
 * ---------------------------------------------------------------------
 * Table wrappers that need the frame.
 */
ENTRY(sys_sigreturn_wrapper)
	add	r0, sp, #S_OFF
	mov	why, #0				@ not restartable
	b	sys_sigreturn
ENDPROC(sys_sigreturn_wrapper)

ENTRY(sys_rt_sigreturn_wrapper)
	add	r0, sp, #S_OFF
	mov	why, #0
	b	sys_rt_sigreturn
ENDPROC(sys_rt_sigreturn_wrapper)


/*
 * Exception vectors and the kernel's entry and exit for interrupts, FIQs,
 * aborts and undefined instructions, from user mode and from kernel mode.
 *
 * The vectors page image below is copied to 0xffff0000 by early_trap_init:
 * the vector table at offset 0, the user helpers (kuser helpers) ending at
 * 0x1000, the stubs with their mode tables at 0x1000.  A stub runs in the
 * exception mode, whose sp addresses a three-word save area (r0, return
 * address, status); it switches to SVC mode through its mode table, and
 * the handlers here build the register frame on the SVC stack.
 */
#include "entry-header.h"
#include <asm/traps.h>

	.arm

/*
 * ---------------------------------------------------------------------
 * Entry from kernel mode: an svc_pt_regs frame ending 8-byte aligned.
 * In: r0 = save area.  Out: r4 = return address, r5 = saved status.
 * \dabt: only the kernel domain is made client (a fault inside a user
 * access must keep user access open while the instruction is decoded).
 */
	.macro	svc_entry, dabt = 0
	sub	sp, sp, #(SVC_REGS_SIZE - 4)
	tst	sp, #4
	subeq	sp, sp, #4
	stmia	sp, {r1 - r12}
	ldmia	r0, {r3 - r5}			@ r0, return address, status
	add	r7, sp, #S_SP - 4
	mov	r6, #-1
	add	r2, sp, #(SVC_REGS_SIZE - 4)
	addeq	r2, r2, #4			@ the interrupted sp
	str	r3, [sp, #-4]!			@ r0: the frame starts here
	mov	r3, lr
	stmia	r7, {r2 - r6}			@ sp, lr, pc, cpsr, ORIG_r0

	get_thread_info r0
	ldr	r1, [r0, #TI_ADDR_LIMIT]
	mov	r2, #TASK_SIZE
	str	r2, [r0, #TI_ADDR_LIMIT]
	str	r1, [sp, #SVC_ADDR_LIMIT]
	mrc	p15, 0, r0, c3, c0, 0
	str	r0, [sp, #SVC_DACR]
	.if	\dabt
	bic	r0, r0, #domain_mask(DOMAIN_KERNEL)
	orr	r0, r0, #domain_val(DOMAIN_KERNEL, DOMAIN_CLIENT)
	mcr	p15, 0, r0, c3, c0, 0
	.else
	set_dacr DACR_KERNEL, r0
	.endif
	mov	fp, #0
	.endm

	/* Back to kernel mode; IRQs masked. */
	.macro	svc_exit
	disable_irq
	ldr	r1, [sp, #SVC_ADDR_LIMIT]
	ldr	r0, [sp, #SVC_DACR]
	get_thread_info r2
	str	r1, [r2, #TI_ADDR_LIMIT]
	mcr	p15, 0, r0, c3, c0, 0
	ldr	r5, [sp, #S_PSR]		@ a hook may have changed it
	msr	spsr_cxsf, r5
	ldmia	sp, {r0 - pc}^
	.endm

	/* Back to kernel mode from a FIQ: FIQ mode's r8 and r9 as scratch. */
	.macro	svc_exit_via_fiq
	ldr	r1, [sp, #SVC_ADDR_LIMIT]
	ldr	r0, [sp, #SVC_DACR]
	get_thread_info r2
	str	r1, [r2, #TI_ADDR_LIMIT]
	mcr	p15, 0, r0, c3, c0, 0
	mov	r0, sp
	ldmib	r0, {r1 - r14}
	msr	cpsr_c, #(FIQ_MODE | PSR_I_BIT | PSR_F_BIT)
	add	r8, r0, #S_PC
	ldr	r9, [r0, #S_PSR]
	msr	spsr_cxsf, r9
	ldr	r0, [r0, #S_R0]
	ldmia	r8, {pc}^
	.endm

/*
 * ---------------------------------------------------------------------
 * Entry from user mode: a pt_regs at the top of the thread's stack.
 * In: r0 = save area.  Out: r4 = return address, r5 = saved status.
 * \uaccess: close user access now (IRQ, prefetch abort, FIQ); data aborts
 * and undefined instructions close it once the instruction has been read.
 */
	.macro	usr_entry, uaccess = 1
	sub	sp, sp, #PT_REGS_SIZE
	stmib	sp, {r1 - r12}
	ldmia	r0, {r3 - r5}
	add	r0, sp, #S_PC
	mov	r6, #-1
	str	r3, [sp]
	stmia	r0, {r4 - r6}			@ pc, cpsr, ORIG_r0
	stmdb	r0, {sp, lr}^			@ the user sp and lr
	alignment_trap r0, r1
	.if	\uaccess
	set_dacr DACR_KERNEL, r0
	.endif
	mov	fp, #0
	.endm

	/*
	 * An interrupted compare-and-exchange helper restarts from its load,
	 * which makes it atomic on this processor.
	 */
	.macro	kuser_cmpxchg_check
	cmp	r4, #TASK_SIZE
	blhs	kuser_rewind
	.endm

	.macro	irq_handler
	ldr	r1, =handle_arch_irq
	mov	r0, sp
	adr	lr, 9995f
	ldr	pc, [r1]
9995:
	.endm

	.section .text.entry, "ax", %progbits
	.balign	32
	.globl	__entry_text_start
__entry_text_start:

kuser_rewind:
	ldr	r0, =0xffff0f6c
	sub	r1, r4, r0
	cmp	r1, #(0xffff0f78 - 0xffff0f6c)
	strls	r0, [sp, #S_PC]
	movls	pc, lr
	ldr	r0, =0xffff0fc0
	sub	r1, r4, r0
	cmp	r1, #(0xffff0fc8 - 0xffff0fc0)
	strls	r0, [sp, #S_PC]
	mov	pc, lr

/* Invalid modes: a pt_regs of the current mode's registers, then bad_mode. */
	.macro	inv_entry, reason
	sub	sp, sp, #PT_REGS_SIZE
	stmib	sp, {r1 - lr}
	mov	r1, #\reason
	.endm

ENTRY(__pabt_invalid)
	inv_entry BAD_PREFETCH
	b	common_invalid
ENDPROC(__pabt_invalid)

ENTRY(__dabt_invalid)
	inv_entry BAD_DATA
	b	common_invalid
ENDPROC(__dabt_invalid)

ENTRY(__irq_invalid)
	inv_entry BAD_IRQ
	b	common_invalid
ENDPROC(__irq_invalid)

ENTRY(__und_invalid)
	inv_entry BAD_UNDEFINSTR
common_invalid:
	mov	fp, #0
	ldmia	r0, {r4 - r6}
	add	r0, sp, #S_PC
	mov	r7, #-1
	str	r4, [sp]
	stmia	r0, {r5 - r7}
	mov	r0, sp
	b	bad_mode
ENDPROC(__und_invalid)

/* ---------------------------------------------------------------------
 * Kernel mode. */
ENTRY(__dabt_svc)
	svc_entry dabt = 1
	mov	r2, sp
	bl	v5t_early_abort			@ r4 pc, r5 cpsr, r2 frame
	svc_exit
ENDPROC(__dabt_svc)

ENTRY(__irq_svc)
	svc_entry
	irq_handler
	svc_exit				@ not preemptible: no reschedule
ENDPROC(__irq_svc)

ENTRY(__und_svc)
	svc_entry
	mov	r1, #4				@ the kernel runs ARM code only
	adr	lr, __und_svc_finish
	b	__und_fault
__und_svc_finish:
	svc_exit
ENDPROC(__und_svc)

ENTRY(__pabt_svc)
	svc_entry
	mov	r2, sp
	bl	legacy_pabort
	svc_exit
ENDPROC(__pabt_svc)

ENTRY(__fiq_svc)
	svc_entry
	mov	r0, sp
	bl	handle_fiq_as_nmi
	svc_exit_via_fiq
ENDPROC(__fiq_svc)

/*
 * A FIQ taken in abort mode may have arrived before the abort entry saved
 * abort mode's lr and status: keep them across the handler.
 */
ENTRY(__fiq_abt)
	svc_entry
	msr	cpsr_c, #(ABT_MODE | PSR_I_BIT | PSR_F_BIT)
	mov	r0, lr
	mrs	r1, spsr
	msr	cpsr_c, #(SVC_MODE | PSR_I_BIT | PSR_F_BIT)
	push	{r0, r1}
	add	r0, sp, #8
	bl	handle_fiq_as_nmi
	pop	{r0, r1}
	msr	cpsr_c, #(ABT_MODE | PSR_I_BIT | PSR_F_BIT)
	mov	lr, r0
	msr	spsr_cxsf, r1
	msr	cpsr_c, #(SVC_MODE | PSR_I_BIT | PSR_F_BIT)
	svc_exit_via_fiq
ENDPROC(__fiq_abt)

/* ---------------------------------------------------------------------
 * User mode. */
ENTRY(__dabt_usr)
	usr_entry uaccess = 0
	kuser_cmpxchg_check
	mov	r2, sp
	adr	lr, ret_from_exception
	b	v5t_early_abort
ENDPROC(__dabt_usr)

ENTRY(__irq_usr)
	usr_entry
	kuser_cmpxchg_check
	irq_handler
	mov	why, #0
	b	ret_to_user_from_irq
ENDPROC(__irq_usr)

ENTRY(__und_usr)
	usr_entry uaccess = 0
	mov	r2, r4
	mov	r3, r5
	enable_irq
	tst	r3, #PSR_T_BIT
	bne	__und_usr_thumb
	sub	r4, r2, #4			@ the ARM instruction
9990:	ldrt	r0, [r4]			@ as the user would read it
	.pushsection __ex_table, "a"
	.balign	4
	.long	9990b, __und_usr_retry
	.popsection
	set_dacr DACR_KERNEL, r1
	and	r8, r0, #0x0c000000
	teq	r8, #0x0c000000
	bne	__und_usr_fault_32
	/* A coprocessor instruction: mark the coprocessor used, dispatch. */
	and	r8, r0, #0x00000f00
	mov	r8, r8, lsr #8
	get_thread_info r10
	add	r6, r10, #TI_USED_CP
	mov	r7, #1
	strb	r7, [r6, r8]
	adr	r9, ret_from_exception		@ where a handler goes when done
	adr	lr, __und_usr_fault_32		@ and when it declines
	cmp	r8, #1
	cmpne	r8, #2
	beq	1f
	cmp	r8, #10
	cmpne	r8, #11
	beq	do_vfp				@ r0 instruction, r2 next pc
	b	__und_usr_fault_32
1:	add	r10, r10, #TI_FPSTATE		@ r10 = floating-point state
	ldr	r3, =fp_enter
	ldr	pc, [r3]
ENDPROC(__und_usr)

__und_usr_thumb:
	mov	r1, #2
	adr	lr, ret_from_exception
	b	__und_fault

__und_usr_fault_32:
	mov	r1, #4
	adr	lr, ret_from_exception
	b	__und_fault

/* The instruction could not be read: run it again once it can. */
__und_usr_retry:
	str	r4, [sp, #S_PC]
	b	ret_from_exception

/* __und_fault(frame at sp, width in r1): pc back to the instruction. */
ENTRY(__und_fault)
	ldr	r2, [sp, #S_PC]
	sub	r2, r2, r1
	str	r2, [sp, #S_PC]
	mov	r0, sp
	b	do_undefinstr
ENDPROC(__und_fault)

ENTRY(__pabt_usr)
	usr_entry
	mov	r2, sp
	adr	lr, ret_from_exception
	b	legacy_pabort
ENDPROC(__pabt_usr)

ENTRY(ret_from_exception)
	mov	why, #0
	b	ret_to_user
ENDPROC(ret_from_exception)

ENTRY(__fiq_usr)
	usr_entry
	kuser_cmpxchg_check
	mov	r0, sp
	bl	handle_fiq_as_nmi
	restore_user_regs fast = 0
ENDPROC(__fiq_usr)

/* No floating-point emulator: every coprocessor 1/2 instruction declines. */
ENTRY(no_fp)
	mov	pc, lr
ENDPROC(no_fp)

	.ltorg
	.globl	__entry_text_end
__entry_text_end:

	.data
	.balign	4
	.globl	fp_enter
fp_enter:
	.long	no_fp
	/* The top-level interrupt handler, chosen by the machine set-up. */
	.globl	handle_arch_irq
handle_arch_irq:
	.long	0

/*
 * ---------------------------------------------------------------------
 * The vectors page image: vectors at 0, user helpers at 0xf60-0xfff,
 * stubs at 0x1000, so that every branch between them is the same distance
 * apart here as in the copy.
 */
	.macro	vector_stub, name, mode, correction = 0
	.balign	32
vector_\name:
	.if	\correction
	sub	lr, lr, #\correction
	.endif
	stmia	sp, {r0, lr}			@ r0 and the return address
	mrs	lr, spsr
	str	lr, [sp, #8]			@ and the interrupted status
	mrs	r0, cpsr
	eor	r0, r0, #(\mode ^ SVC_MODE)	@ the same status, SVC mode
	msr	spsr_cxsf, r0
	and	lr, lr, #0x0f			@ interrupted mode picks the handler
	mov	r0, sp
	ldr	lr, [pc, lr, lsl #2]
	movs	pc, lr				@ to SVC mode, IRQs still masked
	.endm

	.section .text.vectors, "ax", %progbits
	.balign	32
	.globl	__vectors_start
__vectors_start:
	b	vector_rst
	b	vector_und
	ldr	pc, __stubs_start		@ the address of vector_swi
	b	vector_pabt
	b	vector_dabt
	b	vector_addrexcptn
	b	vector_irq
	b	vector_fiq
	.globl	__vectors_end
__vectors_end:

	.org	__vectors_start + 0xf60
	.globl	__kuser_helper_start
__kuser_helper_start:

	.macro	kuser_pad, sym, size
	.rept	(\size - (. - \sym)) / 4
	.word	0xe7fddef1
	.endr
	.endm

/* 0xffff0f60: r0 -> expected, r1 -> new, r2 -> target (64 bits each). */
__kuser_cmpxchg64:
	stmfd	sp!, {r4, r5, r6, lr}
	ldmia	r0, {r4, r5}
	ldmia	r1, {r6, lr}
1:	ldmia	r2, {r0, r1}			@ 0xffff0f6c: restart point
	eors	r3, r0, r4
	eorseq	r3, r1, r5
2:	stmiaeq	r2, {r6, lr}			@ 0xffff0f78: last of the window
	rsbs	r0, r3, #0			@ 0 and carry set when stored
	ldmfd	sp!, {r4, r5, r6, pc}
	kuser_pad __kuser_cmpxchg64, 64

/* 0xffff0fa0: one processor, nothing to order. */
	.org	__vectors_start + 0xfa0
__kuser_memory_barrier:
	bx	lr
	kuser_pad __kuser_memory_barrier, 32

/* 0xffff0fc0: r0 expected, r1 new, r2 -> target. */
	.org	__vectors_start + 0xfc0
__kuser_cmpxchg:
	ldr	r3, [r2]			@ 0xffff0fc0: restart point
	subs	r3, r3, r0
	streq	r1, [r2]			@ 0xffff0fc8: last of the window
	rsbs	r0, r3, #0
	bx	lr
	kuser_pad __kuser_cmpxchg, 32

/* 0xffff0fe0: the TLS value. */
	.org	__vectors_start + 0xfe0
__kuser_get_tls:
	ldr	r0, [pc, #(16 - 8)]		@ the word at 0xffff0ff0
	bx	lr
	kuser_pad __kuser_get_tls, 16
	.word	0				@ 0xffff0ff0: TLS value
	.word	0
	.word	0
	.org	__vectors_start + 0xffc
__kuser_helper_version:				@ 0xffff0ffc
	.word	5
	.globl	__kuser_helper_end
__kuser_helper_end:
	.org	__vectors_start + 0x1000


	.globl	__stubs_start
__stubs_start:
	.word	vector_swi			@ 0xffff1000

vector_rst:					@ 0xffff1004
	svc	0x9f0000
	b	vector_und

	.balign	32
	.org	__stubs_start + 0x20
	vector_stub irq, IRQ_MODE, 4		@ 0xffff1020
	.long	__irq_usr			@  0 (USR)
	.long	__irq_invalid			@  1 (FIQ)
	.long	__irq_invalid			@  2 (IRQ)
	.long	__irq_svc			@  3 (SVC)
	.rept	12
	.long	__irq_invalid
	.endr

	.balign	32
	.org	__stubs_start + 0xa0
	vector_stub dabt, ABT_MODE, 8		@ 0xffff10a0
	.long	__dabt_usr
	.long	__dabt_invalid
	.long	__dabt_invalid
	.long	__dabt_svc
	.rept	12
	.long	__dabt_invalid
	.endr

	.balign	32
	.org	__stubs_start + 0x120
	vector_stub pabt, ABT_MODE, 4		@ 0xffff1120
	.long	__pabt_usr
	.long	__pabt_invalid
	.long	__pabt_invalid
	.long	__pabt_svc
	.rept	12
	.long	__pabt_invalid
	.endr

	.balign	32
	.org	__stubs_start + 0x1a0
	vector_stub und, UND_MODE		@ 0xffff11a0
	.long	__und_usr
	.long	__und_invalid
	.long	__und_invalid
	.long	__und_svc
	.rept	12
	.long	__und_invalid
	.endr

	.balign	32
	.org	__stubs_start + 0x220
vector_addrexcptn:				@ 0xffff1220
	b	vector_addrexcptn

	.balign	32
	.org	__stubs_start + 0x240
	vector_stub fiq, FIQ_MODE, 4		@ 0xffff1240
	.long	__fiq_usr			@  0
	.long	__fiq_svc			@  1
	.long	__fiq_svc			@  2
	.long	__fiq_svc			@  3
	.long	__fiq_svc			@  4
	.long	__fiq_svc			@  5
	.long	__fiq_svc			@  6
	.long	__fiq_abt			@  7 (ABT)
	.rept	8
	.long	__fiq_svc
	.endr
	.globl	__stubs_end
__stubs_end:

	.org	__stubs_start + 0x2c0		@ the stub area ends here

/*
 * Entry of the bare-metal unit-test image.
 *
 * Entered with the MMU off in a privileged mode, from a boot loader (the
 * board simulator) or from QEMU.  Installs low vectors at address 0, sets up
 * a stack per exception mode, clears the zero-initialised data and runs the
 * tests.  Data aborts at user accesses resume at their fix-ups, and so do
 * those at accesses a test expects to fault (the __test_fixups table, kept
 * apart from the kernel's exception table, which holds user accesses
 * only), as do undefined instructions a test expects (a probe of an
 * optional coprocessor) when that table has them; other exceptions drop
 * back to supervisor mode and report in C.
 */
#include <asm/head.h>

#include <asm/psr.h>

#define PSR_IF (PSR_I_BIT | PSR_F_BIT)

	.section .head.text, "ax"
	.arm
	.globl	_start
_start:
	msr	cpsr_c, #(SVC_MODE | PSR_IF)
	/* The boot data's address, for the image's options: kept in the
	 * data, which the clearing of the bss below leaves alone. */
	ldr	r3, =unit_boot_r2
	str	r2, [r3]

	/* Vectors at 0: copy the table and its literal words. */
	adr	r0, vector_table
	mov	r1, #0
	ldmia	r0!, {r2-r9}
	stmia	r1!, {r2-r9}
	ldmia	r0!, {r2-r9}
	stmia	r1!, {r2-r9}

	msr	cpsr_c, #(UND_MODE | PSR_IF)
	ldr	sp, =und_stack_top
	msr	cpsr_c, #(ABT_MODE | PSR_IF)
	ldr	sp, =abt_stack_top
	msr	cpsr_c, #(SVC_MODE | PSR_IF)
	ldr	sp, =svc_stack_top

	clear_bss __bss_start, __bss_stop

	bl	unit_main
2:	b	2b

vector_table:
	ldr	pc, v_reset
	ldr	pc, v_undef
	ldr	pc, v_swi
	ldr	pc, v_pabt
	ldr	pc, v_dabt
	ldr	pc, v_unused
	ldr	pc, v_irq
	ldr	pc, v_fiq
v_reset:	.word	_start
v_undef:	.word	undef_entry
v_swi:		.word	other_entry
v_pabt:		.word	pabt_entry
v_dabt:		.word	dabt_entry
v_unused:	.word	other_entry
v_irq:		.word	other_entry
v_fiq:		.word	other_entry

	.text
/* A data abort on an instruction with a record in the exception table or in
 * the tests' table resumes at its fix-up, as the kernel's fault entry does;
 * anything else is reported. */
	.macro	resume_at_fixup, start, stop
	ldr	r0, =\start
	ldr	r1, =\stop
4:	cmp	r0, r1
	bhs	5f
	ldr	r2, [r0], #8
	cmp	r2, lr
	bne	4b
	ldr	lr, [r0, #-4]
	ldr	r0, =unit_fixup_count
	ldr	r1, [r0]
	add	r1, r1, #1
	str	r1, [r0]
	pop	{r0-r2}
	movs	pc, lr
5:
	.endm

/* Each handler passes (address, kind, spsr) to unit_trap on the supervisor
 * stack: the trap either resumes a test that expected it or ends the run. */
undef_entry:
	sub	lr, lr, #4
	push	{r0-r2}
	resume_at_fixup __start___test_fixups, __stop___test_fixups
	pop	{r0-r2}
	mov	r0, lr
	mov	r1, #1
	b	to_svc
pabt_entry:
	sub	r0, lr, #4
	mov	r1, #3
	b	to_svc

dabt_entry:
	sub	lr, lr, #8
	push	{r0-r2}
	resume_at_fixup __start___ex_table, __stop___ex_table
	resume_at_fixup __start___test_fixups, __stop___test_fixups
	pop	{r0-r2}
	mov	r0, lr
	mov	r1, #4
	b	to_svc
other_entry:
	sub	r0, lr, #4
	mov	r1, #0
to_svc:
	mrs	r2, spsr
	msr	cpsr_c, #(SVC_MODE | PSR_IF)
	bic	sp, sp, #7
	bl	unit_trap
3:	b	3b

	.data
	.balign	4
	.globl	unit_boot_r2
unit_boot_r2:
	.word	0

	.bss
	.balign	4
	.globl	unit_fixup_count
unit_fixup_count:			/* aborts resumed at a fix-up */
	.space	4
	.balign	8
	.space	2048
und_stack_top:
	.space	2048
abt_stack_top:
/* The tests run on a thread stack like the kernel's: 8 KiB aligned, its
 * (zeroed) thread_info at the base, so that the thread's record is found
 * from sp and its address limit starts as KERNEL_DS. */
	.balign	8192
	.globl	init_thread_union
init_thread_union:
	.space	8192 - 8
svc_stack_top:
	.space	8

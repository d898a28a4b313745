/*
 * The idle tests' interrupt entry on the simulated board: the IRQ vector
 * of the test image's low vectors points here while a test runs.  The
 * handler proper runs in supervisor mode on the interrupted thread's
 * stack, as the kernel's own entry does, so that it finds the current task.
 */
#include <asm/assembler.h>

	.text
ENTRY(sched_test_irq)
	sub	lr, lr, #4
	stmfd	sp!, {r0 - r3, r12, lr}		@ on the IRQ stack
	mrs	r0, spsr
	stmfd	sp!, {r0}
	msr	cpsr_c, #0xd3			@ SVC mode, IRQ and FIQ masked
	mov	r1, sp
	bic	sp, sp, #7
	stmfd	sp!, {r1, lr}
	bl	sched_test_irq_handler
	ldmfd	sp!, {r1, lr}
	mov	sp, r1
	msr	cpsr_c, #0xd2			@ back to IRQ mode
	ldmfd	sp!, {r0}
	msr	spsr_cxsf, r0
	ldmfd	sp!, {r0 - r3, r12, pc}^
ENDPROC(sched_test_irq)

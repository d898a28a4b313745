/*
 * Atomic bit operations for a core without exclusive load/store.
 *
 * Each routine takes (nr, addr): bit nr & 31 of the word at addr + (nr >> 5) * 4.
 * The read-modify-write runs with IRQs masked: the saved status register is
 * restored afterwards, so callers with IRQs already masked stay masked.  FIQs
 * are left enabled; FIQ handlers must not share bitmaps with this code.
 *
 * A misaligned bitmap address is a caller bug: the routines then store to
 * the small address (addr & 3), which is unmapped and faults at once instead
 * of silently updating the wrong bits.
 */
#include <asm/psr.h>

#define PSR_SVC_IRQ_OFF	(SVC_MODE | PSR_I_BIT)

	.text
	.arm
	.syntax	unified

.macro	func name
	.globl	\name
	.type	\name, %function
	.balign	4
\name:
.endm

.macro	endfunc name
	.size	\name, . - \name
.endm

/* word |= / &= ~ / ^= mask */
.macro	bitop name, instr
func \name
	ands	ip, r1, #3
	strne	r1, [ip]
	and	r2, r0, #31
	mov	r0, r0, lsr #5
	mov	r3, #1
	mov	r3, r3, lsl r2
	mrs	ip, cpsr
	msr	cpsr_c, #PSR_SVC_IRQ_OFF
	ldr	r2, [r1, r0, lsl #2]
	\instr	r2, r2, r3
	str	r2, [r1, r0, lsl #2]
	msr	cpsr_c, ip
	bx	lr
endfunc \name
.endm

/*
 * Test-and forms: Z is set when the bit was clear.  The set form writes only
 * when the bit was clear (orreq/streq), the clear form only when it was set
 * (bicne/strne), the change form always.  Returns the old bit.
 */
.macro	testop name, instr, store
func \name
	ands	ip, r1, #3
	strne	r1, [ip]
	and	r3, r0, #31
	mov	r0, r0, lsr #5
	add	r1, r1, r0, lsl #2
	mov	r0, #1
	mrs	ip, cpsr
	msr	cpsr_c, #PSR_SVC_IRQ_OFF
	ldr	r2, [r1]
	tst	r2, r0, lsl r3
	\instr	r2, r2, r0, lsl r3
	\store	r2, [r1]
	moveq	r0, #0
	msr	cpsr_c, ip
	bx	lr
endfunc \name
.endm

	bitop	_set_bit, orr
	bitop	_clear_bit, bic
	bitop	_change_bit, eor

	testop	_test_and_set_bit, orreq, streq
	testop	_test_and_clear_bit, bicne, strne
	testop	_test_and_change_bit, eor, str

/*
 * __do_div64: unsigned 64-bit by 32-bit division behind do_div.
 *
 * The core has no divide instruction.  Register convention (called only
 * from asm/div64.h):
 *   in:  r0 = dividend low, r1 = dividend high, r4 = divisor
 *   out: r2 = quotient low, r3 = quotient high, r1 = remainder
 *   r0, ip and lr are clobbered; r4 is preserved.  The return address
 *   is kept on the stack so that lr can serve as a scratch register.
 *
 * The high word is divided first by shift-and-subtract with the divisor
 * aligned under its top bit; the remainder then carries into the low word,
 * whose 32 quotient bits come one at a time, in straight-line code.  When
 * nothing carries, the low word's leading zero bits give zero quotient
 * bits and are skipped in one go.  A divisor of zero is reported and
 * gives zeros.
 */
#include <asm/assembler.h>

	.text
ENTRY(__do_div64)
	str	lr, [sp, #-8]!
	subs	ip, r4, #1
	bls	9f			@ divisor 0 or 1
	tst	ip, r4
	beq	5f			@ power of two

	@ Quotient high word: r3 = r1 / r4, r1 = r1 % r4.
	mov	r3, #0
	cmp	r1, r4
	blo	2f
	clz	lr, r4
	clz	ip, r1
	sub	lr, lr, ip		@ shift that puts the divisor's top bit under r1's
	mov	ip, r4, lsl lr		@ aligned divisor
	mov	r2, #1
	mov	r2, r2, lsl lr		@ quotient bit of that position
1:	cmp	r1, ip
	subhs	r1, r1, ip
	orrhs	r3, r3, r2
	mov	ip, ip, lsr #1
	movs	r2, r2, lsr #1
	bne	1b

	@ Quotient low word: shift r1:r0 left one bit a step; the quotient
	@ bits enter r0 from the bottom as the dividend bits leave at the top.
	@ The 32 steps are unrolled, five instructions each; when the running
	@ remainder is zero, r0's leading zero bits give zero quotient bits,
	@ so r0 is shifted past them and as many steps are skipped.
2:	mov	lr, #0			@ steps skipped
	teq	r1, #0
	bne	3f
	clz	lr, r0
	cmp	lr, #32
	beq	6f			@ nothing left to divide: r0 = 0 is the quotient
	mov	r0, r0, lsl lr
3:	add	ip, lr, lr, lsl #2	@ the first step to run, in words
	add	pc, pc, ip, lsl #2
	nop				@ (pc reads two instructions ahead)
	.rept	32
	adds	r0, r0, r0
	adcs	r1, r1, r1
	cmpcc	r1, r4			@ past 32 bits: certainly not below the divisor
	subcs	r1, r1, r4
	orrcs	r0, r0, #1
	.endr
6:	mov	r2, r0
	ldr	pc, [sp], #8

	@ Power of two: shifts.  ip = divisor - 1 is the remainder mask.
5:	clz	lr, r4
	rsb	lr, lr, #31		@ log2 of the divisor, 1..31
	and	ip, r0, ip
	mov	r2, r0, lsr lr
	rsb	r0, lr, #32
	orr	r2, r2, r1, lsl r0
	mov	r3, r1, lsr lr
	mov	r1, ip
	ldr	pc, [sp], #8

9:	teq	r4, #0
	beq	10f
	mov	r2, r0			@ divisor 1
	mov	r3, r1
	mov	r1, #0
	ldr	pc, [sp], #8

10:	bl	__div0
	mov	r1, #0
	mov	r2, #0
	mov	r3, #0
	ldr	pc, [sp], #8
ENDPROC(__do_div64)

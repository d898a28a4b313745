/*
 * __aeabi_uidiv (also __udivsi3) and __aeabi_uidivmod: unsigned 32-bit
 * division, in place of the compiler's library, whose routine looks for
 * the quotient's size four bits at a time.  This core counts leading zeros
 * in one instruction: the divisor is lined up under the dividend's top bit
 * at once, and the quotient's bits come one at a time, three instructions
 * each, by a jump into the unrolled ladder (a quotient of ten bits takes
 * some 40 instructions where the library took 80).
 *
 *   __aeabi_uidiv:    in r0 = n, r1 = d; out r0 = n / d
 *   __aeabi_uidivmod: in r0 = n, r1 = d; out r0 = n / d, r1 = n % d
 *
 * A divisor of 0 gives what the library gives: a quotient of all ones
 * (0 for n = 0) and a remainder of 0, after a call of __aeabi_idiv0.
 * Only r0 - r3 and ip change.
 */
#include <asm/assembler.h>

/* The quotient of r0 by r1 in r2, the remainder left in r0, for a divisor
 * that is neither 0, 1, nor a power of two and a dividend above it. */
	.macro	udiv_ladder
	clz	r3, r1
	clz	ip, r0
	sub	r3, r3, ip			@ the divisor's shift under the top bit
	rsb	r3, r3, #31			@ the ladder's steps to skip
	add	r3, r3, r3, lsl #1
	mov	r2, #0
	add	pc, pc, r3, lsl #2
	nop
	.irp	shift, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, \
		15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0
	cmp	r0, r1, lsl #\shift
	adc	r2, r2, r2
	subcs	r0, r0, r1, lsl #\shift
	.endr
	.endm

	.text
ENTRY(__udivsi3)
ALIAS(__aeabi_uidiv)
	subs	r2, r1, #1
	bxeq	lr				@ d = 1
	bcc	.Lquotient_of_zero
	cmp	r0, r1
	bls	.Lquotient_small		@ n <= d: 1 or 0
	tst	r1, r2
	beq	.Lquotient_pow2
	udiv_ladder
	mov	r0, r2
	bx	lr
.Lquotient_small:
	moveq	r0, #1
	movne	r0, #0
	bx	lr
.Lquotient_pow2:
	clz	r2, r1
	rsb	r2, r2, #31
	mov	r0, r0, lsr r2
	bx	lr
.Lquotient_of_zero:
	cmp	r0, #0
	mvnne	r0, #0
	b	__aeabi_idiv0
ENDALIAS(__aeabi_uidiv)
ENDPROC(__udivsi3)

ENTRY(__aeabi_uidivmod)
	subs	r2, r1, #1
	bcc	.Lquotient_of_zero		@ d = 0: r1 stays 0
	moveq	r1, #0				@ d = 1
	bxeq	lr
	cmp	r0, r1
	blo	.Lsmaller			@ n < d: 0, n
	beq	.Lequal				@ n = d: 1, 0
	tst	r1, r2
	beq	.Lmod_pow2
	udiv_ladder
	mov	r1, r0
	mov	r0, r2
	bx	lr
.Lsmaller:
	mov	r1, r0
	mov	r0, #0
	bx	lr
.Lequal:
	mov	r0, #1
	mov	r1, #0
	bx	lr
.Lmod_pow2:
	and	r3, r0, r2
	clz	r2, r1
	rsb	r2, r2, #31
	mov	r0, r0, lsr r2
	mov	r1, r3
	bx	lr
ENDPROC(__aeabi_uidivmod)

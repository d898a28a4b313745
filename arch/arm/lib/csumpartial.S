/*
 * csum_partial(buff, len, sum): the 32-bit ones'-complement partial sum of
 * len bytes added to sum, with end-around carry.  Data is summed as
 * little-endian words; a buffer at an odd address is summed with the
 * running sum rotated by a byte, and the result rotated back, so every
 * byte ends in its lane of the 16-bit sum.
 *
 * The carry chain runs through the whole loop: only instructions that
 * leave C alone (loads, sub/and/mov without S, tst/teq with unrotated
 * immediates) sit between the adcs.
 */
#include <asm/assembler.h>

	.text
ENTRY(csum_partial)
	push	{r4-r8, lr}
	.save	{r4-r8, lr}
	mov	ip, r0				@ the start decides the final rotation
	teq	r1, #0
	beq	.Lreturn_sum
	cmp	r1, #8
	movlo	r8, #1				@ short: no blocks
	movhs	r8, #0
	tst	r0, #1
	movne	r2, r2, ror #8
	cmn	r2, #0				@ clear C
	tst	r0, #1
	beq	1f
	ldrb	r3, [r0], #1			@ odd start: its byte is a high lane
	sub	r1, r1, #1
	adcs	r2, r2, r3, lsl #8
1:	teq	r8, #0
	bne	.Lhalfwords
	tst	r0, #2
	beq	2f
	ldrh	r3, [r0], #2
	sub	r1, r1, #2
	adcs	r2, r2, r3
2:	mov	lr, r1, lsr #5
	b	.Lblocks_check
.Lblocks:
	ldmia	r0!, {r3-r6}
	adcs	r2, r2, r3
	adcs	r2, r2, r4
	adcs	r2, r2, r5
	adcs	r2, r2, r6
	ldmia	r0!, {r3-r6}
	adcs	r2, r2, r3
	adcs	r2, r2, r4
	adcs	r2, r2, r5
	adcs	r2, r2, r6
	sub	lr, lr, #1
.Lblocks_check:
	teq	lr, #0
	bne	.Lblocks
	and	r1, r1, #31
	mov	lr, r1, lsr #2
	b	.Lwords_check
.Lwords:
	ldr	r3, [r0], #4
	adcs	r2, r2, r3
	sub	lr, lr, #1
.Lwords_check:
	teq	lr, #0
	bne	.Lwords
	and	r1, r1, #3
.Lhalfwords:
	mov	lr, r1, lsr #1
	b	.Lhalf_check
.Lhalf:
	ldrh	r3, [r0], #2
	adcs	r2, r2, r3
	sub	lr, lr, #1
.Lhalf_check:
	teq	lr, #0
	bne	.Lhalf
	tst	r1, #1
	ldrbne	r3, [r0]
	adcsne	r2, r2, r3
	adc	r2, r2, #0
	tst	ip, #1
	movne	r2, r2, ror #8
.Lreturn_sum:
	mov	r0, r2
	pop	{r4-r8, pc}
ENDPROC(csum_partial)

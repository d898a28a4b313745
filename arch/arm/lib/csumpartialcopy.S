/*
 * csum_partial_copy_nocheck(src, dst, len): copies len bytes between
 * kernel buffers and returns their partial sum started from all ones, so
 * that no result is ever 0.
 */
#include <asm/assembler.h>

	.macro	ld1b, reg
	ldrb	\reg, [r0], #1
	.endm
	.macro	ld1w, reg
	ldr	\reg, [r0], #4
	.endm
	.macro	ld4w, a, b, c, d
	ldmia	r0!, {\a, \b, \c, \d}
	.endm

	.text
ENTRY(csum_partial_copy_nocheck)
	push	{r4-r9, lr}
	.save	{r4-r9, lr}
#include "csumpartialcopy.inc"
.Lcsum_done:
	adc	r3, r3, #0
	tst	ip, #1
	movne	r3, r3, ror #8
	mov	r0, r3
	pop	{r4-r9, pc}
ENDPROC(csum_partial_copy_nocheck)

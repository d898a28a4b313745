/*
 * strchr: the first c (reduced to 8 bits) in a string; the terminator
 * itself when c is 0; null when c does not occur.
 */
#include <asm/assembler.h>

	.text
ENTRY(strchr)
	and	r1, r1, #255
1:	ldrb	r2, [r0], #1
	teq	r2, r1
	beq	2f
	teq	r2, #0
	bne	1b
	mov	r0, #0
	bx	lr
2:	sub	r0, r0, #1
	bx	lr
ENDPROC(strchr)

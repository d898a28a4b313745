/*
 * strrchr: the last c in a string, the terminator when c is 0, else null.
 * c is compared as the whole register: outside 0..255 it never matches.
 */
#include <asm/assembler.h>

	.text
ENTRY(strrchr)
	mov	r3, #0
1:	ldrb	r2, [r0], #1
	teq	r2, r1
	subeq	r3, r0, #1
	teq	r2, #0
	bne	1b
	mov	r0, r3
	bx	lr
ENDPROC(strrchr)

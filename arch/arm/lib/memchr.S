/*
 * memchr: the first of n bytes equal to c.  c is compared as the whole
 * register, so a value outside 0..255 never matches.
 */
#include <asm/assembler.h>

	.text
ENTRY(memchr)
	cmp	r2, #0
	beq	2f
1:	ldrb	r3, [r0], #1
	teq	r3, r1
	beq	3f
	subs	r2, r2, #1
	bne	1b
2:	mov	r0, #0
	bx	lr
3:	sub	r0, r0, #1
	bx	lr
ENDPROC(memchr)

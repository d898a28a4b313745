/*
 * memcpy (also mmiocpy): the forward block copy between kernel buffers.
 * Same code for both names; I/O memory is copied with the same word and
 * block accesses as RAM.
 */
#include <asm/assembler.h>

	.macro	ld1w, reg
	ldr	\reg, [r1], #4
	.endm
	.macro	ld8w, a, b, c, d, e, f, g, h
	ldmia	r1!, {\a, \b, \c, \d, \e, \f, \g, \h}
	.endm
	.macro	ld1b, reg, cond
	ldrb\cond	\reg, [r1], #1
	.endm
	.macro	st1w, reg
	str	\reg, [r0], #4
	.endm
	.macro	st8w, a, b, c, d, e, f, g, h
	stmia	r0!, {\a, \b, \c, \d, \e, \f, \g, \h}
	.endm
	.macro	st1b, reg, cond
	strb\cond	\reg, [r0], #1
	.endm
	.macro	copy_exit
	pop	{r0, r2, r4-r10, pc}
	.endm

	.text
ENTRY(memcpy)
ALIAS(mmiocpy)
#include "copy_template.inc"
ENDALIAS(mmiocpy)
ENDPROC(memcpy)

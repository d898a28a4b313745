/*
 * __copy_to_user_std(to, from, n): a kernel buffer into user memory with
 * translated stores, one word at a time, each with an exception-table
 * record.  The caller opens the user domain.  Returns the bytes not
 * copied: on a fault, n minus the bytes already stored.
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
	usr	.Lcopy_fault, strt \reg, [r0], #4
	.endm
	.macro	st8w, a, b, c, d, e, f, g, h
	st1w	\a
	st1w	\b
	st1w	\c
	st1w	\d
	st1w	\e
	st1w	\f
	st1w	\g
	st1w	\h
	.endm
	.macro	st1b, reg, cond
	usr	.Lcopy_fault, strbt\cond \reg, [r0], #1
	.endm
	.macro	copy_exit
	mov	r0, #0
	add	sp, sp, #8
	pop	{r4-r10, pc}
	.endm

	.text
ENTRY(__copy_to_user_std)
#include "copy_template.inc"
ENDPROC(__copy_to_user_std)

	.pushsection .fixup, "ax"
	.balign	4
.Lcopy_fault:
	ldr	r1, [sp]		@ dst
	ldr	r2, [sp, #4]		@ n
	add	r1, r1, r2
	sub	r0, r1, r0
	add	sp, sp, #8
	pop	{r4-r10, pc}
	.popsection

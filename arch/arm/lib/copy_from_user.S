/*
 * __copy_from_user_std(to, from, n): user memory into a kernel buffer.
 * Returns the bytes not copied.  User loads are translated loads, one word
 * at a time, each with an exception-table record; the kernel side uses
 * block stores.  The caller opens the user domain.  A fault reports n
 * minus the bytes already stored: a block that was partly loaded counts
 * as not copied, and the destination beyond is left as it was.
 */
#include <asm/assembler.h>

	.macro	ld1w, reg
	usr	.Lcopy_fault, ldrt \reg, [r1], #4
	.endm
	.macro	ld8w, a, b, c, d, e, f, g, h
	ld1w	\a
	ld1w	\b
	ld1w	\c
	ld1w	\d
	ld1w	\e
	ld1w	\f
	ld1w	\g
	ld1w	\h
	.endm
	.macro	ld1b, reg, cond
	usr	.Lcopy_fault, ldrbt\cond \reg, [r1], #1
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
	mov	r0, #0
	add	sp, sp, #8
	pop	{r4-r10, pc}
	.endm

	.section .text.uaccess, "ax"
ENTRY(__copy_from_user_std)
#include "copy_template.inc"
ENDPROC(__copy_from_user_std)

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

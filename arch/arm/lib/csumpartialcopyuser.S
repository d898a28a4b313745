/*
 * csum_partial_copy_from_user(src, dst, len): copies len bytes of user
 * memory into a kernel buffer and returns their partial sum started from
 * all ones; a faulting user load returns 0 (which no sum can be) and leaves
 * the copy incomplete.  User loads are translated loads with the user
 * domain opened for the routine's duration.
 */
#include <asm/assembler.h>

	.macro	ld1b, reg
	usr	.Lcsum_fault, ldrbt \reg, [r0], #1
	.endm
	.macro	ld1w, reg
	usr	.Lcsum_fault, ldrt \reg, [r0], #4
	.endm
	.macro	ld4w, a, b, c, d
	ld1w	\a
	ld1w	\b
	ld1w	\c
	ld1w	\d
	.endm

	.section .text.uaccess, "ax"
ENTRY(csum_partial_copy_from_user)
	push	{r4-r10, lr}
	.save	{r4-r10, lr}
	uaccess_enable r10, r3
#include "csumpartialcopy.inc"
.Lcsum_done:
	adc	r3, r3, #0
	tst	ip, #1
	movne	r3, r3, ror #8
	mov	r0, r3
	uaccess_restore r10
	pop	{r4-r10, pc}
.Lcsum_fault:
	mov	r0, #0
	uaccess_restore r10
	pop	{r4-r10, pc}
ENDPROC(csum_partial_copy_from_user)

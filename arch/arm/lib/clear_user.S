/*
 * __clear_user_std(addr, n): zeroes user memory with translated stores.
 * The caller opens the user domain.  Returns 0, or the whole n after a
 * fault (how far it got is not reported).
 */
#include <asm/assembler.h>

	.text
ENTRY(__clear_user_std)
	push	{r1, lr}
	.save	{r1, lr}
	mov	r2, #0
	cmp	r1, #4
	blo	2f
	/* 1 to 3 bytes up to a word boundary. */
	ands	ip, r0, #3
	beq	1f
	rsb	ip, ip, #4
	sub	r1, r1, ip
	cmp	ip, #2
	usr	.Lclear_fault, strbt r2, [r0], #1
	usr	.Lclear_fault, strbtge r2, [r0], #1
	usr	.Lclear_fault, strbtgt r2, [r0], #1
	/* Two words per loop, then one more; the low bits of r1 stay valid. */
1:	subs	r1, r1, #8
	blo	3f
4:	usr	.Lclear_fault, strt r2, [r0], #4
	usr	.Lclear_fault, strt r2, [r0], #4
	subs	r1, r1, #8
	bhs	4b
3:	tst	r1, #4
	usr	.Lclear_fault, strtne r2, [r0], #4
2:	tst	r1, #2
	usr	.Lclear_fault, strbtne r2, [r0], #1
	usr	.Lclear_fault, strbtne r2, [r0], #1
	tst	r1, #1
	usr	.Lclear_fault, strbtne r2, [r0], #1
	mov	r0, #0
	pop	{r1, pc}
ENDPROC(__clear_user_std)

	.pushsection .fixup, "ax"
	.balign	4
.Lclear_fault:
	pop	{r0, pc}
	.popsection

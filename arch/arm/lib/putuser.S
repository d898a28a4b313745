/*
 * __put_user_1/2/4/8: write one value to user memory for the inline
 * put_user.  Address in r0, value in r2 (high word of an 8-byte value in
 * r3), result code back in r0; only ip and lr change besides.  The caller
 * checks the address limit and opens the user domain.  A fault lands in
 * __put_user_bad, which returns -EFAULT.
 */
#include <asm/assembler.h>

#define EFAULT 14

	.section .text.uaccess, "ax"
ENTRY(__put_user_1)
	usr	__put_user_bad, strbt r2, [r0]
	mov	r0, #0
	bx	lr
ENDPROC(__put_user_1)

/* Two byte stores, low byte first: no alignment needed. */
ENTRY(__put_user_2)
	mov	ip, r2, lsr #8
	usr	__put_user_bad, strbt r2, [r0], #1
	usr	__put_user_bad, strbt ip, [r0]
	mov	r0, #0
	bx	lr
ENDPROC(__put_user_2)

/*
 * A word at an address that is not a multiple of four would trap on the
 * alignment check, with no handler to finish the access: such a word is
 * written a byte at a time, low byte first, from \reg, which keeps its
 * value (ip is the scratch).
 */
	.macro	put_word_bytes, reg
	usr	__put_user_bad, strbt \reg, [r0], #1
	mov	ip, \reg, lsr #8
	usr	__put_user_bad, strbt ip, [r0], #1
	mov	ip, \reg, lsr #16
	usr	__put_user_bad, strbt ip, [r0], #1
	mov	ip, \reg, lsr #24
	usr	__put_user_bad, strbt ip, [r0], #1
	.endm

ENTRY(__put_user_4)
	tst	r0, #3
	bne	1f
	usr	__put_user_bad, strt r2, [r0]
	mov	r0, #0
	bx	lr
1:	put_word_bytes r2
	mov	r0, #0
	bx	lr
ENDPROC(__put_user_4)

/* Low word at the lower address. */
ENTRY(__put_user_8)
	tst	r0, #3
	bne	1f
	usr	__put_user_bad, strt r2, [r0], #4
	usr	__put_user_bad, strt r3, [r0]
	mov	r0, #0
	bx	lr
1:	put_word_bytes r2
	put_word_bytes r3
	mov	r0, #0
	bx	lr
ENDPROC(__put_user_8)

ENTRY(__put_user_bad)
	mvn	r0, #(EFAULT - 1)
	bx	lr
ENDPROC(__put_user_bad)

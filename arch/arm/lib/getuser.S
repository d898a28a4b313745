/*
 * __get_user_1/2/4/8: read one value from user memory for the inline
 * get_user.  Register convention, kept narrow so that the call costs the
 * caller almost nothing: address in r0; value back in r2 (high word of an
 * 8-byte value in r3); result code in r0; only ip and lr change besides.
 * The caller checks the address limit and opens the user domain.
 *
 * A fault lands in __get_user_bad (__get_user_bad8 for 8 bytes), which
 * zeroes the value and returns -EFAULT; the inline code also calls them
 * for sizes it has no routine for.
 */
#include <asm/assembler.h>

#define EFAULT 14

	.section .text.uaccess, "ax"
ENTRY(__get_user_1)
	usr	__get_user_bad, ldrbt r2, [r0]
	mov	r0, #0
	bx	lr
ENDPROC(__get_user_1)

/* Two byte loads, low byte first: no alignment needed. */
ENTRY(__get_user_2)
	usr	__get_user_bad, ldrbt ip, [r0], #1
	usr	__get_user_bad, ldrbt r2, [r0]
	orr	r2, ip, r2, lsl #8
	mov	r0, #0
	bx	lr
ENDPROC(__get_user_2)

/*
 * A word at an address that is not a multiple of four would trap on the
 * alignment check, with no handler to finish the access: such a word is
 * read a byte at a time, low byte first, into \reg (ip is the scratch).
 */
	.macro	get_word_bytes, reg, fixup
	usr	\fixup, ldrbt \reg, [r0], #1
	usr	\fixup, ldrbt ip, [r0], #1
	orr	\reg, \reg, ip, lsl #8
	usr	\fixup, ldrbt ip, [r0], #1
	orr	\reg, \reg, ip, lsl #16
	usr	\fixup, ldrbt ip, [r0], #1
	orr	\reg, \reg, ip, lsl #24
	.endm

ENTRY(__get_user_4)
	tst	r0, #3
	bne	1f
	usr	__get_user_bad, ldrt r2, [r0]
	mov	r0, #0
	bx	lr
1:	get_word_bytes r2, __get_user_bad
	mov	r0, #0
	bx	lr
ENDPROC(__get_user_4)

/* Low word at the lower address. */
ENTRY(__get_user_8)
	tst	r0, #3
	bne	1f
	usr	__get_user_bad8, ldrt r2, [r0], #4
	usr	__get_user_bad8, ldrt r3, [r0]
	mov	r0, #0
	bx	lr
1:	get_word_bytes r2, __get_user_bad8
	get_word_bytes r3, __get_user_bad8
	mov	r0, #0
	bx	lr
ENDPROC(__get_user_8)

ENTRY(__get_user_bad8)
	mov	r3, #0
ALIAS(__get_user_bad)
	mov	r2, #0
	mvn	r0, #(EFAULT - 1)
	bx	lr
ENDALIAS(__get_user_bad)
ENDPROC(__get_user_bad8)

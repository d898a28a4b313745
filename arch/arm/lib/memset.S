/*
 * memset (also mmioset), __memset32 and __memset64: fills with a byte, a
 * word or a pair of words.  The aligned part stores the pattern pair r1/r3
 * with multi-register stores, 64 bytes per loop, starting on a 32-byte
 * boundary of the destination when the fill is long enough for it to pay.
 */
#include <asm/assembler.h>

	.text
/*
 * The frame pushed for long fills holds lr, which then carries the pattern:
 * the unwind entry describes the short paths, where lr still holds the
 * return address (a bad pointer faults at the first store).
 */
ENTRY(memset)
ALIAS(mmioset)
	and	r1, r1, #255
	orr	r1, r1, r1, lsl #8
	orr	r1, r1, r1, lsl #16
	mov	r3, r1
	mov	ip, r0
	cmp	r2, #4
	blo	.Lset_bytes
	/* 1 to 3 bytes up to a word boundary. */
	tst	ip, #1
	strbne	r1, [ip], #1
	subne	r2, r2, #1
	tst	ip, #2
	strhne	r1, [ip], #2
	subne	r2, r2, #2

/* ip: word-aligned destination, r1/r3: pattern, r2: bytes; r0 is kept. */
.Lset_aligned:
	cmp	r2, #16
	blo	.Lset_tail
	push	{r0, r4-r8, lr}
	mov	r4, r1
	mov	r5, r3
	mov	r6, r1
	mov	r7, r3
	mov	r8, r1
	mov	lr, r3
	cmp	r2, #96
	bls	2f
	/* Reach a 32-byte boundary with 16, 8 and 4 bytes.  A destination
	 * 8-byte aligned (__memset64) never needs the 4, so the pattern pair
	 * stays in phase. */
	rsb	r0, ip, #0
	ands	r0, r0, #28
	beq	2f
	sub	r2, r2, r0
	tst	r0, #16
	stmiane	ip!, {r1, r3, r4, r5}
	tst	r0, #8
	stmiane	ip!, {r1, r3}
	tst	r0, #4
	strne	r1, [ip], #4
2:	subs	r2, r2, #64
	blo	3f
1:	stmia	ip!, {r1, r3, r4-r8, lr}
	stmia	ip!, {r1, r3, r4-r8, lr}
	subs	r2, r2, #64
	bhs	1b
	/* The low six bits of r2 still hold the bytes left. */
3:	tst	r2, #32
	stmiane	ip!, {r1, r3, r4-r8, lr}
	tst	r2, #16
	stmiane	ip!, {r1, r3, r4, r5}
	pop	{r0, r4-r8, lr}

.Lset_tail:
	tst	r2, #8
	stmiane	ip!, {r1, r3}
	tst	r2, #4
	strne	r1, [ip], #4
	tst	r2, #2
	strhne	r1, [ip], #2
	tst	r2, #1
	strbne	r1, [ip]
	bx	lr

.Lset_bytes:
	movs	r2, r2, lsl #31
	strbcs	r1, [ip], #1
	strbcs	r1, [ip], #1
	strbmi	r1, [ip], #1
	bx	lr
ENDALIAS(mmioset)
ENDPROC(memset)

/* (s, v, bytes): s word aligned. */
ENTRY(__memset32)
	mov	r3, r1
	mov	ip, r0
	b	.Lset_aligned
ENDPROC(__memset32)

/* (s, low word, bytes, high word): s 8-byte aligned. */
ENTRY(__memset64)
	mov	ip, r0
	b	.Lset_aligned
ENDPROC(__memset64)

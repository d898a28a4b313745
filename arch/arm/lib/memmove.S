/*
 * memmove: memcpy unless the destination overlaps the source from above;
 * then the same scheme runs from the end downwards, so that every source
 * byte is read before the copy overwrites it.
 */
#include <asm/assembler.h>

/* ip bytes (a multiple of 4, at most 28) as descending words. */
	.macro	copy_words_down
	rsb	ip, ip, #28
	add	pc, pc, ip, lsl #1
	nop
	.rept	7
	ldr	r3, [r1, #-4]!
	str	r3, [r0, #-4]!
	.endr
	.endm

/* Source k bytes past a word boundary; the word in hand (at r1) is lr. */
	.macro	shifted_copy_down, k
	cmp	r2, #32
	blo	5f
4:	cmp	r2, #96
	blo	41f
	pld	[r1, #-0x80]
41:	ldmdb	r1!, {r3-r10}
	mov	lr, lr, lsl #(32 - 8 * \k)
	orr	lr, lr, r10, lsr #(8 * \k)
	mov	r10, r10, lsl #(32 - 8 * \k)
	orr	r10, r10, r9, lsr #(8 * \k)
	mov	r9, r9, lsl #(32 - 8 * \k)
	orr	r9, r9, r8, lsr #(8 * \k)
	mov	r8, r8, lsl #(32 - 8 * \k)
	orr	r8, r8, r7, lsr #(8 * \k)
	mov	r7, r7, lsl #(32 - 8 * \k)
	orr	r7, r7, r6, lsr #(8 * \k)
	mov	r6, r6, lsl #(32 - 8 * \k)
	orr	r6, r6, r5, lsr #(8 * \k)
	mov	r5, r5, lsl #(32 - 8 * \k)
	orr	r5, r5, r4, lsr #(8 * \k)
	mov	r4, r4, lsl #(32 - 8 * \k)
	orr	r4, r4, r3, lsr #(8 * \k)
	sub	r2, r2, #32
	stmdb	r0!, {r4-r10, lr}
	mov	lr, r3
	cmp	r2, #32
	bhs	4b
5:	cmp	r2, #4
	blo	6f
	ldr	r3, [r1, #-4]!
	mov	lr, lr, lsl #(32 - 8 * \k)
	orr	lr, lr, r3, lsr #(8 * \k)
	sub	r2, r2, #4
	str	lr, [r0, #-4]!
	mov	lr, r3
	b	5b
6:	add	r1, r1, #\k
	b	.Lmove_tail
	.endm

	.text
ENTRY(memmove)
	/* Forwards when dst <= src, or when the areas do not overlap. */
	subs	ip, r0, r1
	cmphi	r2, ip
	bls	memcpy

	push	{r0, r4-r10, lr}
	.save	{r0, r4-r10, lr}
	add	r1, r1, r2
	add	r0, r0, r2
	cmp	r2, #4
	blo	.Lmove_tail

	/* Align the end of the destination with 1 to 3 bytes. */
	ands	ip, r0, #3
	beq	.Lmove_dst_aligned
	cmp	ip, #2
	ldrb	r3, [r1, #-1]!
	ldrbge	r4, [r1, #-1]!
	ldrbgt	r5, [r1, #-1]!
	strb	r3, [r0, #-1]!
	strbge	r4, [r0, #-1]!
	strbgt	r5, [r0, #-1]!
	sub	r2, r2, ip

.Lmove_dst_aligned:
	ands	ip, r1, #3
	bne	.Lmove_src_misaligned

	cmp	r2, #32
	blo	.Lmove_words
	ands	ip, r0, #28
	beq	.Lmove_blocks
	sub	r2, r2, ip
	copy_words_down

.Lmove_blocks:
	cmp	r2, #96
	blo	2f
	pld	[r1, #-0x20]
	pld	[r1, #-0x40]
	pld	[r1, #-0x60]
1:	pld	[r1, #-0x80]
	ldmdb	r1!, {r3-r10}
	sub	r2, r2, #32
	stmdb	r0!, {r3-r10}
	cmp	r2, #96
	bhs	1b
2:	cmp	r2, #32
	blo	.Lmove_words
3:	ldmdb	r1!, {r3-r10}
	sub	r2, r2, #32
	stmdb	r0!, {r3-r10}
	cmp	r2, #32
	bhs	3b

.Lmove_words:
	bic	ip, r2, #3
	and	r2, r2, #3
	copy_words_down

.Lmove_tail:
	movs	ip, r2, lsl #31
	ldrbcs	r3, [r1, #-1]!
	ldrbcs	r4, [r1, #-1]!
	ldrbmi	r5, [r1, #-1]!
	strbcs	r3, [r0, #-1]!
	strbcs	r4, [r0, #-1]!
	strbmi	r5, [r0, #-1]!
	pop	{r0, r4-r10, pc}

.Lmove_src_misaligned:
	cmp	r2, #4
	blo	.Lmove_tail
	bic	r1, r1, #3
	ldr	lr, [r1]
	cmp	ip, #2
	beq	.Lmove_shift16
	bgt	.Lmove_shift24
	shifted_copy_down 1
.Lmove_shift16:
	shifted_copy_down 2
.Lmove_shift24:
	shifted_copy_down 3
ENDPROC(memmove)

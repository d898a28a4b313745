/*
 * Bit searches over little-endian bitmaps, a byte at a time.
 *
 *   _find_first_{zero_,}bit_le(addr, maxbit)
 *   _find_next_{zero_,}bit_le(addr, maxbit, offset)
 *
 * Return the index of the first matching bit, or maxbit when there is none
 * below it.  The whole last byte is examined even when maxbit is not a
 * multiple of 8, so a hit beyond maxbit is clamped to maxbit.  The zero-bit
 * forms invert each byte and then look for a set bit.
 */
	.text
	.arm
	.syntax	unified

.macro	func name
	.globl	\name
	.type	\name, %function
	.balign	4
\name:
.endm

.macro	endfunc name
	.size	\name, . - \name
.endm

/*
 * \invert: 1 for the zero-bit forms.  Registers: r0 addr, r1 maxbit,
 * r2 current bit (a byte boundary inside the loop), r3 byte.
 */
.macro	findbit first, next, invert
func \first
	teq	r1, #0
	beq	3f
	mov	r2, #0
1:	ldrb	r3, [r0, r2, lsr #3]
	.if	\invert
	eors	r3, r3, #0xff
	.else
	movs	r3, r3
	.endif
	bne	4f
	add	r2, r2, #8
2:	cmp	r2, r1
	blo	1b
3:	mov	r0, r1
	bx	lr
endfunc \first

func \next
	cmp	r2, r1
	bhs	3b
	ands	ip, r2, #7
	beq	1b
	/* Mid-byte start: drop the bits below the offset. */
	ldrb	r3, [r0, r2, lsr #3]
	.if	\invert
	eor	r3, r3, #0xff
	.endif
	movs	r3, r3, lsr ip
	bne	4f
	orr	r2, r2, #7
	add	r2, r2, #1
	b	2b

	/* r3 != 0: its lowest set bit is bit r2 + position of the bitmap. */
4:	rsb	r0, r3, #0
	and	r3, r3, r0
	clz	r3, r3
	rsb	r3, r3, #31
	add	r0, r2, r3
	cmp	r1, r0
	movlo	r0, r1
	bx	lr
endfunc \next
.endm

	findbit	_find_first_zero_bit_le, _find_next_zero_bit_le, 1
	findbit	_find_first_bit_le, _find_next_bit_le, 0

/*
 * The lowest-level output path: polled writes to the debug UART, usable
 * from the first instruction on, with the MMU off or on, and without a
 * stack.  The routines touch r0 - r3 and ip only.
 */
#include <asm/cp15.h>
#include <asm/debug-ll.h>
#include <asm/linkage.h>

	.arm
	.text

/* The UART base for the current MMU state. */
	.macro	addruart, rp, tmp
	mrc	p15, 0, \tmp, c1, c0, 0
	tst	\tmp, #CR_M
	ldreq	\rp, =DEBUG_LL_PHYS
	ldrne	\rp, =DEBUG_LL_VIRT
	.endm

/* Send one byte and wait until it has left the transmitter. */
	.macro	senduart, rd, rx, tmp
	strb	\rd, [\rx, #DEBUG_LL_TX]
1001:	ldr	\tmp, [\rx, #DEBUG_LL_LSR]
	and	\tmp, \tmp, #DEBUG_LL_LSR_THRE | DEBUG_LL_LSR_TEMT
	teq	\tmp, #DEBUG_LL_LSR_THRE | DEBUG_LL_LSR_TEMT
	bne	1001b
	.endm

ENTRY(printascii)
	teq	r0, #0
	moveq	pc, lr
	addruart r3, r2
	b	2f
1:	teq	r1, #'\n'
	moveq	r2, #'\r'
	beq	3f
4:	senduart r1, r3, r2
2:	ldrb	r1, [r0], #1
	teq	r1, #0
	bne	1b
	mov	pc, lr
3:	senduart r2, r3, ip
	b	4b
ENDPROC(printascii)

/* One character, then the loop above meets the NUL after it. */
ENTRY(printch)
	addruart r3, r2
	mov	r1, r0
	adr	r0, 5f
	b	1b
ENDPROC(printch)
5:	.byte	0
	.balign	4

ENTRY(printhex8)
	mov	r1, #8
	b	printhex
ENDPROC(printhex8)

ENTRY(printhex4)
	mov	r1, #4
	b	printhex
ENDPROC(printhex4)

ENTRY(printhex2)
	mov	r1, #2
	b	printhex
ENDPROC(printhex2)

/*
 * r0 value, r1 digit count: the digits go backwards into the buffer from
 * its r1-th byte.  The buffer is found through a literal holding its own
 * link address, so this works before the MMU is on.
 */
printhex:
	adr	r3, hexbuf_ref
	ldmia	r3, {r2, ip}
	sub	r3, r3, r2			@ physical - virtual, or 0
	add	r2, ip, r3			@ the buffer
	add	r3, r2, r1
	mov	r1, #0
	strb	r1, [r3]
1:	and	r1, r0, #15
	mov	r0, r0, lsr #4
	cmp	r1, #10
	addlt	r1, r1, #'0'
	addge	r1, r1, #'a' - 10
	strb	r1, [r3, #-1]!
	teq	r3, r2
	bne	1b
	mov	r0, r2
	b	printascii
ENDPROC(printhex)
	.ltorg
hexbuf_ref:
	.long	.
	.globl	hexbuf_addr
hexbuf_addr:
	.long	hexbuf

ENTRY(debug_ll_addr)
	ldr	r2, =DEBUG_LL_PHYS
	str	r2, [r0]
	ldr	r2, =DEBUG_LL_VIRT
	str	r2, [r1]
	mov	pc, lr
ENDPROC(debug_ll_addr)
	.ltorg

	.bss
hexbuf:
	.space	16

/*
 * irqcheck: a bare-metal program that takes real interrupts on the
 * simulated board: a 1 ms periodic timer 1 through the bridge and main
 * controllers, and UART0 receive interrupts (FIFO, below the trigger level,
 * so the receive time-out path).  The processor sleeps in WFI between
 * interrupts.  After 20 ticks it prints what it counted and received, then
 * resets the board.  Runs on both boards (the masks cover both layouts).
 * Linked at 0x8000, RAM at 0; low vectors (MMU off).
 */
	.syntax unified
	.arm
	.text

	.equ	UART0,		0xf1012000
	.equ	RSTOUTN,	0xf1020108
	.equ	BRIDGE_CAUSE,	0xf1020110
	.equ	MAIN_MASK0,	0xf1020204
	.equ	MAIN_MASK1,	0xf1020214
	.equ	TIMER_CTRL,	0xf1020300
	.equ	TIMER1_RELOAD,	0xf1020318
	.equ	TICKS_WANTED,	20

	.global	_start
_start:
	msr	cpsr_c, #0xd2			@ IRQ mode, interrupts masked
	ldr	sp, =0x7000
	msr	cpsr_c, #0xd3			@ SVC mode
	ldr	sp, =0x6000

	/* IRQ vector at 0x18: ldr pc, [pc, #0x18] -> handler address at 0x38. */
	mov	r0, #0
	ldr	r1, =0xe59ff018
	str	r1, [r0, #0x18]
	ldr	r1, =irq_handler
	str	r1, [r0, #0x38]

	ldr	r4, =UART0
	mov	r0, #0x81			@ FIFO on, trigger 8
	strb	r0, [r4, #8]
	mov	r0, #0x01			@ receive interrupts
	strb	r0, [r4, #4]

	ldr	r4, =TIMER1_RELOAD
	ldr	r0, =199999			@ 1 ms at 200 MHz
	str	r0, [r4]
	str	r0, [r4, #4]
	ldr	r4, =TIMER_CTRL
	ldr	r0, [r4]
	orr	r0, r0, #0xc			@ timer 1 enabled, periodic
	str	r0, [r4]

	ldr	r4, =BRIDGE_CAUSE
	mov	r0, #0
	str	r0, [r4]
	mov	r0, #4
	str	r0, [r4, #4]			@ bridge mask: timer 1
	ldr	r4, =MAIN_MASK0
	mov	r0, #0xb			@ bridge (Orion5x 0, Kirkwood 1), Orion5x UART0 (3)
	str	r0, [r4]
	ldr	r4, =MAIN_MASK1
	mov	r0, #0x2			@ Kirkwood UART0 (33)
	str	r0, [r4]

	msr	cpsr_c, #0x53			@ IRQs on
	ldr	r4, =ticks
1:	ldr	r0, [r4]
	cmp	r0, #TICKS_WANTED
	bhs	2f
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 4		@ sleep until an interrupt
	b	1b

2:	msr	cpsr_c, #0xd3
	ldr	r0, =s_ticks
	bl	puts
	ldr	r0, [r4]
	bl	puthex
	ldr	r0, =s_rx
	bl	puts
	ldr	r0, =rxbuf
	bl	puts
	mov	r0, #'\n'
	bl	putc
	ldr	r1, =RSTOUTN
	mov	r0, #4
	str	r0, [r1]
	mov	r0, #1
	str	r0, [r1, #4]
3:	b	3b

irq_handler:
	sub	lr, lr, #4
	push	{r0-r3, lr}
	ldr	r0, =BRIDGE_CAUSE
	ldr	r1, [r0]
	tst	r1, #4
	beq	1f
	mvn	r1, #4				@ acknowledge timer 1 (write 0 to clear)
	str	r1, [r0]
	ldr	r2, =ticks
	ldr	r3, [r2]
	add	r3, r3, #1
	str	r3, [r2]
1:	ldr	r0, =UART0
	ldr	r2, =rxpos
2:	ldrb	r1, [r0, #0x14]
	tst	r1, #1
	beq	3f
	ldrb	r1, [r0]
	ldr	r3, [r2]
	cmp	r3, #15
	strblo	r1, [r2, r3]
	addlo	r3, r3, #1
	strlo	r3, [r2]
	b	2b
3:	ldm	sp!, {r0-r3, pc}^

#include "uart_print.inc"

	.ltorg
s_ticks:	.asciz	"irqcheck: ticks="
s_rx:		.asciz	" rx="

	.data
	.align	2
ticks:		.word	0
rxpos:		.word	4			@ rxbuf = rxpos + 4: index from rxpos
rxbuf:		.space	16

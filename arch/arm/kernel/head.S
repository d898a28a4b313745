/*
 * Kernel entry from the boot loader: the image's first instruction.
 *
 * Only the landing is here so far: with the MMU off it reports on the
 * physical debug UART that the start-up path is not there yet and asks the
 * system controller for a reset.
 */
#define UART_PHYS	0xf1012000
#define UART_LSR	0x14
#define LSR_THRE	0x20
#define SYSCTL_PHYS	0xf1020000

	.section .head.text, "ax"
	.arm
	.globl	stext
	.type	stext, %function
stext:
	msr	cpsr_c, #0xd3			@ SVC mode, IRQ and FIQ masked
	adr	r1, message
	ldr	r2, =UART_PHYS
1:	ldrb	r0, [r1], #1
	teq	r0, #0
	beq	3f
2:	ldr	r3, [r2, #UART_LSR]
	tst	r3, #LSR_THRE
	beq	2b
	str	r0, [r2]
	b	1b
3:	ldr	r2, =SYSCTL_PHYS
	ldr	r3, [r2, #0x108]		@ RSTOUTn mask: allow soft reset
	orr	r3, r3, #4
	str	r3, [r2, #0x108]
	ldr	r3, [r2, #0x10c]		@ soft reset
	orr	r3, r3, #1
	str	r3, [r2, #0x10c]
4:	b	4b
	.size	stext, . - stext

message:
	.asciz	"Ovrin: image entered; start-up not built yet\r\n"
	.balign	4
	.ltorg

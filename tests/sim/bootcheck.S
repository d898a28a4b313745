/*
 * bootcheck: a bare-metal program that checks what the board simulator's
 * boot loader hands over and reports it on UART0, then resets the board.
 *
 * Entered like the kernel: at RAM + 0x8000, r0 = 0, r1 = machine number,
 * r2 = DTB or ATAG list, MMU off, SVC mode.  Position independent.
 * Prints one "bootcheck:" line per finding; the ctest matches them.
 */
	.syntax unified
	.arm
	.text

	.equ	UART0,		0xf1012000
	.equ	DRAM_CS,	0xf1001500
	.equ	RSTOUTN,	0xf1020108
	.equ	SOFT_RESET,	0xf102010c
	.equ	BRIDGE_CAUSE,	0xf1020110
	.equ	BRIDGE_MASK,	0xf1020114
	.equ	MAIN_MASK0,	0xf1020204
	.equ	TIMER_CTRL,	0xf1020300
	.equ	TIMER1_VALUE,	0xf102031c
	.equ	SCRATCH,	0xf1020f00
	.equ	FDT_MAGIC_LE,	0xedfe0dd0	@ d0 0d fe ed read as a little-endian word

	.global	_start
_start:
	mov	r8, r0
	mov	r9, r1
	mov	r10, r2
	adr	sp, _start			@ stack grows down below the image

	adrl	r0, s_regs
	bl	puts
	mov	r0, r8
	bl	puthex
	adrl	r0, s_r1
	bl	puts
	mov	r0, r9
	bl	puthex
	adrl	r0, s_r2
	bl	puts
	mov	r0, r10
	bl	puthex
	adrl	r0, s_cpsr
	bl	puts
	mrs	r0, cpsr
	bl	puthex
	adrl	r0, s_midr
	bl	puts
	mrc	p15, 0, r0, c0, c0, 0
	bl	puthex
	bl	newline

	/* The boot data: a DTB (4-byte aligned, magic) or nothing usable. */
	tst	r10, #3
	bne	no_dtb
	cmp	r10, #0
	beq	no_dtb
	ldr	r0, [r10]
	ldr	r1, =FDT_MAGIC_LE
	cmp	r0, r1
	bne	no_dtb
	adrl	r0, s_dtb
	bl	puts
	add	r0, r10, #4
	bl	be32
	bl	puthex
	bl	newline
	bl	walk_fdt
	b	ram_size
no_dtb:
	adrl	r0, s_nodtb
	bl	puts

	/* RAM from the DRAM chip-select registers. */
ram_size:
	ldr	r4, =DRAM_CS
	mov	r5, #0				@ total
	mov	r6, #4
1:	ldr	r0, [r4, #4]
	tst	r0, #1
	beq	2f
	and	r0, r0, #0xff000000
	add	r0, r0, #0x01000000
	add	r5, r5, r0
2:	add	r4, r4, #8
	subs	r6, r6, #1
	bne	1b
	adrl	r0, s_ram
	bl	puts
	mov	r0, r5
	bl	puthex
	bl	newline

	/* Sleep until timer 1 (one-shot, 1 ms at 200 MHz) interrupts: IRQ
	 * stays masked in the CPSR, the wait ends on the pending level. */
	ldr	r4, =BRIDGE_CAUSE
	mov	r0, #0
	str	r0, [r4]
	mov	r0, #4
	str	r0, [r4, #BRIDGE_MASK - BRIDGE_CAUSE]
	ldr	r1, =MAIN_MASK0
	mov	r0, #3				@ the bridge: input 1 on Kirkwood, 0 on Orion5x
	str	r0, [r1]
	ldr	r1, =TIMER1_VALUE
	ldr	r0, =200000
	str	r0, [r1]
	ldr	r1, =TIMER_CTRL
	ldr	r0, [r1]
	bic	r0, r0, #8
	orr	r0, r0, #4
	str	r0, [r1]
	mov	r0, #0
	mcr	p15, 0, r0, c7, c0, 4		@ wait for interrupt
	ldr	r0, [r4]
	tst	r0, #4
	adrlne	r0, s_wfi_ok
	adrleq	r0, s_wfi_bad
	bl	puts

	/* A measured stretch: 1000 iterations of two instructions between two
	 * scratch-register writes. */
	ldr	r4, =SCRATCH
	mov	r0, #1
	str	r0, [r4]
	mov	r0, #1000
3:	subs	r0, r0, #1
	bne	3b
	mov	r0, #2
	str	r0, [r4]

	adrl	r0, s_done
	bl	puts
	ldr	r1, =RSTOUTN
	mov	r0, #4
	str	r0, [r1]
	ldr	r1, =SOFT_RESET
	mov	r0, #1
	str	r0, [r1]
4:	b	4b

/* Walks the flattened tree's structure block and prints "bootargs" and the
 * initrd properties wherever they appear. */
walk_fdt:
	push	{r4-r7, lr}
	add	r0, r10, #8
	bl	be32
	add	r4, r10, r0			@ r4: cursor in the structure block
	add	r0, r10, #12
	bl	be32
	add	r5, r10, r0			@ r5: strings block
next_token:
	mov	r0, r4
	bl	be32
	add	r4, r4, #4
	cmp	r0, #1				@ FDT_BEGIN_NODE: skip the name
	beq	skip_name
	cmp	r0, #3				@ FDT_PROP
	beq	property
	cmp	r0, #9				@ FDT_END
	bne	next_token			@ FDT_END_NODE, FDT_NOP
	pop	{r4-r7, pc}
skip_name:
	ldrb	r0, [r4], #1
	cmp	r0, #0
	bne	skip_name
	add	r4, r4, #3
	bic	r4, r4, #3
	b	next_token
property:
	mov	r0, r4
	bl	be32
	mov	r6, r0				@ r6: value length
	add	r0, r4, #4
	bl	be32
	add	r7, r5, r0			@ r7: property name
	add	r4, r4, #8			@ r4: value
	mov	r0, r7
	adrl	r1, n_bootargs
	bl	streq
	cmp	r0, #0
	beq	1f
	adrl	r0, s_bootargs
	bl	puts
	mov	r0, r4
	bl	puts
	bl	newline
1:	mov	r0, r7
	adrl	r1, n_initrd_start
	bl	streq
	cmp	r0, #0
	adrlne	r0, s_initrd_start
	bne	2f
	mov	r0, r7
	adrl	r1, n_initrd_end
	bl	streq
	cmp	r0, #0
	beq	3f
	adrl	r0, s_initrd_end
2:	bl	puts
	mov	r0, r4
	bl	be32
	bl	puthex
	bl	newline
3:	add	r4, r4, r6
	add	r4, r4, #3
	bic	r4, r4, #3
	b	next_token

/* r0 = big-endian word at r0 (any alignment). */
be32:
	ldrb	r1, [r0]
	ldrb	r2, [r0, #1]
	ldrb	r3, [r0, #2]
	ldrb	r0, [r0, #3]
	orr	r0, r0, r1, lsl #24
	orr	r0, r0, r2, lsl #16
	orr	r0, r0, r3, lsl #8
	bx	lr

/* r0 = 1 when the strings at r0 and r1 are equal. */
streq:
	ldrb	r2, [r0], #1
	ldrb	r3, [r1], #1
	cmp	r2, r3
	movne	r0, #0
	bxne	lr
	cmp	r2, #0
	bne	streq
	mov	r0, #1
	bx	lr

#include "uart_print.inc"

newline:
	push	{lr}
	mov	r0, #'\n'
	bl	putc
	pop	{pc}

s_regs:		.asciz	"bootcheck: r0="
s_r1:		.asciz	" r1="
s_r2:		.asciz	" r2="
s_cpsr:		.asciz	" cpsr="
s_midr:		.asciz	" midr="
s_dtb:		.asciz	"bootcheck: dtb size="
s_nodtb:	.asciz	"bootcheck: no dtb\n"
s_bootargs:	.asciz	"bootcheck: bootargs="
s_initrd_start:	.asciz	"bootcheck: initrd-start="
s_initrd_end:	.asciz	"bootcheck: initrd-end="
s_ram:		.asciz	"bootcheck: ram="
s_wfi_ok:	.asciz	"bootcheck: wfi woken by timer 1\n"
s_wfi_bad:	.asciz	"bootcheck: wfi returned without timer 1\n"
s_done:		.asciz	"bootcheck: done\n"
n_bootargs:	.asciz	"bootargs"
n_initrd_start:	.asciz	"ovrin,initrd-start"
n_initrd_end:	.asciz	"ovrin,initrd-end"
	.align	2
	.ltorg

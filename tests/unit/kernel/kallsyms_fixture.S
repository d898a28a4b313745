/*
 * Functions of known sizes for the symbol-table tests: two names at one
 * address, a local symbol, and one in start-up text.  The instructions are
 * never run.
 */
	.section .text.ksymtest, "ax", %progbits
	.balign	64
	.globl	ksymtest_a
	.type	ksymtest_a, %function
ksymtest_a:
	.rept	16
	mov	r0, r0
	.endr
	.globl	ksymtest_b
	.type	ksymtest_b, %function
	.globl	ksymtest_b_alias
	.type	ksymtest_b_alias, %function
ksymtest_b:
ksymtest_b_alias:
	.rept	8
	mov	r0, r0
	.endr
	.type	ksymtest_local, %function
ksymtest_local:
	.rept	4
	mov	r0, r0
	.endr
	.globl	ksymtest_end
	.type	ksymtest_end, %function
ksymtest_end:
	mov	pc, lr

	.section .init.text, "ax", %progbits
	.globl	ksymtest_init
	.type	ksymtest_init, %function
ksymtest_init:
	mov	r0, r0
	mov	pc, lr

/* The entry of every user program.  Exec starts it with sp at argc and
 * nothing else set up: it marks the outermost frame, keeps the stack
 * pointer for the C part and aligns the stack as calls need it. */
	.syntax unified
	.arm
	.text
	.globl _start
	.type _start, %function
_start:
	mov	fp, #0
	mov	lr, #0
	mov	r0, sp
	bic	sp, sp, #7
	bl	user_start_main
	/* user_start_main does not return; should exit ever fail, stop here. */
	.word	0xe7f000f0
	.size _start, . - _start

	.section .note.GNU-stack, "", %progbits

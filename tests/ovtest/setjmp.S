/*
 * Non-local return for the test framework: a test that expects a BUG resumes
 * here when the trap arrives.  Saves the callee-saved registers, sp and lr.
 */
	.text
	.arm
	.globl	ovtest_setjmp
	.type	ovtest_setjmp, %function
ovtest_setjmp:
	stmia	r0, {r4-r11, sp, lr}
	mov	r0, #0
	bx	lr
	.size	ovtest_setjmp, . - ovtest_setjmp

	.globl	ovtest_longjmp
	.type	ovtest_longjmp, %function
ovtest_longjmp:
	ldmia	r0, {r4-r11, sp, lr}
	movs	r0, r1
	moveq	r0, #1
	bx	lr
	.size	ovtest_longjmp, . - ovtest_longjmp

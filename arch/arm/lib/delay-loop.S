/*
 * The calibrated delay loop: the busy-wait used until a platform timer takes
 * over (arm_delay_ops starts with these three).
 *
 *   __loop_udelay(us)         -> __loop_const_udelay(us * 536870)
 *   __loop_const_udelay(x)    p = x * loops_per_jiffy (64-bit); loops =
 *                             twice the high word of p, plus one when the
 *                             low word is non-zero; 0 loops return at once
 *   __loop_delay(loops)       a two-instruction count-down: this pair is
 *                             what loops_per_jiffy measures
 */
#define UDELAY_MULT	536870		/* 2^31 * 250 / 10^6 */

	.text
	.arm
	.syntax	unified

	.globl	__loop_udelay
	.type	__loop_udelay, %function
	.balign	4
__loop_udelay:
	ldr	r2, =UDELAY_MULT
	mul	r0, r2, r0
	/* fall through */
	.size	__loop_udelay, . - __loop_udelay

	.globl	__loop_const_udelay
	.type	__loop_const_udelay, %function
__loop_const_udelay:
	ldr	r3, =loops_per_jiffy
	ldr	r3, [r3]
	umull	r1, r0, r3, r0		@ r1 = low word, r0 = high word
	mov	r0, r0, lsl #1
	teq	r1, #0
	addne	r0, r0, #1
	teq	r0, #0
	bxeq	lr
	/* fall through */
	.size	__loop_const_udelay, . - __loop_const_udelay

	.globl	__loop_delay
	.type	__loop_delay, %function
__loop_delay:
	subs	r0, r0, #1
	bhi	__loop_delay
	bx	lr
	.size	__loop_delay, . - __loop_delay

	.ltorg

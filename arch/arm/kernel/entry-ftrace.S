/*
 * The profiling hook every traceable function calls from its prologue:
 *
 *	push	{lr}
 *	bl	__gnu_mcount_nc
 *
 * Until function tracing is set up it returns at once: restore the caller's
 * lr from the stack and go back into the instrumented function.
 */
	.text
	.arm
	.globl	__gnu_mcount_nc
	.type	__gnu_mcount_nc, %function
__gnu_mcount_nc:
	mov	ip, lr
	ldmia	sp!, {lr}
	mov	pc, ip
	.size	__gnu_mcount_nc, . - __gnu_mcount_nc

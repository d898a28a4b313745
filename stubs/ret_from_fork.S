/*
 * Stand-in for the first return of a new thread (ret_from_fork) until the
 * system-call exit path exists: a kernel thread's function is called with
 * its argument; a thread that would go on to user mode, or a kernel thread
 * whose function returns, stops at the BUG instruction.  Weak, so that the
 * real one replaces it without an edit.
 */
	.syntax	unified
	.text
	.weak	ret_from_fork
	.type	ret_from_fork, %function
	.balign	4
ret_from_fork:
	cmp	r5, #0
	movne	r0, r4
	blxne	r5
	.word	0xe7f001f2
	.size	ret_from_fork, . - ret_from_fork

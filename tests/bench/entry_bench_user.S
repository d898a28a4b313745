/*
 * User side of the entry benchmarks: the step into user mode and two
 * loops, r4 rounds each, ending with the harness's exit instruction.
 */
	.syntax	unified
	.arm
	.text
	.globl	harness_enter_user
	.type	harness_enter_user, %function
harness_enter_user:
	mov	sp, r0
	mov	r8, #0
	b	ret_to_user
	.size	harness_enter_user, . - harness_enter_user

	.section .rodata.entry_bench, "a"
	.balign	4
/* r7 = 443, a slot with no call: the cheapest trip through the table. */
	.globl	bench_null_syscall, bench_null_syscall_end
bench_null_syscall:
	mov	r7, #440
	add	r7, r7, #3
1:	svc	#0
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_null_syscall_end:

/* An undefined instruction that a hook skips: exception entry and exit. */
	.globl	bench_undef_trap, bench_undef_trap_end
bench_undef_trap:
1:	.word	0xe7fcccfc
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_undef_trap_end:

/* Spins, counting in r5, until an interrupt handler ends the program. */
	.globl	bench_spin, bench_spin_end
bench_spin:
1:	add	r5, r5, #1
	b	1b
bench_spin_end:

/*
 * User side of the entry and address-space benchmarks: loops of r4 rounds
 * each, ending with the harness's exit instruction (the step into user
 * mode is the entry tests' own, tests/unit/arch/arm/kernel/entry_user.S).
 */
	.syntax	unified
	.arm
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

/* r4 rounds of getppid (r7 = 64): a real call with the least work. */
	.globl	bench_getppid, bench_getppid_end
bench_getppid:
	mov	r7, #64
1:	svc	#0
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_getppid_end:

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

/* A store to each of r4 pages from r1 on: one fault per page. */
	.globl	bench_touch_store, bench_touch_store_end
bench_touch_store:
1:	str	r9, [r1]
	add	r1, r1, #4096
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_touch_store_end:

/* A load from each of r4 pages from r1 on. */
	.globl	bench_touch_load, bench_touch_load_end
bench_touch_load:
1:	ldr	r0, [r1]
	add	r1, r1, #4096
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_touch_load_end:

/*
 * rt_sigprocmask round trips: block the set at r5 keeping the old mask at
 * r6, then put the old mask back; r4 rounds.
 */
	.globl	bench_sigprocmask, bench_sigprocmask_end
bench_sigprocmask:
	mov	r7, #175
1:	mov	r0, #0				@ SIG_BLOCK
	mov	r1, r5
	mov	r2, r6
	mov	r3, #8
	svc	#0
	mov	r0, #2				@ SIG_SETMASK
	mov	r1, r6
	mov	r2, #0
	mov	r3, #8
	svc	#0
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_sigprocmask_end:

/* r4 rounds of ptrace(PEEKUSR, r5, 0x44, r6): a tracer's read of its
 * stopped tracee's ORIG_r0 into the word at r6. */
	.globl	bench_peekusr, bench_peekusr_end
bench_peekusr:
	mov	r7, #26
1:	mov	r0, #3
	mov	r1, r5
	mov	r2, #0x44
	mov	r3, r6
	svc	#0
	subs	r4, r4, #1
	bne	1b
	.word	0xe7fbbbfb
bench_peekusr_end:

/*
 * Helpers for the context-switch tests: a switch made with known values in
 * every callee-saved register, and the first instruction of a hand-built
 * thread, which records the registers it was started with.
 */
#include <asm/assembler.h>

	.text
/*
 * unsigned long switch_with_pattern(prev_task, prev_ti, next_ti, seed)
 * Loads r4-r9, sl, fp with seed + 0..7, switches away, and once switched
 * back returns a mask of what changed meanwhile: bits 0-7 for those
 * registers, bit 8 for sp.  The task __switch_to handed back goes to
 * switch_last_prev.
 */
ENTRY(switch_with_pattern)
	.cantunwind
	push	{r4 - r11, ip, lr}	/* 8-byte aligned with the next push */
	mov	ip, sp
	push	{r3, ip}
	add	r4, r3, #0
	add	r5, r3, #1
	add	r6, r3, #2
	add	r7, r3, #3
	add	r8, r3, #4
	add	r9, r3, #5
	add	sl, r3, #6
	add	fp, r3, #7
	bl	__switch_to
	ldr	r1, =switch_last_prev
	str	r0, [r1]
	ldr	r3, [sp]
	mov	r0, #0
	add	r2, r3, #0
	cmp	r4, r2
	orrne	r0, r0, #1
	add	r2, r3, #1
	cmp	r5, r2
	orrne	r0, r0, #2
	add	r2, r3, #2
	cmp	r6, r2
	orrne	r0, r0, #4
	add	r2, r3, #3
	cmp	r7, r2
	orrne	r0, r0, #8
	add	r2, r3, #4
	cmp	r8, r2
	orrne	r0, r0, #16
	add	r2, r3, #5
	cmp	r9, r2
	orrne	r0, r0, #32
	add	r2, r3, #6
	cmp	sl, r2
	orrne	r0, r0, #64
	add	r2, r3, #7
	cmp	fp, r2
	orrne	r0, r0, #128
	ldr	ip, [sp, #4]
	add	r2, sp, #8
	cmp	r2, ip
	orrne	r0, r0, #256
	pop	{r3, ip}
	pop	{r4 - r11, ip, pc}
ENDPROC(switch_with_pattern)

/*
 * A hand-built thread starts here with r4-r9, sl, fp and sp as its
 * cpu_context held them: they go to thread_start_regs[0..8], then the
 * thread runs thread_body(r0 = the task __switch_to handed over).
 */
ENTRY(thread_start)
	.cantunwind
	ldr	ip, =thread_start_regs
	stmia	ip, {r4 - r9, sl, fp, sp}
	bl	thread_body
	.word	0xe7f001f2
ENDPROC(thread_start)
	.ltorg

	.bss
	.balign	4
	.globl	switch_last_prev, thread_start_regs
switch_last_prev:
	.space	4
thread_start_regs:
	.space	9 * 4

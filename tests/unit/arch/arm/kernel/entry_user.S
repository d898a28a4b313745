/*
 * The entry tests' side in user mode: the step into user mode from a
 * prepared frame, and small user programs that the harness copies to the
 * user code page.  Each program ends with the harness's exit instruction,
 * which an undefined-instruction hook for user mode turns into a return to
 * the test with the user registers in the frame.
 */
#define EXIT_ARM	0xe7fbbbfb
#define EXIT_THUMB	0xdefe

	.syntax	unified
	.arm
	.text

/* harness_enter_user(frame at the top of the thread stack): no return. */
	.globl	harness_enter_user
	.type	harness_enter_user, %function
harness_enter_user:
	mov	sp, r0
	mov	r8, #0				@ not returning from a call
	b	ret_to_user
	.size	harness_enter_user, . - harness_enter_user

	.section .rodata.entry_programs, "a"
	.balign	4

/* One system call; number and arguments come from the frame. */
	.globl	prog_svc, prog_svc_end
prog_svc:
	svc	#0
	.word	EXIT_ARM
prog_svc_end:

/* Three calls in a row, results in r4, r5, r6: set_tls, get_tls, 444. */
	.globl	prog_tls, prog_tls_end
prog_tls:
	mov	r0, r9
	mov	r7, #0xf0000
	orr	r7, r7, #5
	svc	#0				@ set_tls(r9)
	mov	r4, r0
	mov	r7, #0xf0000
	orr	r7, r7, #6
	svc	#0				@ get_tls()
	mov	r5, r0
	mov	r7, #444
	svc	#0				@ beyond the table
	mov	r6, r0
	.word	EXIT_ARM
prog_tls_end:

/*
 * The user helpers: cmpxchg(r0 expected, r1 new, r2 pointer) with result
 * in r4 and flags in r5; get_tls in r6; the helper version in r8.
 */
	.globl	prog_kuser, prog_kuser_end
prog_kuser:
	mvn	ip, #0xf000			@ 0xffff0fff
	sub	ip, ip, #0x3f			@ 0xffff0fc0
	blx	ip
	mov	r4, r0
	mrs	r5, cpsr
	mvn	ip, #0xf000
	sub	ip, ip, #0x1f			@ 0xffff0fe0
	blx	ip
	mov	r6, r0
	mvn	ip, #0xf000
	ldr	r8, [ip, #-3]			@ 0xffff0ffc
	.word	EXIT_ARM
prog_kuser_end:

/* cmpxchg64(r0 -> expected, r1 -> new, r2 -> target): result in r4, flags r5. */
	.globl	prog_kuser64, prog_kuser64_end
prog_kuser64:
	mvn	ip, #0xf000
	sub	ip, ip, #0x9f			@ 0xffff0f60
	blx	ip
	mov	r4, r0
	mrs	r5, cpsr
	.word	EXIT_ARM
prog_kuser64_end:

/* A load and a store through r1 (r0 loaded, then r2 stored). */
	.globl	prog_load_store, prog_load_store_end
prog_load_store:
	ldr	r0, [r1]
	str	r2, [r1, #4]
	.word	EXIT_ARM
prog_load_store_end:

/*
 * mmap2 with the frame's r0-r5, a load and a store-and-load in the new
 * memory (r6, r8; r9 is stored), munmap of it (r1 kept as the length),
 * then a load from it again, which must fault.
 */
	.globl	prog_map_touch, prog_map_touch_end
prog_map_touch:
	mov	r10, r1
	mov	r7, #192
	svc	#0				@ mmap2
	mov	r11, r0
	ldr	r6, [r11]
	str	r9, [r11, #4]
	ldr	r8, [r11, #4]
	mov	r0, r11
	mov	r1, r10
	mov	r7, #91
	svc	#0				@ munmap
	mov	r12, r0
	ldr	r0, [r11]			@ gone: faults
	.word	EXIT_ARM
prog_map_touch_end:

/* A VFP (coprocessor 10) instruction, then a coprocessor 1 one. */
	.globl	prog_coproc, prog_coproc_end
prog_coproc:
	.word	0xeeb00a40			@ vmov.f32 s0, s0
	.word	EXIT_ARM
	.word	0xee000110			@ mcr p1, 0, r0, c0, c0, 0
	.word	EXIT_ARM
prog_coproc_end:

/* Thumb: the exit instruction itself. */
	.globl	prog_thumb, prog_thumb_end
prog_thumb:
	.hword	0x2007				@ movs r0, #7
	.hword	EXIT_THUMB
prog_thumb_end:

	.text
/* harness_call_on_stack(fn, arg, stack top): fn(arg) on another stack. */
	.globl	harness_call_on_stack
	.type	harness_call_on_stack, %function
harness_call_on_stack:
	push	{r4, lr}
	mov	r4, sp
	mov	sp, r2
	mov	ip, r0
	mov	r0, r1
	blx	ip
	mov	sp, r4
	pop	{r4, pc}
	.size	harness_call_on_stack, . - harness_call_on_stack

/*
 * The VFP unit's side of the undefined-instruction path and its register
 * access: a coprocessor 10/11 instruction a user thread could not run
 * arrives here.  Either the unit is not this thread's yet (switched out
 * lazily: load its registers, saving the previous owner's, and run the
 * instruction again), or the unit refused it (a bounce: finish it in
 * software), or it is no VFP instruction this code handles.
 */
#include <asm/assembler.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>

	.arm
	.fpu	vfpv2

#define FPEXC_EX	(1 << 31)
#define FPEXC_EN	(1 << 30)
#define FPEXC_DEX	(1 << 29)
#define FPEXC_FP2V	(1 << 28)
#define FPSCR_IXE	(1 << 12)
#define FPSCR_LEN_MASK	(7 << 16)
/* Where the control words follow the 33-word register block. */
#define VFP_FPEXC	132

	.text
/*
 * Entered (not called) from the undefined-instruction path: r0 the
 * instruction, r2 the address after it (the frame's pc), r9 where to go
 * when done, lr where to go to have it reported as undefined, r10 the
 * thread's thread_info, sp its register frame.
 */
ENTRY(do_vfp)
	.cantunwind
	ldr	r11, [r10, #TI_CPU]
	add	r10, r10, #TI_VFPSTATE
	ldr	r3, =vfp_vector
	ldr	pc, [r3]
ENDPROC(do_vfp)

/* No usable unit: every instruction is undefined. */
ENTRY(vfp_null_entry)
	.cantunwind
	mov	pc, lr
ENDPROC(vfp_null_entry)

/* r0 instruction, r2 resume address, r10 state, r11 CPU, r9, lr as above. */
ENTRY(vfp_support_entry)
	.cantunwind
	vmrs	r1, fpexc
	tst	r1, #FPEXC_EN
	bne	look_for_VFP_exceptions		@ ours already: it was refused

	ldr	r3, =vfp_current_hw_state
	ldr	r4, [r3, r11, lsl #2]		@ the owner of the registers
	orr	r1, r1, #FPEXC_EN
	cmp	r4, r10
	beq	vfp_hw_state_valid		@ still ours from before the switch

	bic	r5, r1, #FPEXC_EX
	vmsr	fpexc, r5			@ on, with nothing pending
	cmp	r4, #0
	beq	vfp_reload_hw
	/* Save the previous owner's registers.  FPINST and FPINST2 are not
	 * read on this core: their words are zeroed, never left stale. */
	vmrs	r5, fpscr
	fstmiax	r4, {d0-d15}
	mov	r6, #0
	mov	r8, #0
	add	r4, r4, #VFP_FPEXC
	stmia	r4, {r1, r5, r6, r8}

vfp_reload_hw:
	str	r10, [r3, r11, lsl #2]
	fldmiax	r10, {d0-d15}
	add	r4, r10, #VFP_FPEXC
	ldmia	r4, {r1, r5}			@ its FPEXC and FPSCR
	vmsr	fpscr, r5

vfp_hw_state_valid:
	tst	r1, #FPEXC_EX
	bne	process_exception
	vmsr	fpexc, r1
	sub	r2, r2, #4			@ run the instruction again
	str	r2, [sp, #S_PC]
	mov	pc, r9

look_for_VFP_exceptions:
	tst	r1, #FPEXC_EX | FPEXC_DEX
	bne	process_exception
	vmrs	r5, fpscr
	tst	r5, #FPSCR_IXE
	bne	process_exception
	tst	r5, #FPSCR_LEN_MASK
	orrne	r1, r1, #FPEXC_DEX
	bne	process_exception
	mov	pc, lr				@ not ours to handle

process_exception:
	mov	r2, sp				@ VFP_bounce(trigger, fpexc, regs)
	mov	lr, r9
	b	VFP_bounce
ENDPROC(vfp_support_entry)

/*
 * vfp_save_state(location, fpexc): d0-d15 with the format word, then
 * FPEXC, FPSCR, FPINST and FPINST2.  The instruction words hold a value
 * only while an exception is pending (EX, and FP2V for the second);
 * otherwise they are stored as zero.  The unit must be on.
 */
ENTRY(vfp_save_state)
	fstmiax	r0!, {d0-d15}
	vmrs	r2, fpscr
	mov	r3, #0
	mov	r12, #0
	tst	r1, #FPEXC_EX
	beq	1f
	vmrs	r3, fpinst
	tst	r1, #FPEXC_FP2V
	beq	1f
	vmrs	r12, fpinst2
1:	stmia	r0, {r1, r2, r3, r12}
	mov	pc, lr
ENDPROC(vfp_save_state)

/* vfp_load_state(location): the registers and FPSCR back from memory. */
ENTRY(vfp_load_state)
	fldmiax	r0!, {d0-d15}
	ldr	r1, [r0, #4]
	vmsr	fpscr, r1
	mov	pc, lr
ENDPROC(vfp_load_state)

/* Single registers by number: a table of two-instruction entries. */
ENTRY(vfp_get_float)
	add	pc, pc, r0, lsl #3
	mov	r0, r0
	.irp	sr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vmov	r0, s\sr
	mov	pc, lr
	.endr
ENDPROC(vfp_get_float)

ENTRY(vfp_put_float)
	add	pc, pc, r1, lsl #3
	mov	r0, r0
	.irp	sr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31
	vmov	s\sr, r0
	mov	pc, lr
	.endr
ENDPROC(vfp_put_float)

/* Double registers: 16 reads as zero (the compare-with-zero operand). */
ENTRY(vfp_get_double)
	add	pc, pc, r0, lsl #3
	mov	r0, r0
	.irp	dr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	vmov	r0, r1, d\dr
	mov	pc, lr
	.endr
	mov	r0, #0
	mov	r1, #0
	mov	pc, lr
ENDPROC(vfp_get_double)

ENTRY(vfp_put_double)
	add	pc, pc, r2, lsl #3
	mov	r0, r0
	.irp	dr, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
	vmov	d\dr, r0, r1
	mov	pc, lr
	.endr
ENDPROC(vfp_put_double)

/*
 * The data-abort model of this processor: the fault status and address
 * come from the MMU; whether the access was a write is decoded from the
 * faulting instruction, since the status register does not say.
 *
 * Entered from the exception entry with r4 = faulting instruction's
 * address, r5 = its status register, r2 = the register frame; leaves
 * through do_DataAbort(address, status, frame).
 */
#include <asm/domain.h>
#include <asm/linkage.h>
#include <asm/ptrace.h>

	.syntax	unified
	.arm
	.text

#define FSR_WRITE	(1 << 11)

ENTRY(v5t_early_abort)
	mrc	p15, 0, r1, c5, c0, 0		@ fault status
	mrc	p15, 0, r0, c6, c0, 0		@ fault address
	tst	r5, #PSR_T_BIT
	bne	thumb_abort
	ldr	r3, [r4]			@ the ARM instruction
	mov	ip, #DACR_KERNEL		@ user access off
	mcr	p15, 0, ip, c3, c0, 0
	bic	r1, r1, #FSR_WRITE
	/* LDRD (bits 27-25 clear, L clear, bits 7-4 1101) reads. */
	tst	r3, #0x0e000000
	bne	1f
	tst	r3, #1 << 20
	bne	1f
	and	ip, r3, #0xf0
	teq	ip, #0xd0
	beq	do_DataAbort
1:	tst	r3, #1 << 20			@ L bit clear: a store
	orreq	r1, r1, #FSR_WRITE
	b	do_DataAbort

thumb_abort:
	ldrh	r3, [r4]
	mov	ip, #DACR_KERNEL
	mcr	p15, 0, ip, c3, c0, 0
	and	ip, r3, #0xfe00
	teq	ip, #0x5600			@ LDRSB has bit 11 clear but loads
	beq	do_DataAbort
	tst	r3, #1 << 11
	orreq	r1, r1, #FSR_WRITE
	b	do_DataAbort
ENDPROC(v5t_early_abort)

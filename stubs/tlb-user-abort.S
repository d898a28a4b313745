/*
 * Stand-in for the TLB maintenance and user-page routines that the
 * Feroceon processor records name, until the cache and TLB maintenance is
 * built.  The TLB operations invalidate the whole TLB (correct, only
 * slower); nothing can reach the user-page routines yet, so they stop at a
 * BUG instruction.
 */
#include <asm/linkage.h>

	.arm
	.text
ENTRY(v4wbi_stub_flush_tlb_all)
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	mcr	p15, 0, r0, c8, c7, 0		@ invalidate I and D TLBs
	mov	pc, lr
ENDPROC(v4wbi_stub_flush_tlb_all)

ENTRY(feroceon_stub_user_page)
	.word	0xe7f001f2
ENDPROC(feroceon_stub_user_page)

	.data
	.balign	4
	.globl	v4wbi_tlb_fns
v4wbi_tlb_fns:
	.long	v4wbi_stub_flush_tlb_all	@ flush_user_range
	.long	v4wbi_stub_flush_tlb_all	@ flush_kern_range
	.long	0xc0000c0c			@ tlb_flags
	.size	v4wbi_tlb_fns, . - v4wbi_tlb_fns

	.globl	feroceon_user_fns
feroceon_user_fns:
	.long	feroceon_stub_user_page		@ cpu_clear_user_highpage
	.long	feroceon_stub_user_page		@ cpu_copy_user_highpage
	.size	feroceon_user_fns, . - feroceon_user_fns

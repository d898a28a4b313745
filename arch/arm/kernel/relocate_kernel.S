/*
 * relocate_new_kernel: copies a new kernel's pages into place, following
 * the kexec page list, and enters it with the boot loader's registers
 * (r0 = 0, r1 = the machine number, r2 = the boot data).  Runs with the MMU
 * off from a copy in the control page: position independent, its data
 * right after its last word.
 */
#include <asm/assembler.h>

#define KEXEC_START_ADDRESS	0
#define KEXEC_INDIRECTION_PAGE	4
#define KEXEC_MACH_TYPE		8
#define KEXEC_R2		12

	.text
	.arm
	.balign	8
ENTRY(relocate_new_kernel)
	.cantunwind
	adr	r7, relocate_new_kernel_end
	ldr	r0, [r7, #KEXEC_INDIRECTION_PAGE]
	ldr	r1, [r7, #KEXEC_START_ADDRESS]
	/* No list (a crash kernel loaded in place): nothing to copy. */
	cmp	r0, #0
	beq	2f
0:	ldr	r3, [r0], #4
	tst	r3, #1				@ a destination
	bicne	r4, r3, #1
	bne	0b
	tst	r3, #2				@ an indirection
	bicne	r0, r3, #2
	bne	0b
	tst	r3, #4				@ done
	bne	2f
	tst	r3, #8				@ a source page, else skipped
	beq	0b
	bic	r3, r3, #8
	mov	r6, #1024
1:	ldr	r5, [r3], #4
	str	r5, [r4], #4
	subs	r6, r6, #1
	bne	1b
	b	0b
2:	mov	lr, r1
	mov	r0, #0
	ldr	r1, [r7, #KEXEC_MACH_TYPE]
	ldr	r2, [r7, #KEXEC_R2]
	mov	pc, lr
	.org	relocate_new_kernel + 0x80
relocate_new_kernel_end:
ENDPROC(relocate_new_kernel)

	.section .rodata
	.balign	4
	.globl	relocate_new_kernel_size
relocate_new_kernel_size:
	.long	relocate_new_kernel_end - relocate_new_kernel

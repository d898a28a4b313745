/*
 * Test harness for the register-convention user-access routines: calls one
 * with every register it must not change loaded with a known value, and
 * reports the result registers and whether the others survived.
 *
 * void uaccess_call_checked(fn, addr, r2 value, r3 value, u32 out[4]):
 * out = {r0, r2, r3, 1 if r1 and r4-r11 came back unchanged}.
 */
#include <asm/assembler.h>

	.text
ENTRY(uaccess_call_checked)
	push	{r4-r11, lr}
	.save	{r4-r11, lr}
	ldr	ip, [sp, #36]
	push	{ip}
	.pad	#4
	mov	ip, r0
	mov	r0, r1
	ldr	r1, =0x01010101
	ldr	r4, =0x04040404
	ldr	r5, =0x05050505
	ldr	r6, =0x06060606
	ldr	r7, =0x07070707
	ldr	r8, =0x08080808
	ldr	r9, =0x09090909
	ldr	r10, =0x0a0a0a0a
	ldr	r11, =0x0b0b0b0b
	blx	ip
	mov	ip, #1
	.irp	reg, r1, r4, r5, r6, r7, r8, r9, r10, r11
	ldr	lr, =.Lexpect_\reg
	ldr	lr, [lr]
	cmp	\reg, lr
	movne	ip, #0
	.endr
	pop	{lr}
	str	r0, [lr]
	str	r2, [lr, #4]
	str	r3, [lr, #8]
	str	ip, [lr, #12]
	pop	{r4-r11, pc}
ENDPROC(uaccess_call_checked)

	.section .rodata
	.balign	4
.Lexpect_r1:	.word	0x01010101
.Lexpect_r4:	.word	0x04040404
.Lexpect_r5:	.word	0x05050505
.Lexpect_r6:	.word	0x06060606
.Lexpect_r7:	.word	0x07070707
.Lexpect_r8:	.word	0x08080808
.Lexpect_r9:	.word	0x09090909
.Lexpect_r10:	.word	0x0a0a0a0a
.Lexpect_r11:	.word	0x0b0b0b0b

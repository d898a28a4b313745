/*
 * copy_page: one 4 KiB page, kernel to kernel, in 16-byte load/store pairs
 * with the source preloaded two and three cache lines ahead.
 */
#include <asm/assembler.h>

#define PAGE_BYTES 4096

	.text
ENTRY(copy_page)
	push	{r4, lr}
	.save	{r4, lr}
	mov	r2, #(PAGE_BYTES / 64)
	pld	[r1, #0]
	pld	[r1, #32]
1:	pld	[r1, #64]
	pld	[r1, #96]
	.rept	4
	ldmia	r1!, {r3, r4, ip, lr}
	stmia	r0!, {r3, r4, ip, lr}
	.endr
	subs	r2, r2, #1
	bne	1b
	pop	{r4, pc}
ENDPROC(copy_page)

/*
 * The Feroceon's user-page copy and clear, on kernel addresses the caller
 * mapped: 32-byte lines, each written back and invalidated from the data
 * cache right after it is stored, so that the user's mapping of the page
 * (another virtual alias) reads the new contents from memory.
 */
#include <asm/assembler.h>

#define LINE	32
#define PAGE	4096

	.text
/*
 * feroceon_copy_user_page(kto, kfrom): from the top of the pages down, as
 * the clear below, so that the clean takes the base the decrementing store
 * leaves; each 256-byte block preloads its other seven source lines.
 */
ENTRY(feroceon_copy_user_page)
	push	{r4-r9, lr}
	.save	{r4-r9, lr}
	add	r0, r0, #PAGE
	add	r1, r1, #PAGE
	mov	ip, #PAGE
1:	ldmdb	r1!, {r2 - r9}
	pld	[r1, #-32]
	pld	[r1, #-64]
	pld	[r1, #-96]
	pld	[r1, #-128]
	pld	[r1, #-160]
	pld	[r1, #-192]
	pld	[r1, #-224]
	stmdb	r0!, {r2 - r9}
	mcr	p15, 0, r0, c7, c14, 1		@ clean and invalidate D line
	.rept	7
	ldmdb	r1!, {r2 - r9}
	stmdb	r0!, {r2 - r9}
	mcr	p15, 0, r0, c7, c14, 1
	.endr
	subs	ip, ip, #256
	bne	1b
	mov	r0, #0
	mcr	p15, 0, r0, c7, c10, 4		@ drain write buffer
	pop	{r4-r9, pc}
ENDPROC(feroceon_copy_user_page)

/*
 * feroceon_clear_user_page(kaddr): from the top of the page down, so that
 * the decrementing store leaves its base on the line it just wrote, the
 * address the clean takes: two instructions a line, one eight-register
 * store each (a write miss allocates no line on this core), the whole
 * page without a loop.
 */
ENTRY(feroceon_clear_user_page)
	push	{r4-r7, lr}
	.save	{r4-r7, lr}
	add	r1, r0, #PAGE
	mov	r2, #0
	mov	r3, #0
	mov	r4, #0
	mov	r5, #0
	mov	r6, #0
	mov	r7, #0
	mov	ip, #0
	mov	lr, #0
	.rept	PAGE / LINE
	stmdb	r1!, {r2-r7, ip, lr}
	mcr	p15, 0, r1, c7, c14, 1		@ clean and invalidate D line
	.endr
	mcr	p15, 0, r2, c7, c10, 4		@ drain write buffer
	pop	{r4-r7, pc}
ENDPROC(feroceon_clear_user_page)

/*
 * The prefetch-abort model of this processor: it has no instruction fault
 * status, so every prefetch abort is a translation fault (status 5) at the
 * faulting instruction's address.
 *
 * Entered with r4 = that address and r2 = the register frame.
 */
#include <asm/linkage.h>

	.syntax	unified
	.arm
	.text

ENTRY(legacy_pabort)
	mov	r0, r4
	mov	r1, #5
	b	do_PrefetchAbort
ENDPROC(legacy_pabort)

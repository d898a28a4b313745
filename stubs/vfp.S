/*
 * Stand-in for the VFP coprocessor support until it is built: do_vfp
 * declines every instruction (returns to lr), so the instruction is
 * reported as undefined.
 */
#include <asm/linkage.h>

	.arm
	.text
	.weak	do_vfp
ENTRY(do_vfp)
	mov	pc, lr
ENDPROC(do_vfp)

/*
 * Helpers for the kexec tests: kexec_test_call(code) runs a copy of the
 * relocation routine, whose jump to the new kernel lands on
 * kexec_test_entry, which records the registers it was entered with in
 * kexec_test_regs and returns from kexec_test_call.
 */
#include <asm/assembler.h>

	.text
ENTRY(kexec_test_call)
	.cantunwind
	ldr	r3, =kexec_test_saved
	stmia	r3, {r4 - r11, lr}
	str	sp, [r3, #36]
	mov	pc, r0
ENDPROC(kexec_test_call)

ENTRY(kexec_test_entry)
	.cantunwind
	ldr	r3, =kexec_test_regs
	stmia	r3, {r0 - r2}
	ldr	r3, =kexec_test_saved
	ldr	sp, [r3, #36]
	ldmia	r3, {r4 - r11, pc}
ENDPROC(kexec_test_entry)

	.bss
	.balign	4
kexec_test_saved:
	.space	40
	.globl	kexec_test_regs
kexec_test_regs:
	.space	12

// The processor's part of a kexec image and of the relocation routine
// that copies the new kernel into place with the MMU off.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// Where the new kernel's r2 points by default: the tag list 0x1000 above
// the start of RAM, for an image loaded at RAM + 0x8000.
#define KEXEC_ARM_ATAGS_OFFSET 0x1000
#define KEXEC_ARM_ZIMAGE_OFFSET 0x8000

struct kimage_arch {
	u32 kernel_r2;
};

// Written right after the copied routine, which reads it relative to
// itself.
struct kexec_relocate_data {
	unsigned long kexec_start_address;
	unsigned long kexec_indirection_page;
	unsigned long kexec_mach_type;
	unsigned long kexec_r2;
};

__BEGIN_DECLS
// Position independent: copied into the control page and run from there.
void relocate_new_kernel(void);
extern const unsigned int relocate_new_kernel_size;
// A platform's last word before the jump, if it has one.
extern void (*kexec_reinit)(void);
__END_DECLS

#include <asm/ptrace.h>
#include <ovrin/string.h>

// The registers a crash kernel is told about: the oops's, or the caller's
// own when the panic path gives none.
inline void crash_setup_regs(struct pt_regs *newregs, struct pt_regs *oldregs)
{
	if (oldregs) {
		memcpy(newregs, oldregs, sizeof(*newregs));
		return;
	}
	unsigned long *r = newregs->uregs;
	asm volatile("stmia %[r], {r0 - r15}\n\t"
		     "mrs %[cpsr], cpsr\n\t"
		     : [cpsr] "=r"(r[16])
		     : [r] "r"(r)
		     : "memory");
	r[17] = 0;
}

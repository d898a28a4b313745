// What this processor accepts of an ELF program and how it sets up the
// process's personality for it.
#pragma once

#include <asm/procinfo.h>
#include <ovrin/compiler.h>
#include <ovrin/elf.h>
#include <ovrin/personality.h>

// e_flags: the ABI version (0: an older, pre-EABI file) and the older
// ABI's 26-bit and floating-point flags.
#define EF_ARM_EABI_MASK 0xff000000
#define EF_ARM_EABI_UNKNOWN 0x00000000
#define EF_ARM_APCS_26 0x08
#define EF_ARM_SOFT_FLOAT 0x200
#define EF_ARM_VFP_FLOAT 0x400

// Personality: the ABI in the low byte, flags above (ovrin/personality.h).
#define PER_OVRIN 0x0000

// The stack executability a program stated (PT_GNU_STACK), or none.
#define EXSTACK_DEFAULT 0
#define EXSTACK_DISABLE_X 1
#define EXSTACK_ENABLE_X 2

__BEGIN_DECLS
extern unsigned int elf_hwcap;

int elf_check_arch(const struct elf32_hdr *hdr);
void elf_set_personality(const struct elf32_hdr *hdr);
int arm_elf_read_implies_exec(int executable_stack);
// Maps the signal page into the new program's address space; 0 or -errno.
int arch_setup_additional_pages(void *bprm, int uses_interp);
__END_DECLS

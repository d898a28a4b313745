// ARM instruction encodings the kernel writes into its own code: branches
// and the no-operation of a disabled jump label; and the patcher that
// stores one.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// mov r0, r0
#define ARM_NOP_INSN 0xe1a00000u

__BEGIN_DECLS
// The B (or BL with link) at pc that reaches addr, or 0 when addr lies
// out of reach (-32 MiB .. +32 MiB - 4 from pc + 8; warned about once
// when warn is set).
unsigned long __arm_gen_branch(unsigned long pc, unsigned long addr, bool link, bool warn);
// Stores insn at addr and makes it visible to instruction fetch;
// patch_text does it with interrupts masked.
void __patch_text_real(void *addr, unsigned int insn, bool remap);
void patch_text(void *addr, unsigned int insn);
__END_DECLS

inline unsigned long arm_gen_branch(unsigned long pc, unsigned long addr)
{
	return __arm_gen_branch(pc, addr, false, true);
}

inline unsigned long arm_gen_branch_link(unsigned long pc, unsigned long addr)
{
	return __arm_gen_branch(pc, addr, true, true);
}

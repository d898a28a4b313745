// The alignment fix-up's counters, policy and decoder, for its own tests
// (alignment.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs;

// The user policy's bits.
#define UM_WARN (1 << 0)
#define UM_FIXUP (1 << 1)
#define UM_SIGNAL (1 << 2)
// The status codes of alignment faults.
#define FSR_ALIGNMENT 1
#define FSR_ALIGNMENT_ALT 3
// What a Thumb halfword without an ARM equivalent converts to.
#define BAD_INSTR 0xdeadc0de

__BEGIN_DECLS
extern unsigned long ai_user, ai_sys, ai_skipped, ai_half, ai_word, ai_dword, ai_multi;
extern void *ai_sys_last_pc;
extern int ai_usermode;
// The control register with the alignment check off.
extern unsigned long cr_no_alignment;
// The data-abort handler of the alignment statuses: 0 when dealt with, 1
// for the unhandled-fault report.
int do_alignment(unsigned long addr, unsigned int fsr, struct pt_regs *regs);
// The ARM instruction a Thumb load or store halfword stands for, or
// BAD_INSTR.
u32 thumb2arm(u16 tinstr);
__END_DECLS

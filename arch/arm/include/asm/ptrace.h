// The register frame every kernel entry saves (the processor modes and
// status-register bits it holds are in asm/psr.h).
//
// The frame offsets are plain numbers so the assembly entry code can use
// them; the C++ side checks them against the structure.
#pragma once

#include <asm/psr.h>

// Byte offsets in pt_regs.
#define S_R0 0
#define S_R1 4
#define S_R2 8
#define S_R3 12
#define S_R4 16
#define S_R5 20
#define S_R6 24
#define S_R7 28
#define S_R8 32
#define S_R9 36
#define S_R10 40
#define S_FP 44
#define S_IP 48
#define S_SP 52
#define S_LR 56
#define S_PC 60
#define S_PSR 64
#define S_OLD_R0 68
#define PT_REGS_SIZE 72
#define S_FRAME_SIZE PT_REGS_SIZE

// svc_pt_regs: the two extra words of a kernel-mode frame.
#define SVC_DACR 72
#define SVC_ADDR_LIMIT 76
#define SVC_REGS_SIZE 80

#ifndef __ASSEMBLY__
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct pt_regs {
	unsigned long uregs[18];
};

struct svc_pt_regs {
	struct pt_regs regs;
	u32 dacr;
	u32 addr_limit;
};

#define ARM_cpsr uregs[16]
#define ARM_pc uregs[15]
#define ARM_lr uregs[14]
#define ARM_sp uregs[13]
#define ARM_ip uregs[12]
#define ARM_fp uregs[11]
#define ARM_r10 uregs[10]
#define ARM_r9 uregs[9]
#define ARM_r8 uregs[8]
#define ARM_r7 uregs[7]
#define ARM_r6 uregs[6]
#define ARM_r5 uregs[5]
#define ARM_r4 uregs[4]
#define ARM_r3 uregs[3]
#define ARM_r2 uregs[2]
#define ARM_r1 uregs[1]
#define ARM_r0 uregs[0]
#define ARM_ORIG_r0 uregs[17]

static_assert(sizeof(struct pt_regs) == PT_REGS_SIZE, "pt_regs is 18 words");
static_assert(sizeof(struct svc_pt_regs) == SVC_REGS_SIZE, "svc_pt_regs adds two words");
static_assert(__builtin_offsetof(struct pt_regs, uregs[0]) == S_R0, "r0 slot");
static_assert(__builtin_offsetof(struct pt_regs, uregs[7]) == S_R7, "r7 slot");
static_assert(__builtin_offsetof(struct pt_regs, uregs[13]) == S_SP, "sp slot");
static_assert(__builtin_offsetof(struct pt_regs, uregs[14]) == S_LR, "lr slot");
static_assert(__builtin_offsetof(struct pt_regs, uregs[15]) == S_PC, "pc slot");
static_assert(__builtin_offsetof(struct pt_regs, uregs[16]) == S_PSR, "cpsr slot");
static_assert(__builtin_offsetof(struct pt_regs, uregs[17]) == S_OLD_R0, "ORIG_r0 slot");
static_assert(__builtin_offsetof(struct svc_pt_regs, dacr) == SVC_DACR, "dacr word");
static_assert(__builtin_offsetof(struct svc_pt_regs, addr_limit) == SVC_ADDR_LIMIT, "addr_limit word");

#define user_mode(regs) (((regs)->ARM_cpsr & 0xf) == 0)
#define thumb_mode(regs) (((regs)->ARM_cpsr & PSR_T_BIT) != 0)
#define isa_mode(regs) ((((regs)->ARM_cpsr & PSR_J_BIT) >> 23) | (((regs)->ARM_cpsr & PSR_T_BIT) >> 5))
#define processor_mode(regs) ((regs)->ARM_cpsr & MODE_MASK)
#define interrupts_enabled(regs) (!((regs)->ARM_cpsr & PSR_I_BIT))
#define fast_interrupts_enabled(regs) (!((regs)->ARM_cpsr & PSR_F_BIT))
#define condition_codes(regs) ((regs)->ARM_cpsr & (PSR_V_BIT | PSR_C_BIT | PSR_Z_BIT | PSR_N_BIT))

inline unsigned long instruction_pointer(const struct pt_regs *regs) { return regs->ARM_pc; }
inline void instruction_pointer_set(struct pt_regs *regs, unsigned long v) { regs->ARM_pc = v; }
inline unsigned long user_stack_pointer(const struct pt_regs *regs) { return regs->ARM_sp; }
inline unsigned long frame_pointer(const struct pt_regs *regs) { return regs->ARM_fp; }
inline long regs_return_value(const struct pt_regs *regs) { return (long)regs->ARM_r0; }

inline struct svc_pt_regs *to_svc_pt_regs(struct pt_regs *regs)
{
	return container_of(regs, struct svc_pt_regs, regs);
}

__BEGIN_DECLS
// The tracer's hooks around a traced call: the number to run (-1: none),
// then the look at the result.
int syscall_trace_enter(struct pt_regs *regs, int scno);
void syscall_trace_exit(struct pt_regs *regs);
// A breakpoint instruction hit in user mode: SIGTRAP at the pc.
void ptrace_break(struct pt_regs *regs);

// The frame's registers by name for probes: the byte offset of "r0".."r10",
// "fp", "ip", "sp", "lr", "pc", "cpsr" or "ORIG_r0" (-EINVAL for any other
// name), and the name at an offset (null for none).
int regs_query_register_offset(const char *name);
const char *regs_query_register_name(unsigned int offset);
// Whether addr lies in the kernel stack the frame's sp is on, and the n-th
// word above that sp (0 once it would leave the stack).
bool regs_within_kernel_stack(struct pt_regs *regs, unsigned long addr);
unsigned long regs_get_kernel_stack_nth(struct pt_regs *regs, unsigned int n);
__END_DECLS

#endif

// Processor-specific per-task state kept in task_struct (the fault record
// signal frames report) and the start of a new user program.
#pragma once

#include <asm/ptrace.h>
#include <ovrin/compiler.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

struct task_struct;

struct thread_struct {
	// The last fault of the task, as the fault handlers recorded it.
	unsigned long address;
	unsigned long trap_no;
	unsigned long error_code;
};

#define TASK_SIZE 0xbf000000UL
#define STACK_TOP 0xbefff000UL

// Registers of a program about to run its first user instruction: all
// zero but pc (bit 0 selects Thumb state), sp and the user mode.
static inline void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp)
{
	memset(regs->uregs, 0, sizeof(regs->uregs));
	regs->ARM_cpsr = USR_MODE;
	if (pc & 1)
		regs->ARM_cpsr |= PSR_T_BIT;
	regs->ARM_pc = pc & ~1UL;
	regs->ARM_sp = sp;
}

__BEGIN_DECLS
unsigned long get_wchan(struct task_struct *p);
void release_thread(struct task_struct *p);
__END_DECLS

#define task_pt_regs(p) \
	(reinterpret_cast<struct pt_regs *>(static_cast<char *>((p)->stack) + THREAD_START_SP) - 1)

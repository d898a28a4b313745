// The architecture's part of a task: the record of its last fault, which
// the fault and trap handlers fill before they raise a signal (and signal
// frames report); and the start of a new user program.
#pragma once

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

struct thread_struct {
	unsigned long address;	  // faulting address
	unsigned long trap_no;	  // 14 for page faults, 6 for undefined instructions
	unsigned long error_code; // fault status or instruction
};

struct task_struct;
struct atomic_notifier_head;

#define STACK_TOP 0xbefff000UL

// Registers of a program about to run its first user instruction: all
// zero but pc (bit 0 selects Thumb state), sp and the user mode.
inline void start_thread(struct pt_regs *regs, unsigned long pc, unsigned long sp)
{
	memset(regs->uregs, 0, sizeof(regs->uregs));
	regs->ARM_cpsr = USR_MODE;
	if (pc & 1)
		regs->ARM_cpsr |= PSR_T_BIT;
	regs->ARM_pc = pc & ~1UL;
	regs->ARM_sp = sp;
}

__BEGIN_DECLS
struct thread_struct *task_thread(struct task_struct *task);
// The personality of the current task (its low byte selects the ABI).
unsigned int current_personality(void);
unsigned long get_wchan(struct task_struct *p);
void release_thread(struct task_struct *p);

// The saved context and first frame of a new thread: a kernel thread
// (stack_start is its function, stk_sz its argument) or a copy of the
// current user thread.  0.
int copy_thread(unsigned long clone_flags, unsigned long stack_start, unsigned long stk_sz, struct task_struct *p,
		unsigned long tls);
// Where a new thread's first switch lands (entry-common.S).
void ret_from_fork(void);
// Exec: the current thread drops its old program's state.
void flush_thread(void);
void exit_thread(struct task_struct *tsk);
// The task's user registers into regs; 1.
int dump_task_regs(struct task_struct *t, struct pt_regs *regs);
// Told of thread copies, exec flushes, exits and switches (THREAD_NOTIFY_*).
extern struct atomic_notifier_head thread_notify_head;
__END_DECLS

// The user register frame at the top of a task's kernel stack.
#define task_pt_regs(p) (reinterpret_cast<struct pt_regs *>(static_cast<char *>((p)->stack) + THREAD_START_SP) - 1)

// A task's system call as its saved user frame and thread record hold
// it: the number recorded at entry, the six arguments.
#pragma once

#include <asm/ptrace.h>
#include <asm/thread_info.h>

struct task_struct;

inline int syscall_get_nr(struct thread_info *ti)
{
	return int(ti->syscall);
}

// The first argument's register is the return value's too: the entry
// keeps the original in ORIG_r0.
inline void syscall_get_arguments(struct pt_regs *regs, unsigned long *args)
{
	args[0] = regs->ARM_ORIG_r0;
	for (int i = 1; i < 6; i++)
		args[i] = regs->uregs[i];
}

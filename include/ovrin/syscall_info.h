// What a blocked task is doing in user terms: its current system call
// (number, arguments) and where its user stack and program counter stand.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct task_struct;

struct seccomp_data_info {
	int nr;
	u32 arch;
	u64 instruction_pointer;
	u64 args[6];
};

struct syscall_info {
	u64 sp;
	struct seccomp_data_info data;
};

__BEGIN_DECLS
// Fills info for the task: 0, or -EAGAIN while the task runs (nothing can
// be said of it).  A number of -1 means blocked outside a system call.
int task_current_syscall(struct task_struct *target, struct syscall_info *info);
__END_DECLS

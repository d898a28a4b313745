// Kernel backtraces: the unwinder's walk of a task's stack, printed as
// backtrace lines.
#pragma once

#include <ovrin/compiler.h>

struct pt_regs;
struct task_struct;

__BEGIN_DECLS
// From regs when given, else from the caller (current task) or the task's
// saved context; a null task is the current one.
void unwind_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl);
__END_DECLS

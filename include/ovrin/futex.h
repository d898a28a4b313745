// Futexes as a task's exit meets them.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// A task that faults while exiting: its futex state is marked dead so
// that waiters on it stop waiting.
void futex_exit_recursive(struct task_struct *tsk);
__END_DECLS

// System V IPC as a task's exit meets it: the semaphore undo list and the
// shared-memory segments a task made.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Applies and frees the task's semaphore undo entries.
void exit_sem(struct task_struct *tsk);
// Marks the segments the task created orphaned (or destroys them).
void exit_shm(struct task_struct *task);
__END_DECLS

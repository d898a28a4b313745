// System V IPC as processes meet it: the semaphore undo list a task holds
// (shared by tasks cloned with CLONE_SYSVSEM) and the list of segments it
// created, with the hooks fork, exit and unshare call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct task_struct;
struct sem_undo_list;

struct sysv_sem {
	struct sem_undo_list *undo_list;
};

// The creator's list of the segments it made, newest first.
struct sysv_shm {
	struct list_head shm_clist;
};

__BEGIN_DECLS
// Gives a new task the caller's undo list (CLONE_SYSVSEM) or none;
// -ENOMEM when the caller's list cannot be made.
int copy_semundo(unsigned long clone_flags, struct task_struct *tsk);
// Applies and frees the task's semaphore undo entries.
void exit_sem(struct task_struct *tsk);
// Marks the segments the task created orphaned (or destroys them).
void exit_shm(struct task_struct *task);
__END_DECLS

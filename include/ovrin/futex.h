// Futexes as the rest of the kernel meets them: the call's body, the
// per-task state that fork sets up and exit and exec clean up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <uapi/ovrin/futex.h>

struct task_struct;

// A task's futex clean-up: not begun, under way (its futex_exit_mutex
// held), done.
#define FUTEX_STATE_OK 0
#define FUTEX_STATE_EXITING 1
#define FUTEX_STATE_DEAD 2

// The most entries a robust list walk visits.
#define ROBUST_LIST_LIMIT 2048

__BEGIN_DECLS
// The operation op (with its private and clock flags) on the word at
// uaddr; timeout is an absolute time or null.
long do_futex(user_ptr<u32> uaddr, int op, u32 val, ktime_t *timeout, user_ptr<u32> uaddr2, u32 val2, u32 val3);
// The table of waiters (an initcall; the test images call it at start).
int futex_init(void);
// A new task's futex state: no robust list, no PI state.
void futex_init_task(struct task_struct *tsk);
// At exit and at exec, from the release of the task's memory: the robust
// list is walked and the PI states the task owns are released; at exit
// the task's state ends dead, at exec it starts again.
void futex_exit_release(struct task_struct *tsk);
void futex_exec_release(struct task_struct *tsk);
// A task that faults while exiting: its futex state is marked dead so
// that waiters on it stop waiting.
void futex_exit_recursive(struct task_struct *tsk);
__END_DECLS

/* Threads for test programs: a new task made by clone on a stack of the
 * caller's, which runs a function and ends with its result.  Nothing else
 * of a thread library: no thread-local storage, no join (a caller that
 * must know a thread ended waits for a word the thread sets, or asks for
 * CLONE_CHILD_CLEARTID). */
#pragma once

#include <ovrin/sched.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a thread of the caller's process shares. */
#define USER_THREAD_FLAGS \
	(CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM)

/* clone(flags, stack_top) whose new task calls fn(arg) and then exits
 * (the thread alone) with its result: the new task's id, or -errno.
 * stack_top is the end of the stack, 8-byte aligned. */
long user_clone_fn(unsigned long flags, void *stack_top, int (*fn)(void *), void *arg);

#ifdef __cplusplus
}
#endif

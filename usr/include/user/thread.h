/* Threads for test programs.
 *
 * user_clone_fn is the bare form: a new task made by clone on a stack of
 * the caller's, which runs a function and ends with its result.
 *
 * user_thread_start and user_thread_join are the library's threads: clone
 * with the thread flags, the thread's own TLS pointer (CLONE_SETTLS, read
 * back with user_thread_self_tls) and its id written to t->tid at creation
 * (CLONE_PARENT_SETTID) and cleared at its end (CLONE_CHILD_CLEARTID),
 * where the kernel also wakes one shared futex waiter; the join waits on
 * that word.
 *
 * user_mutex is a futex lock over the kernel's compare-and-exchange helper
 * at 0xffff0fc0 (0 free, 1 taken, 2 taken with waiters). */
#pragma once

#include <ovrin/sched.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a thread of the caller's process shares. */
#define USER_THREAD_FLAGS (CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM)

/* clone(flags, stack_top) whose new task calls fn(arg) and then exits
 * (the thread alone) with its result: the new task's id, or -errno.
 * stack_top is the end of the stack, 8-byte aligned. */
long user_clone_fn(unsigned long flags, void *stack_top, int (*fn)(void *), void *arg);

struct user_thread {
	/* The thread's id while it lives, 0 once it has ended (offset 0). */
	volatile int tid;
	/* Its TLS pointer (offset 4). */
	unsigned long tls;
	int (*fn)(void *);
	void *arg;
	/* fn's result, once tid is 0. */
	int result;
};

/* Starts fn(arg) on a thread with the stack [stack, stack + size) (size a
 * multiple of 8) and the TLS pointer tls: its id, or -errno. */
long user_thread_start(struct user_thread *t, int (*fn)(void *), void *arg, void *stack, unsigned long size,
		       unsigned long tls);
/* Waits until the thread has ended: its result. */
int user_thread_join(struct user_thread *t);
/* The calling thread's TLS pointer, from the kernel's helper at
 * 0xffff0fe0. */
unsigned long user_thread_self_tls(void);

/* The kernel's helpers: compare-and-exchange (0 when *ptr held oldval and
 * now holds newval) and the TLS pointer. */
typedef int (*user_kuser_cmpxchg_t)(int oldval, int newval, volatile int *ptr);
#define user_kuser_cmpxchg (*(user_kuser_cmpxchg_t)0xffff0fc0)

/* *p from old to new if it held old: the value it held. */
int user_cas(volatile int *p, int old, int new_value);
/* *p to value: the value it held. */
int user_xchg(volatile int *p, int value);
/* *p plus delta: the value it held. */
int user_fetch_add(volatile int *p, int delta);

typedef struct {
	volatile int word;
} user_mutex;

#define USER_MUTEX_INIT \
	{               \
		0       \
	}

void user_mutex_lock(user_mutex *m);
void user_mutex_unlock(user_mutex *m);

/* Sleeps ms milliseconds on the monotonic clock. */
void user_sleep_ms(long ms);

#ifdef __cplusplus
}
#endif

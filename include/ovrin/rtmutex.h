// Priority-ordered sleeping locks as the priority-inheritance futexes use
// them: a lock taken and released on another task's behalf (proxy
// locking), waiters queued by priority, and release by hand-off to the
// most urgent waiter.  The owner's priority is not raised to its waiters'
// on this build (no boosting): the order of hand-off is what futex users
// rely on.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/plist.h>

struct task_struct;
struct wake_q_head;
struct hrtimer_sleeper;

struct rt_mutex {
	// Null when free; a released lock with waiters is never free: it goes
	// straight to its first waiter.
	struct task_struct *owner;
	// By priority, then in arrival order.
	struct plist_head waiters;
};

// One task queued on a lock (on the queued task's stack, or the stack of
// the task that queues it on its behalf).
struct rt_mutex_waiter {
	struct plist_node list;
	struct task_struct *task;
	struct rt_mutex *lock;
};

static inline struct task_struct *rt_mutex_owner(const struct rt_mutex *lock)
{
	return lock->owner;
}

__BEGIN_DECLS
void rt_mutex_init(struct rt_mutex *lock);
// The lock, made held by task without the task ever asking for it.
void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *task);
// Forgets the owner without waking anyone (interrupts disabled).
void rt_mutex_proxy_unlock(struct rt_mutex *lock);
void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter);
// Takes the lock for task (1), queues waiter for it (0), or finds that
// task would wait for itself through a chain of owners (-EDEADLK).
// Interrupts disabled by the caller.
int __rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task);
// The same with interrupts disabled here; nothing is left queued on error.
int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task);
// The current task, queued by a start call, sleeps until it owns the lock
// (0), the sleeper's time runs out (-ETIMEDOUT) or a signal comes
// (-EINTR).  The caller has started the sleeper's timer.
int rt_mutex_wait_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *waiter);
// After a failed wait: false when the current task owns the lock after
// all (handed over or free), else its waiter is removed and true.
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter);
// Takes a free lock for the current task without sleeping: non-zero when
// taken.  The __ form runs with interrupts already disabled.
int rt_mutex_futex_trylock(struct rt_mutex *lock);
int __rt_mutex_futex_trylock(struct rt_mutex *lock);
// The task of the most urgent waiter, or null.
struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock);
// Gives the lock to its first waiter, whose wake-up goes on wake_q, or
// frees it: whether a wake-up must follow.  Interrupts disabled.
bool __rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wake_q);
void rt_mutex_postunlock(struct wake_q_head *wake_q);
// Both of the above.
void rt_mutex_futex_unlock(struct rt_mutex *lock);
__END_DECLS

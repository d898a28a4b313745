// Real-time mutexes: sleeping locks whose waiters queue by scheduling
// priority and whose owner runs at the priority of its most urgent waiter,
// passed on along chains of owners that are themselves blocked on such
// locks.  The walk along a chain also finds deadlocks.  The futexes with
// priority inheritance use them, partly on another task's behalf (proxy
// locking).
//
// The wait lock of a lock is "interrupts disabled" on this single
// processor: no storage.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rbtree.h>
#include <ovrin/types.h>

struct task_struct;
struct wake_q_head;
struct hrtimer_sleeper;

// Bit 0 of the owner word: the lock has, or may have, waiters; the
// uncontended release then fails and takes the slow path.
#define RT_MUTEX_HAS_WAITERS 1UL

struct rt_mutex {
	// Waiters, most urgent leftmost.
	struct rb_root_cached waiters;
	// The owning task's address | RT_MUTEX_HAS_WAITERS.  0: free; exactly
	// RT_MUTEX_HAS_WAITERS: released, the top waiter not yet running.
	unsigned long owner;
};

// One task queued on a lock (on the queued task's stack, or the stack of
// the task that queues it on its behalf).
struct rt_mutex_waiter {
	// In the lock's tree (cleared: not queued).
	struct rb_node tree_entry;
	// In the owner's tree of top waiters, while this is its lock's top one.
	struct rb_node pi_tree_entry;
	struct task_struct *task;
	struct rt_mutex *lock;
	// The task's priority and deadline when it was last queued, and the
	// deadline entity it ran on then (what an owner it boosts borrows).
	int prio;
	u64 deadline;
	struct sched_dl_entity *pi_se;
};

enum rtmutex_chainwalk {
	// Only as far as priorities change (kernel lockers).
	RT_MUTEX_MIN_CHAINWALK,
	// The whole chain, looking for a deadlock (futexes).
	RT_MUTEX_FULL_CHAINWALK,
};

#define DEFINE_RT_MUTEX(name) struct rt_mutex name = {{{nullptr}, nullptr}, 0}

inline struct task_struct *rt_mutex_owner(const struct rt_mutex *lock)
{
	return (struct task_struct *)(READ_ONCE(lock->owner) & ~RT_MUTEX_HAS_WAITERS);
}

inline bool rt_mutex_is_locked(const struct rt_mutex *lock)
{
	return rt_mutex_owner(lock) != nullptr;
}

__BEGIN_DECLS
// The longest chain of locks one walk visits (sysctl "max_lock_depth").
extern int max_lock_depth;

void __rt_mutex_init(struct rt_mutex *lock, const char *name, void *key);
#define rt_mutex_init(lock) __rt_mutex_init(lock, #lock, nullptr)
// Warns when the lock is still held.
void rt_mutex_destroy(struct rt_mutex *lock);
void rt_mutex_lock(struct rt_mutex *lock);
// 0, or -EINTR when a signal came first.
int rt_mutex_lock_interruptible(struct rt_mutex *lock);
// As interruptible, with -ETIMEDOUT when the sleeper's absolute expiry
// (already set, timer not started) passes first; null: no time limit.
int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout);
// 1 when taken.  Never from an interrupt handler or a softirq (0).
int rt_mutex_trylock(struct rt_mutex *lock);
void rt_mutex_unlock(struct rt_mutex *lock);

// The lock, made held by task without the task ever asking for it.
void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *proxy_owner);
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
// all, else its waiter is removed and true.
bool rt_mutex_cleanup_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter);
// Takes a lock no task holds for the current task without sleeping:
// non-zero when taken.  The __ form runs with interrupts already disabled.
int rt_mutex_futex_trylock(struct rt_mutex *lock);
int __rt_mutex_futex_trylock(struct rt_mutex *lock);
// The task of the most urgent waiter, or null.
struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock);
// Releases the lock and queues its top waiter's wake-up on wake_q (true),
// or frees it (false).  Interrupts disabled.
bool __rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wake_q);
void rt_mutex_postunlock(struct wake_q_head *wake_q);
// Both of the above.
void rt_mutex_futex_unlock(struct rt_mutex *lock);
// The task's priority changed: pass the change along its chain.
void rt_mutex_adjust_pi(struct task_struct *task);
__END_DECLS

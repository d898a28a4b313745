// Mutexes and wound/wait mutexes: the owner word, the wait list, hand-off,
// and the wound/wait back-off rules.
//
// One CPU, no preemption: nobody can run while the owner holds the processor,
// so there is no optimistic spinning.  A task that cannot take the lock
// queues an on-stack waiter and sleeps.  The unlocking task normally lets the
// lock go and wakes the first waiter, who then races for it; a first waiter
// that woke and still lost sets the hand-off flag, and the next unlock gives
// the lock straight to it (owner = that task | pick-up).
#include <ovrin/export.h>
#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/mutex.h>
#include <ovrin/sched.h>

namespace {

inline unsigned long owner_flags(unsigned long owner)
{
	return owner & MUTEX_FLAGS;
}

inline bool waiter_is_first(struct mutex *lock, struct mutex_waiter *waiter)
{
	return list_first_entry(&lock->wait_list, struct mutex_waiter, list) == waiter;
}

// Flags change by read-modify-write with IRQs masked (cmpxchg loops).
inline void set_flag(struct mutex *lock, unsigned long flag)
{
	unsigned long owner = READ_ONCE(lock->owner);
	for (;;) {
		unsigned long found = cmpxchg(&lock->owner, owner, owner | flag);
		if (found == owner)
			return;
		owner = found;
	}
}

inline void clear_flags(struct mutex *lock, unsigned long flags)
{
	unsigned long owner = READ_ONCE(lock->owner);
	for (;;) {
		unsigned long found = cmpxchg(&lock->owner, owner, owner & ~flags);
		if (found == owner)
			return;
		owner = found;
	}
}

// The uncontended take: free with no waiters, straight to the caller.
inline bool trylock_fast(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	return cmpxchg(&lock->owner, 0UL, curr) == 0;
}

inline bool unlock_fast(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	return cmpxchg(&lock->owner, curr, 0UL) == curr;
}

// Gives the lock to task (or lets it go when there is none); the hand-off
// flag disappears in the same store.
void handoff(struct mutex *lock, struct task_struct *task)
{
	unsigned long owner = READ_ONCE(lock->owner);
	for (;;) {
		unsigned long n = (owner & MUTEX_FLAG_WAITERS) | (unsigned long)task;
		if (task)
			n |= MUTEX_FLAG_PICKUP;
		unsigned long found = cmpxchg(&lock->owner, owner, n);
		if (found == owner)
			return;
		owner = found;
	}
}

// Wound/wait helpers.

struct ww_mutex *to_ww(struct mutex *lock)
{
	return container_of(lock, struct ww_mutex, base);
}

// a is after (younger than) b.
inline bool ctx_after(struct ww_acquire_ctx *a, struct ww_acquire_ctx *b)
{
	return (long)(a->stamp - b->stamp) > 0;
}

inline void ww_acquired(struct ww_mutex *ww, struct ww_acquire_ctx *ctx)
{
	ctx->acquired++;
	ww->ctx = ctx;
}

// Wait-die: an older context asks a younger waiter that holds locks to die.
void ww_die(struct mutex_waiter *waiter, struct ww_acquire_ctx *ww_ctx)
{
	if (waiter->ww_ctx->acquired > 0 && ctx_after(waiter->ww_ctx, ww_ctx))
		wake_up_process(waiter->task);
}

// Queues a waiter that has a context by stamp order, oldest first among
// the waiters with contexts; -EDEADLK when under wait-die the caller must
// die at once.
int ww_add_waiter(struct mutex_waiter *waiter, struct mutex *lock, struct ww_acquire_ctx *ww_ctx)
{
	bool wait_die = ww_ctx->is_wait_die;
	struct list_head *pos = &lock->wait_list;
	struct mutex_waiter *cur;

	list_for_each_entry_reverse(cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (ctx_after(ww_ctx, cur->ww_ctx)) {
			if (wait_die && ww_ctx->acquired > 0)
				return -EDEADLK;
			break;
		}
		pos = &cur->list;
		if (wait_die)
			ww_die(cur, ww_ctx);
	}

	__mutex_add_waiter(lock, waiter, pos);
	if (!wait_die)
		__ww_mutex_wound(lock, ww_ctx, READ_ONCE(to_ww(lock)->ctx));
	return 0;
}

// Checked by a context's waiter before every sleep.
int ww_check_kill(struct mutex *lock, struct mutex_waiter *waiter, struct ww_acquire_ctx *ctx)
{
	if (ctx->acquired == 0)
		return 0;
	if (!ctx->is_wait_die)
		return ctx->wounded ? -EDEADLK : 0;

	struct ww_acquire_ctx *hold_ctx = READ_ONCE(to_ww(lock)->ctx);
	if (hold_ctx && ctx_after(ctx, hold_ctx))
		return -EDEADLK;

	struct mutex_waiter *cur = waiter;
	list_for_each_entry_continue_reverse(cur, &lock->wait_list, list) {
		if (cur->ww_ctx)
			return -EDEADLK;
	}
	return 0;
}

// The one slow path of every flavour.  use_ww with a null ctx behaves as a
// plain mutex.
int lock_common(struct mutex *lock, unsigned int state, struct ww_acquire_ctx *ww_ctx)
{
	struct ww_mutex *ww = ww_ctx ? to_ww(lock) : nullptr;
	struct mutex_waiter waiter;
	bool first = false;
	int ret;

	_cond_resched();

	if (ww_ctx) {
		if (READ_ONCE(ww->ctx) == ww_ctx)
			return -EALREADY;
		// A fresh transaction starts unwounded.
		if (ww_ctx->acquired == 0)
			ww_ctx->wounded = 0;
	}

	if (__mutex_trylock(lock)) {
		if (ww_ctx) {
			ww_acquired(ww, ww_ctx);
			if (READ_ONCE(lock->owner) & MUTEX_FLAG_WAITERS)
				__ww_mutex_check_waiters(lock, ww_ctx);
		}
		return 0;
	}

	// Under the wait lock from here.
	if (__mutex_trylock(lock)) {
		if (ww_ctx) {
			__ww_mutex_check_waiters(lock, ww_ctx);
			ww_acquired(ww, ww_ctx);
		}
		return 0;
	}

	waiter.task = current;
	waiter.ww_ctx = ww_ctx;
	if (!ww_ctx) {
		__mutex_add_waiter(lock, &waiter, &lock->wait_list);
	} else {
		ret = ww_add_waiter(&waiter, lock, ww_ctx);
		if (ret)
			return ret;
	}
	set_current_state(state);

	for (;;) {
		if (__mutex_trylock(lock))
			goto acquired;

		if (signal_pending_state(state, current)) {
			ret = -EINTR;
			goto err;
		}
		if (ww_ctx) {
			ret = ww_check_kill(lock, &waiter, ww_ctx);
			if (ret)
				goto err;
		}

		schedule_preempt_disabled();

		// Asked on every wake-up at which this waiter is first, not
		// only the first one: a third task may have taken the lock
		// after an earlier hand-off request was used up.
		first = waiter_is_first(lock, &waiter);
		if (first)
			set_flag(lock, MUTEX_FLAG_HANDOFF);

		set_current_state(state);
		if (__mutex_trylock(lock))
			break;
	}

acquired:
	__set_current_state(TASK_RUNNING);
	if (ww_ctx && !ww_ctx->is_wait_die && !waiter_is_first(lock, &waiter))
		__ww_mutex_check_waiters(lock, ww_ctx);
	__mutex_remove_waiter(lock, &waiter);
	if (ww_ctx)
		ww_acquired(ww, ww_ctx);
	return 0;

err:
	__set_current_state(TASK_RUNNING);
	__mutex_remove_waiter(lock, &waiter);
	return ret;
}

} // namespace

extern "C" void __mutex_init(struct mutex *lock, const char *, struct lock_class_key *)
{
	lock->owner = 0;
	INIT_LIST_HEAD(&lock->wait_list);
}

extern "C" bool mutex_is_locked(struct mutex *lock)
{
	return READ_ONCE(lock->owner) > MUTEX_FLAGS;
}

extern "C" bool __mutex_trylock(struct mutex *lock)
{
	unsigned long curr = (unsigned long)current;
	unsigned long owner = READ_ONCE(lock->owner);

	for (;;) {
		unsigned long task = owner & ~MUTEX_FLAGS;
		unsigned long flags = owner_flags(owner);

		if (task) {
			if (task != curr || !(flags & MUTEX_FLAG_PICKUP))
				return false;
			flags &= ~MUTEX_FLAG_PICKUP;
		}
		flags &= ~MUTEX_FLAG_HANDOFF;

		unsigned long found = cmpxchg(&lock->owner, owner, curr | flags);
		if (found == owner)
			return true;
		owner = found;
	}
}

extern "C" void __mutex_add_waiter(struct mutex *lock, struct mutex_waiter *waiter, struct list_head *list)
{
	list_add_tail(&waiter->list, list);
	if (waiter_is_first(lock, waiter))
		set_flag(lock, MUTEX_FLAG_WAITERS);
}

extern "C" void __mutex_remove_waiter(struct mutex *lock, struct mutex_waiter *waiter)
{
	list_del(&waiter->list);
	if (list_empty(&lock->wait_list))
		clear_flags(lock, MUTEX_FLAGS);
}

extern "C" int mutex_trylock(struct mutex *lock)
{
	return __mutex_trylock(lock);
}

extern "C" int mutex_trylock_recursive(struct mutex *lock)
{
	if (__mutex_owner(lock) == current)
		return MUTEX_TRYLOCK_RECURSIVE;
	return mutex_trylock(lock);
}

extern "C" void __mutex_lock_slowpath(struct mutex *lock)
{
	lock_common(lock, TASK_UNINTERRUPTIBLE, nullptr);
}

extern "C" int __mutex_lock_interruptible_slowpath(struct mutex *lock)
{
	return lock_common(lock, TASK_INTERRUPTIBLE, nullptr);
}

extern "C" int __mutex_lock_killable_slowpath(struct mutex *lock)
{
	return lock_common(lock, TASK_KILLABLE, nullptr);
}

extern "C" void mutex_lock(struct mutex *lock)
{
	_cond_resched();
	if (!trylock_fast(lock))
		__mutex_lock_slowpath(lock);
}

extern "C" void mutex_lock_io(struct mutex *lock)
{
	int token = io_schedule_prepare();
	mutex_lock(lock);
	io_schedule_finish(token);
}

extern "C" int mutex_lock_interruptible(struct mutex *lock)
{
	_cond_resched();
	if (trylock_fast(lock))
		return 0;
	return __mutex_lock_interruptible_slowpath(lock);
}

extern "C" int mutex_lock_killable(struct mutex *lock)
{
	_cond_resched();
	if (trylock_fast(lock))
		return 0;
	return __mutex_lock_killable_slowpath(lock);
}

extern "C" void __mutex_unlock_slowpath(struct mutex *lock, unsigned long)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long owner = READ_ONCE(lock->owner);

	// Let the lock go unless a hand-off was asked for.
	while (!(owner & MUTEX_FLAG_HANDOFF)) {
		unsigned long found = cmpxchg(&lock->owner, owner, owner_flags(owner));
		if (found == owner) {
			if (!(owner & MUTEX_FLAG_WAITERS))
				return;
			break;
		}
		owner = found;
	}

	struct task_struct *next = nullptr;
	if (!list_empty(&lock->wait_list)) {
		struct mutex_waiter *waiter = list_first_entry(&lock->wait_list, struct mutex_waiter, list);
		next = waiter->task;
		wake_q_add(&wake_q, next);
	}
	if (owner & MUTEX_FLAG_HANDOFF)
		handoff(lock, next);

	wake_up_q(&wake_q);
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	if (unlock_fast(lock))
		return;
	__mutex_unlock_slowpath(lock, (unsigned long)__builtin_return_address(0));
}

extern "C" int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	// Not the last reference: drop it without the lock.
	int old = atomic_read(cnt);
	while (old != 1) {
		int found = atomic_cmpxchg(cnt, old, old - 1);
		if (found == old)
			return 0;
		old = found;
	}

	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		// Someone raised the count while we slept on the lock.
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}

// Wound/wait mutexes.

extern "C" bool __ww_mutex_wound(struct mutex *lock, struct ww_acquire_ctx *ww_ctx, struct ww_acquire_ctx *hold_ctx)
{
	if (!hold_ctx)
		return false;
	struct task_struct *owner = __mutex_owner(lock);
	if (!owner)
		return false;
	if (ww_ctx->acquired > 0 && ctx_after(hold_ctx, ww_ctx)) {
		hold_ctx->wounded = 1;
		// A wounded owner notices at its next kill check; wake it in case
		// it sleeps on another wound/wait mutex right now.
		if (owner != current)
			wake_up_process(owner);
		return true;
	}
	return false;
}

extern "C" void __ww_mutex_check_waiters(struct mutex *lock, struct ww_acquire_ctx *ww_ctx)
{
	struct mutex_waiter *cur;

	list_for_each_entry(cur, &lock->wait_list, list) {
		if (!cur->ww_ctx)
			continue;
		if (ww_ctx->is_wait_die) {
			ww_die(cur, ww_ctx);
			break;
		}
		if (__ww_mutex_wound(lock, cur->ww_ctx, ww_ctx))
			break;
	}
}

extern "C" int __ww_mutex_lock_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	return lock_common(&lock->base, TASK_UNINTERRUPTIBLE, ctx);
}

extern "C" int __ww_mutex_lock_interruptible_slowpath(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	return lock_common(&lock->base, TASK_INTERRUPTIBLE, ctx);
}

extern "C" int ww_mutex_lock(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	_cond_resched();
	if (trylock_fast(&lock->base)) {
		if (ctx)
			ww_acquired(lock, ctx);
		return 0;
	}
	return __ww_mutex_lock_slowpath(lock, ctx);
}

// After backing off, the contended lock is taken first with nothing else
// of the context held: there is no one to die or be wounded for, so the
// wait ends only with the lock.
extern "C" void ww_mutex_lock_slow(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	WARN_ON(ctx && ctx->acquired);
	int ret = ww_mutex_lock(lock, ctx);
	WARN_ON(ret);
}

extern "C" int ww_mutex_lock_interruptible(struct ww_mutex *lock, struct ww_acquire_ctx *ctx)
{
	_cond_resched();
	if (trylock_fast(&lock->base)) {
		if (ctx)
			ww_acquired(lock, ctx);
		return 0;
	}
	return __ww_mutex_lock_interruptible_slowpath(lock, ctx);
}

extern "C" void ww_mutex_unlock(struct ww_mutex *lock)
{
	if (lock->ctx) {
		if (lock->ctx->acquired > 0)
			lock->ctx->acquired--;
		lock->ctx = nullptr;
	}
	mutex_unlock(&lock->base);
}

// Exported to modules.
EXPORT_SYMBOL(mutex_lock);
EXPORT_SYMBOL(mutex_unlock);
EXPORT_SYMBOL(mutex_trylock);
EXPORT_SYMBOL(mutex_lock_interruptible);
EXPORT_SYMBOL(__mutex_init);

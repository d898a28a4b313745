// Real-time mutexes: waiters ordered by priority, the owner raised to its
// most urgent waiter's priority, and the walk that passes a change of
// priority along a chain of owners blocked on each other's locks.
//
// One CPU, no preemption: the wait lock of every lock is "interrupts
// disabled", and the owner word changes only with them disabled.  The walk
// enables interrupts between its steps, holding only a reference on the
// task it stands at, and checks again after each step that the chain it
// follows is still there (the task may have moved to another lock, the lock
// may have been released, the top waiter may have changed).
//
// Each task keeps, in pi_waiters, the top waiter of every lock it owns; the
// leftmost of those is its donor, whose priority it runs at.
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/task.h>

int max_lock_depth;
BSS_INIT_FIELD(max_lock_depth, max_lock_depth, 1024);

namespace {

// Deadline tasks rank above every other, with negative priorities.
inline bool dl_prio(int prio)
{
	return prio < 0;
}

// --- Order of waiters ----------------------------------------------------------

// Deadline tasks have negative priorities and, between equals, the earlier
// deadline first.
inline bool prio_less(int lprio, u64 ldeadline, int rprio, u64 rdeadline)
{
	if (lprio < rprio)
		return true;
	if (lprio == rprio && dl_prio(lprio))
		return static_cast<s64>(ldeadline - rdeadline) < 0;
	return false;
}

inline bool waiter_less(const struct rt_mutex_waiter *l, const struct rt_mutex_waiter *r)
{
	return prio_less(l->prio, l->deadline, r->prio, r->deadline);
}

// The waiter was queued at the task's current priority: nothing to move.
// A deadline waiter's entity counts too: an owner it boosts runs on it,
// so a change of what the waiter itself runs on (its own boost begun or
// ended) must reach that owner, and the owners behind it, even when the
// priority and the deadline stay.
inline bool waiter_is_at(const struct rt_mutex_waiter *w, const struct task_struct *p)
{
	if (w->prio != p->prio)
		return false;
	return !dl_prio(w->prio) || (w->deadline == p->dl.deadline && w->pi_se == p->dl.pi_se);
}

inline void waiter_takes_prio(struct rt_mutex_waiter *w, const struct task_struct *p)
{
	w->prio = p->prio;
	w->deadline = p->dl.deadline;
	w->pi_se = p->dl.pi_se;
}

inline bool has_waiters(const struct rt_mutex *lock)
{
	return !RB_EMPTY_ROOT(&lock->waiters.rb_root);
}

inline struct rt_mutex_waiter *top_waiter(struct rt_mutex *lock)
{
	struct rb_node *left = rb_first_cached(&lock->waiters);
	if (!left)
		return nullptr;
	auto *w = rb_entry(left, struct rt_mutex_waiter, tree_entry);
	BUG_ON(w->lock != lock);
	return w;
}

inline bool task_has_pi_waiters(const struct task_struct *p)
{
	return !RB_EMPTY_ROOT(&p->pi_waiters.rb_root);
}

inline struct rt_mutex_waiter *task_top_pi_waiter(struct task_struct *p)
{
	return rb_entry(rb_first_cached(&p->pi_waiters), struct rt_mutex_waiter, pi_tree_entry);
}

inline struct rt_mutex *blocked_lock(const struct task_struct *p)
{
	return p->pi_blocked_on ? p->pi_blocked_on->lock : nullptr;
}

void enqueue(struct rt_mutex *lock, struct rt_mutex_waiter *w)
{
	rb_add_cached(&w->tree_entry, &lock->waiters, [](const struct rb_node *a, const struct rb_node *b) {
		return waiter_less(rb_entry(a, struct rt_mutex_waiter, tree_entry),
				   rb_entry(b, struct rt_mutex_waiter, tree_entry));
	});
}

void dequeue(struct rt_mutex *lock, struct rt_mutex_waiter *w)
{
	if (RB_EMPTY_NODE(&w->tree_entry))
		return;
	rb_erase_cached(&w->tree_entry, &lock->waiters);
	RB_CLEAR_NODE(&w->tree_entry);
}

void enqueue_pi(struct task_struct *p, struct rt_mutex_waiter *w)
{
	rb_add_cached(&w->pi_tree_entry, &p->pi_waiters, [](const struct rb_node *a, const struct rb_node *b) {
		return waiter_less(rb_entry(a, struct rt_mutex_waiter, pi_tree_entry),
				   rb_entry(b, struct rt_mutex_waiter, pi_tree_entry));
	});
}

void dequeue_pi(struct task_struct *p, struct rt_mutex_waiter *w)
{
	if (RB_EMPTY_NODE(&w->pi_tree_entry))
		return;
	rb_erase_cached(&w->pi_tree_entry, &p->pi_waiters);
	RB_CLEAR_NODE(&w->pi_tree_entry);
}

// The task runs at its donor's priority, or its own without one.
void adjust_prio(struct task_struct *p)
{
	rt_mutex_setprio(p, task_has_pi_waiters(p) ? task_top_pi_waiter(p)->task : nullptr);
}

// --- The owner word ----------------------------------------------------------

inline void set_owner(struct rt_mutex *lock, struct task_struct *owner)
{
	unsigned long val = reinterpret_cast<unsigned long>(owner);
	if (has_waiters(lock))
		val |= RT_MUTEX_HAS_WAITERS;
	WRITE_ONCE(lock->owner, val);
}

inline void mark_waiters(struct rt_mutex *lock)
{
	WRITE_ONCE(lock->owner, lock->owner | RT_MUTEX_HAS_WAITERS);
}

// The bit was set for a take that did not queue: clear it again.
inline void fixup_waiters(struct rt_mutex *lock)
{
	if (!has_waiters(lock))
		WRITE_ONCE(lock->owner, lock->owner & ~RT_MUTEX_HAS_WAITERS);
}

// --- Taking and queueing -----------------------------------------------------

// Interrupts disabled.  waiter is task's own when it is queued already.
bool try_to_take(struct rt_mutex *lock, struct task_struct *task, struct rt_mutex_waiter *waiter)
{
	// From here on the uncontended release fails and comes to the slow
	// path, which sees what happens below.
	mark_waiters(lock);
	if (rt_mutex_owner(lock))
		return false;
	if (waiter) {
		if (waiter != top_waiter(lock))
			return false;
		dequeue(lock, waiter);
	} else if (has_waiters(lock)) {
		// Only a strictly more urgent task gets ahead of the woken one.
		struct rt_mutex_waiter *top = top_waiter(lock);
		if (!prio_less(task->prio, task->dl.deadline, top->prio, top->deadline))
			return false;
	} else {
		set_owner(lock, task);
		return true;
	}
	task->pi_blocked_on = nullptr;
	if (has_waiters(lock))
		enqueue_pi(task, top_waiter(lock));
	set_owner(lock, task);
	return true;
}

int adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk, struct rt_mutex *orig_lock,
		      struct rt_mutex *next_lock, struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task);

// Interrupts disabled; they are enabled during a walk along the chain.
int task_blocks_on(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task,
		   enum rtmutex_chainwalk chwalk)
{
	struct task_struct *owner = rt_mutex_owner(lock);
	if (owner == task)
		return -EDEADLK;
	waiter->task = task;
	waiter->lock = lock;
	waiter_takes_prio(waiter, task);
	struct rt_mutex_waiter *top = has_waiters(lock) ? top_waiter(lock) : waiter;
	enqueue(lock, waiter);
	task->pi_blocked_on = waiter;
	if (!owner)
		return 0;

	bool walk = chwalk == RT_MUTEX_FULL_CHAINWALK;
	if (waiter == top_waiter(lock)) {
		dequeue_pi(owner, top);
		enqueue_pi(owner, waiter);
		adjust_prio(owner);
		walk = owner->pi_blocked_on != nullptr;
	}
	struct rt_mutex *next_lock = blocked_lock(owner);
	if (!walk || !next_lock)
		return 0;
	get_task_struct(owner);
	arch_local_irq_enable();
	int res = adjust_prio_chain(owner, chwalk, lock, next_lock, waiter, task);
	arch_local_irq_disable();
	return res;
}

// Walks from task (a reference held, dropped on every way out; interrupts
// enabled) along the locks each owner waits for.
int adjust_prio_chain(struct task_struct *task, enum rtmutex_chainwalk chwalk, struct rt_mutex *orig_lock,
		      struct rt_mutex *next_lock, struct rt_mutex_waiter *orig_waiter, struct task_struct *top_task)
{
	// The limit last reported: a new limit gets its own message.
	static int reported_depth;
	struct rt_mutex_waiter *top = orig_waiter;
	const bool detect = chwalk == RT_MUTEX_FULL_CHAINWALK;
	bool requeue = true;
	int depth = 0, ret = 0;

again:
	if (++depth > max_lock_depth) {
		if (reported_depth != max_lock_depth) {
			reported_depth = max_lock_depth;
			printk(KERN_WARNING "Maximum lock depth %d reached task: %s (%d)\n", max_lock_depth,
			       top_task->comm, task_pid_nr(top_task));
		}
		put_task_struct(task);
		return -EDEADLK;
	}

	arch_local_irq_disable();
	struct rt_mutex_waiter *waiter = task->pi_blocked_on;
	// The end of the chain, or the chain is gone: the lock we started
	// from was released, the task moved on, or it owns nothing now.
	if (!waiter || (orig_waiter && !rt_mutex_owner(orig_lock)) || waiter->lock != next_lock ||
	    (top && !task_has_pi_waiters(task)))
		goto out_unlock;
	// Its priority does not come from this chain, or does not change:
	// only the search for a deadlock goes on.
	if (top && top != task_top_pi_waiter(task)) {
		if (!detect)
			goto out_unlock;
		requeue = false;
	}
	if (waiter_is_at(waiter, task)) {
		if (!detect)
			goto out_unlock;
		requeue = false;
	}

	{
		struct rt_mutex *lock = waiter->lock;
		if (lock == orig_lock || rt_mutex_owner(lock) == top_task) {
			ret = -EDEADLK;
			goto out_unlock;
		}

		if (!requeue) {
			put_task_struct(task);
			task = rt_mutex_owner(lock);
			if (!task) {
				arch_local_irq_enable();
				return 0;
			}
			get_task_struct(task);
			next_lock = blocked_lock(task);
			top = top_waiter(lock);
			arch_local_irq_enable();
			if (!next_lock)
				goto out_put_task;
			goto again;
		}

		struct rt_mutex_waiter *prerequeue_top = top_waiter(lock);
		dequeue(lock, waiter);
		waiter_takes_prio(waiter, task);
		enqueue(lock, waiter);
		put_task_struct(task);

		if (!rt_mutex_owner(lock)) {
			// Between release and take: the new top waiter is the
			// one that must run to take it.
			struct rt_mutex_waiter *now_top = top_waiter(lock);
			if (prerequeue_top != now_top)
				wake_up_process(now_top->task);
			arch_local_irq_enable();
			return 0;
		}

		task = rt_mutex_owner(lock);
		get_task_struct(task);
		if (waiter == top_waiter(lock)) {
			// The waiter became the top one: the owner's donor may change.
			dequeue_pi(task, prerequeue_top);
			enqueue_pi(task, waiter);
			adjust_prio(task);
		} else if (prerequeue_top == waiter) {
			// It was the top one and is no more: the next waiter stands
			// for the lock in the owner's tree.
			dequeue_pi(task, waiter);
			waiter = top_waiter(lock);
			enqueue_pi(task, waiter);
			adjust_prio(task);
		}
		next_lock = blocked_lock(task);
		top = top_waiter(lock);
		arch_local_irq_enable();
		if (!next_lock)
			goto out_put_task;
		if (!detect && waiter != top)
			goto out_put_task;
		goto again;
	}

out_unlock:
	arch_local_irq_enable();
out_put_task:
	put_task_struct(task);
	return ret;
}

// Takes waiter off lock after a failed wait; interrupts disabled.  The
// task the waiter stands for is the one no longer blocked (the current
// task, or one a proxy start queued).
void remove_waiter(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	bool is_top = waiter == top_waiter(lock);
	struct task_struct *owner = rt_mutex_owner(lock);
	dequeue(lock, waiter);
	if (waiter->task)
		waiter->task->pi_blocked_on = nullptr;
	if (!owner || !is_top)
		return;
	dequeue_pi(owner, waiter);
	if (has_waiters(lock))
		enqueue_pi(owner, top_waiter(lock));
	adjust_prio(owner);
	struct rt_mutex *next_lock = blocked_lock(owner);
	if (!next_lock)
		return;
	get_task_struct(owner);
	arch_local_irq_enable();
	adjust_prio_chain(owner, RT_MUTEX_MIN_CHAINWALK, lock, next_lock, nullptr, current);
	arch_local_irq_disable();
}

// The wait of a queued task, interrupts disabled on entry and exit; the
// task state is set.
int wait_for_lock(struct rt_mutex *lock, unsigned int state, struct hrtimer_sleeper *timeout,
		  struct rt_mutex_waiter *waiter)
{
	int ret = 0;
	for (;;) {
		if (try_to_take(lock, current, waiter))
			break;
		if (state == TASK_INTERRUPTIBLE) {
			if (timeout && !READ_ONCE(timeout->task)) {
				ret = -ETIMEDOUT;
				break;
			}
			if (signal_pending(current)) {
				ret = -EINTR;
				break;
			}
		}
		arch_local_irq_enable();
		schedule();
		arch_local_irq_disable();
		set_current_state(state);
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

noinline int slowlock(struct rt_mutex *lock, unsigned int state, struct hrtimer_sleeper *timeout,
		      enum rtmutex_chainwalk chwalk)
{
	struct rt_mutex_waiter waiter;
	rt_mutex_init_waiter(&waiter);
	unsigned long flags = arch_local_irq_save();
	if (try_to_take(lock, current, nullptr)) {
		arch_local_irq_restore(flags);
		return 0;
	}
	set_current_state(state);
	if (timeout)
		hrtimer_sleeper_start_expires(timeout, HRTIMER_MODE_ABS);
	int ret = task_blocks_on(lock, &waiter, current, chwalk);
	if (!ret)
		ret = wait_for_lock(lock, state, timeout, &waiter);
	if (ret) {
		__set_current_state(TASK_RUNNING);
		remove_waiter(lock, &waiter);
		if (ret == -EDEADLK && chwalk == RT_MUTEX_MIN_CHAINWALK) {
			// Kernel code that deadlocked: it can never get the lock.
			arch_local_irq_enable();
			WARN(1, "rtmutex deadlock detected\n");
			for (;;) {
				set_current_state(TASK_INTERRUPTIBLE);
				schedule();
			}
		}
	}
	fixup_waiters(lock);
	arch_local_irq_restore(flags);
	if (timeout)
		hrtimer_cancel(&timeout->timer);
	return ret;
}

// Hands the lock over to its top waiter: the releaser loses what it
// inherited from it before the waiter is woken; the owner word says "no
// owner, waiters" until the waiter takes it.  Interrupts disabled.
void mark_wakeup_next_waiter(struct wake_q_head *wake_q, struct rt_mutex *lock)
{
	struct rt_mutex_waiter *waiter = top_waiter(lock);
	dequeue_pi(current, waiter);
	adjust_prio(current);
	WRITE_ONCE(lock->owner, RT_MUTEX_HAS_WAITERS);
	wake_q_add(wake_q, waiter->task);
}

noinline void slowunlock(struct rt_mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags = arch_local_irq_save();
	if (!has_waiters(lock)) {
		WRITE_ONCE(lock->owner, 0);
		arch_local_irq_restore(flags);
		return;
	}
	mark_wakeup_next_waiter(&wake_q, lock);
	arch_local_irq_restore(flags);
	wake_up_q(&wake_q);
}

int slowtrylock(struct rt_mutex *lock)
{
	if (rt_mutex_owner(lock))
		return 0;
	unsigned long flags = arch_local_irq_save();
	int ret = try_to_take(lock, current, nullptr);
	fixup_waiters(lock);
	arch_local_irq_restore(flags);
	return ret;
}

__always_inline int fastlock(struct rt_mutex *lock, unsigned int state)
{
	_cond_resched();
	unsigned long flags = arch_local_irq_save();
	if (likely(!lock->owner)) {
		lock->owner = reinterpret_cast<unsigned long>(current);
		arch_local_irq_restore(flags);
		return 0;
	}
	arch_local_irq_restore(flags);
	return slowlock(lock, state, nullptr, RT_MUTEX_MIN_CHAINWALK);
}

} // namespace

extern "C" {

void __rt_mutex_init(struct rt_mutex *lock, const char *, void *)
{
	lock->waiters = RB_ROOT_CACHED;
	lock->owner = 0;
}
EXPORT_SYMBOL_GPL(__rt_mutex_init);

void rt_mutex_destroy(struct rt_mutex *lock)
{
	WARN_ON(rt_mutex_is_locked(lock));
}
EXPORT_SYMBOL_GPL(rt_mutex_destroy);

void rt_mutex_lock(struct rt_mutex *lock)
{
	fastlock(lock, TASK_UNINTERRUPTIBLE);
}
EXPORT_SYMBOL_GPL(rt_mutex_lock);

int rt_mutex_lock_interruptible(struct rt_mutex *lock)
{
	return fastlock(lock, TASK_INTERRUPTIBLE);
}
EXPORT_SYMBOL_GPL(rt_mutex_lock_interruptible);

int rt_mutex_timed_lock(struct rt_mutex *lock, struct hrtimer_sleeper *timeout)
{
	_cond_resched();
	unsigned long flags = arch_local_irq_save();
	if (!lock->owner) {
		lock->owner = reinterpret_cast<unsigned long>(current);
		arch_local_irq_restore(flags);
		return 0;
	}
	arch_local_irq_restore(flags);
	return slowlock(lock, TASK_INTERRUPTIBLE, timeout, RT_MUTEX_MIN_CHAINWALK);
}
EXPORT_SYMBOL_GPL(rt_mutex_timed_lock);

int rt_mutex_trylock(struct rt_mutex *lock)
{
	if (unlikely(in_irq() || in_nmi() || in_serving_softirq())) {
		// The flag lives in the bss: the initialised data has no room.
		static bool warned;
		if (!warned) {
			warned = true;
			WARN_ON(1);
		}
		return 0;
	}
	unsigned long flags = arch_local_irq_save();
	if (likely(!lock->owner)) {
		lock->owner = reinterpret_cast<unsigned long>(current);
		arch_local_irq_restore(flags);
		return 1;
	}
	arch_local_irq_restore(flags);
	return slowtrylock(lock);
}
EXPORT_SYMBOL_GPL(rt_mutex_trylock);

void rt_mutex_unlock(struct rt_mutex *lock)
{
	unsigned long flags = arch_local_irq_save();
	if (likely(lock->owner == reinterpret_cast<unsigned long>(current))) {
		lock->owner = 0;
		arch_local_irq_restore(flags);
		return;
	}
	arch_local_irq_restore(flags);
	slowunlock(lock);
}
EXPORT_SYMBOL_GPL(rt_mutex_unlock);

int __rt_mutex_futex_trylock(struct rt_mutex *lock)
{
	if (rt_mutex_owner(lock))
		return 0;
	int ret = try_to_take(lock, current, nullptr);
	fixup_waiters(lock);
	return ret;
}

int rt_mutex_futex_trylock(struct rt_mutex *lock)
{
	return slowtrylock(lock);
}

bool __rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wake_q)
{
	if (!has_waiters(lock)) {
		WRITE_ONCE(lock->owner, 0);
		return false;
	}
	mark_wakeup_next_waiter(wake_q, lock);
	return true;
}

void rt_mutex_postunlock(struct wake_q_head *wake_q)
{
	wake_up_q(wake_q);
}

void rt_mutex_futex_unlock(struct rt_mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);
	unsigned long flags = arch_local_irq_save();
	bool wake = __rt_mutex_futex_unlock(lock, &wake_q);
	arch_local_irq_restore(flags);
	if (wake)
		rt_mutex_postunlock(&wake_q);
}

void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *proxy_owner)
{
	__rt_mutex_init(lock, nullptr, nullptr);
	lock->owner = reinterpret_cast<unsigned long>(proxy_owner);
}

void rt_mutex_proxy_unlock(struct rt_mutex *lock)
{
	WRITE_ONCE(lock->owner, has_waiters(lock) ? RT_MUTEX_HAS_WAITERS : 0);
}

void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter)
{
	RB_CLEAR_NODE(&waiter->tree_entry);
	RB_CLEAR_NODE(&waiter->pi_tree_entry);
	waiter->task = nullptr;
	waiter->lock = nullptr;
	waiter->prio = MAX_PRIO;
	waiter->deadline = 0;
	waiter->pi_se = nullptr;
}

int __rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	if (try_to_take(lock, task, nullptr))
		return 1;
	int ret = task_blocks_on(lock, waiter, task, RT_MUTEX_FULL_CHAINWALK);
	if (ret && !rt_mutex_owner(lock))
		ret = 0;
	return ret;
}

int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	unsigned long flags = arch_local_irq_save();
	int ret = __rt_mutex_start_proxy_lock(lock, waiter, task);
	if (unlikely(ret))
		remove_waiter(lock, waiter);
	arch_local_irq_restore(flags);
	return ret;
}

int rt_mutex_wait_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *waiter)
{
	arch_local_irq_disable();
	set_current_state(TASK_INTERRUPTIBLE);
	int ret = wait_for_lock(lock, TASK_INTERRUPTIBLE, to, waiter);
	fixup_waiters(lock);
	arch_local_irq_enable();
	return ret;
}

bool rt_mutex_cleanup_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	bool cleanup = false;
	arch_local_irq_disable();
	try_to_take(lock, current, waiter);
	if (rt_mutex_owner(lock) != current) {
		remove_waiter(lock, waiter);
		cleanup = true;
	}
	fixup_waiters(lock);
	arch_local_irq_enable();
	return cleanup;
}

struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock)
{
	struct rt_mutex_waiter *top = top_waiter(lock);
	return top ? top->task : nullptr;
}

void rt_mutex_adjust_pi(struct task_struct *task)
{
	unsigned long flags = arch_local_irq_save();
	struct rt_mutex_waiter *waiter = task->pi_blocked_on;
	if (!waiter || waiter_is_at(waiter, task)) {
		arch_local_irq_restore(flags);
		return;
	}
	struct rt_mutex *next_lock = waiter->lock;
	get_task_struct(task);
	arch_local_irq_restore(flags);
	adjust_prio_chain(task, RT_MUTEX_MIN_CHAINWALK, nullptr, next_lock, nullptr, task);
}

} // extern "C"

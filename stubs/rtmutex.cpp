// Stand-in for the real-time mutexes until they are built: the proxy
// calls the priority-inheritance futexes use, for locks taken on another
// task's behalf.  Waiters queue by priority and a release hands the lock
// to the first of them, so the owner named in a futex word and the owner
// here always agree; the owner's priority is never raised (no boosting).
// One CPU, no preemption: the wait lock is "interrupts disabled".
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/irqflags.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sched.h>

namespace {

// Chains longer than this are taken for a deadlock.
constexpr int MAX_CHAIN = 1024;

// Would task, waiting for lock, wait for itself: does the chain of
// owners, each blocked on a lock of the next, come back to task?
bool chain_reaches(struct rt_mutex *lock, struct task_struct *task)
{
	for (int depth = 0; lock && depth < MAX_CHAIN; depth++) {
		struct task_struct *owner = lock->owner;
		if (!owner)
			return false;
		if (owner == task)
			return true;
		auto *blocked = static_cast<struct rt_mutex_waiter *>(owner->pi_blocked_on);
		lock = blocked ? blocked->lock : nullptr;
	}
	return lock != nullptr;
}

void dequeue_waiter(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	plist_del(&waiter->list, &lock->waiters);
	if (waiter->task && waiter->task->pi_blocked_on == waiter)
		waiter->task->pi_blocked_on = nullptr;
}

} // namespace

extern "C" {

void rt_mutex_init(struct rt_mutex *lock)
{
	lock->owner = nullptr;
	plist_head_init(&lock->waiters);
}

void rt_mutex_init_proxy_locked(struct rt_mutex *lock, struct task_struct *task)
{
	rt_mutex_init(lock);
	lock->owner = task;
}

void rt_mutex_proxy_unlock(struct rt_mutex *lock)
{
	lock->owner = nullptr;
}

void rt_mutex_init_waiter(struct rt_mutex_waiter *waiter)
{
	plist_node_init(&waiter->list, MAX_PRIO);
	waiter->task = nullptr;
	waiter->lock = nullptr;
}

int __rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	if (!lock->owner) {
		lock->owner = task;
		return 1;
	}
	if (chain_reaches(lock, task))
		return -EDEADLK;
	waiter->task = task;
	waiter->lock = lock;
	plist_node_init(&waiter->list, task->prio);
	plist_add(&waiter->list, &lock->waiters);
	task->pi_blocked_on = waiter;
	return 0;
}

int rt_mutex_start_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter, struct task_struct *task)
{
	ovrin::irq_save_guard irqs;
	return __rt_mutex_start_proxy_lock(lock, waiter, task);
}

int rt_mutex_wait_proxy_lock(struct rt_mutex *lock, struct hrtimer_sleeper *to, struct rt_mutex_waiter *)
{
	int ret = 0;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(lock->owner) == current)
			break;
		if (to && !READ_ONCE(to->task)) {
			ret = -ETIMEDOUT;
			break;
		}
		if (signal_pending(current)) {
			ret = -EINTR;
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return ret;
}

bool rt_mutex_cleanup_proxy_lock(struct rt_mutex *lock, struct rt_mutex_waiter *waiter)
{
	ovrin::irq_save_guard irqs;
	if (lock->owner == current)
		return false;
	dequeue_waiter(lock, waiter);
	if (!lock->owner) {
		lock->owner = current;
		return false;
	}
	return true;
}

int __rt_mutex_futex_trylock(struct rt_mutex *lock)
{
	if (lock->owner)
		return 0;
	lock->owner = current;
	return 1;
}

int rt_mutex_futex_trylock(struct rt_mutex *lock)
{
	ovrin::irq_save_guard irqs;
	return __rt_mutex_futex_trylock(lock);
}

struct task_struct *rt_mutex_next_owner(struct rt_mutex *lock)
{
	if (plist_head_empty(&lock->waiters))
		return nullptr;
	return plist_first_entry(&lock->waiters, struct rt_mutex_waiter, list)->task;
}

bool __rt_mutex_futex_unlock(struct rt_mutex *lock, struct wake_q_head *wake_q)
{
	if (plist_head_empty(&lock->waiters)) {
		lock->owner = nullptr;
		return false;
	}
	auto *top = plist_first_entry(&lock->waiters, struct rt_mutex_waiter, list);
	struct task_struct *task = top->task;
	dequeue_waiter(lock, top);
	lock->owner = task;
	wake_q_add(wake_q, task);
	return true;
}

void rt_mutex_postunlock(struct wake_q_head *wake_q)
{
	wake_up_q(wake_q);
}

void rt_mutex_futex_unlock(struct rt_mutex *lock)
{
	DEFINE_WAKE_Q(wake_q);
	bool wake;
	{
		ovrin::irq_save_guard irqs;
		wake = __rt_mutex_futex_unlock(lock, &wake_q);
	}
	if (wake)
		rt_mutex_postunlock(&wake_q);
}

} // extern "C"

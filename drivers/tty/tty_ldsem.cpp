// The line-discipline semaphore: a reader/writer lock with timeouts on
// both sides and writer preference.  Every waiter and a holding writer make
// the count negative, so new readers queue behind a waiting writer; queued
// readers are granted together, writers one at a time, and a writer that
// gives up hands the lock to the readers it held back.
#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/task.h>
#include <ovrin/tty_ldisc.h>

namespace {

struct ldsem_waiter {
	struct list_head list;
	struct task_struct *task;
};

// Adds delta when the count still reads *old; otherwise *old is refreshed.
bool ldsem_cmpxchg(long *old, long nw, struct ld_semaphore *sem)
{
	long tmp = atomic_long_cmpxchg(&sem->count, *old, nw);
	if (tmp == *old) {
		*old = nw;
		return true;
	}
	*old = tmp;
	return false;
}

void __ldsem_wake_readers(struct ld_semaphore *sem)
{
	long adjust = long(sem->wait_readers) * (LDSEM_ACTIVE_BIAS - LDSEM_WAIT_BIAS);
	long count;
	// A writer that took the lock in between keeps it: the readers stay
	// queued with their wait bias.
	do {
		count = atomic_long_add_return(adjust, &sem->count);
		if (count > 0)
			break;
		if (atomic_long_cmpxchg(&sem->count, count, count - adjust) == count)
			return;
	} while (true);

	struct ldsem_waiter *waiter, *next;
	list_for_each_entry_safe(waiter, next, &sem->read_wait, list) {
		struct task_struct *tsk = waiter->task;
		barrier();
		WRITE_ONCE(waiter->task, nullptr);
		wake_up_process(tsk);
		put_task_struct(tsk);
	}
	INIT_LIST_HEAD(&sem->read_wait);
	sem->wait_readers = 0;
}

bool writer_task_waits(struct ld_semaphore *sem)
{
	return !list_empty(&sem->write_wait);
}

void __ldsem_wake_writer(struct ld_semaphore *sem)
{
	struct ldsem_waiter *waiter = list_first_entry(&sem->write_wait, struct ldsem_waiter, list);
	wake_up_process(waiter->task);
}

// wait_lock held.
void __ldsem_wake(struct ld_semaphore *sem)
{
	if (writer_task_waits(sem))
		__ldsem_wake_writer(sem);
	else if (!list_empty(&sem->read_wait))
		__ldsem_wake_readers(sem);
}

void ldsem_wake(struct ld_semaphore *sem)
{
	ovrin::spin_lock_irqsave_guard g(sem->wait_lock);
	__ldsem_wake(sem);
}

int down_read_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS + LDSEM_WAIT_BIAS;

	spin_lock_irq(&sem->wait_lock);
	// Turn the attempt into a waiter; if the lock became free for readers
	// meanwhile, take it without queuing.
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem))
			break;
		if (count > 0) {
			spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (true);

	list_add_tail(&waiter.list, &sem->read_wait);
	sem->wait_readers++;
	waiter.task = current;
	get_task_struct(current);

	if ((count & LDSEM_ACTIVE_MASK) == 0)
		__ldsem_wake(sem);
	spin_unlock_irq(&sem->wait_lock);

	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!READ_ONCE(waiter.task))
			break;
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	__set_current_state(TASK_RUNNING);

	if (!timeout) {
		spin_lock_irq(&sem->wait_lock);
		if (waiter.task) {
			atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
			sem->wait_readers--;
			list_del(&waiter.list);
			spin_unlock_irq(&sem->wait_lock);
			put_task_struct(waiter.task);
			return 0;
		}
		spin_unlock_irq(&sem->wait_lock);
	}
	return 1;
}

int down_write_failed(struct ld_semaphore *sem, long count, long timeout)
{
	struct ldsem_waiter waiter;
	long adjust = -LDSEM_ACTIVE_BIAS;
	int locked = 0;

	spin_lock_irq(&sem->wait_lock);
	// Keep the wait bias, give back the active unit; the lock may have
	// become ours meanwhile.
	do {
		if (ldsem_cmpxchg(&count, count + adjust, sem))
			break;
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			spin_unlock_irq(&sem->wait_lock);
			return 1;
		}
	} while (true);

	list_add_tail(&waiter.list, &sem->write_wait);
	waiter.task = current;

	set_current_state(TASK_UNINTERRUPTIBLE);
	for (;;) {
		if (!timeout)
			break;
		spin_unlock_irq(&sem->wait_lock);
		timeout = schedule_timeout(timeout);
		spin_lock_irq(&sem->wait_lock);
		set_current_state(TASK_UNINTERRUPTIBLE);
		// Try to become the owner.
		count = atomic_long_add_return(LDSEM_ACTIVE_BIAS, &sem->count);
		if ((count & LDSEM_ACTIVE_MASK) == LDSEM_ACTIVE_BIAS) {
			locked = 1;
			break;
		}
		while (!ldsem_cmpxchg(&count, count - LDSEM_ACTIVE_BIAS, sem))
			;
	}

	list_del(&waiter.list);
	if (!locked) {
		atomic_long_add(-LDSEM_WAIT_BIAS, &sem->count);
		// The readers this writer held back get the lock now.
		if (!writer_task_waits(sem) && !list_empty(&sem->read_wait))
			__ldsem_wake_readers(sem);
	}
	spin_unlock_irq(&sem->wait_lock);
	__set_current_state(TASK_RUNNING);
	return locked;
}

} // namespace

extern "C" {

void __init_ldsem(struct ld_semaphore *sem, const char *, struct lock_class_key *)
{
	atomic_long_set(&sem->count, LDSEM_UNLOCKED);
	sem->wait_readers = 0;
	spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->read_wait);
	INIT_LIST_HEAD(&sem->write_wait);
}

int ldsem_down_read(struct ld_semaphore *sem, long timeout)
{
	cond_resched();
	long count = atomic_long_add_return(LDSEM_READ_BIAS, &sem->count);
	if (count <= 0)
		return down_read_failed(sem, count, timeout);
	return 1;
}

int ldsem_down_read_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	while (count >= 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_READ_BIAS, sem))
			return 1;
	}
	return 0;
}

int ldsem_down_write(struct ld_semaphore *sem, long timeout)
{
	cond_resched();
	long count = atomic_long_add_return(LDSEM_WRITE_BIAS, &sem->count);
	if ((count & LDSEM_ACTIVE_MASK) != LDSEM_ACTIVE_BIAS)
		return down_write_failed(sem, count, timeout);
	return 1;
}

int ldsem_down_write_trylock(struct ld_semaphore *sem)
{
	long count = atomic_long_read(&sem->count);
	while ((count & LDSEM_ACTIVE_MASK) == 0) {
		if (ldsem_cmpxchg(&count, count + LDSEM_WRITE_BIAS, sem))
			return 1;
	}
	return 0;
}

void ldsem_up_read(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(-LDSEM_READ_BIAS, &sem->count);
	if (count < 0 && (count & LDSEM_ACTIVE_MASK) == 0)
		ldsem_wake(sem);
}

void ldsem_up_write(struct ld_semaphore *sem)
{
	long count = atomic_long_add_return(-LDSEM_WRITE_BIAS, &sem->count);
	if (count < 0)
		ldsem_wake(sem);
}

} // extern "C"

// Reader/writer semaphores: the count and owner words, the FIFO of
// waiters, batched reader wake-ups and the writer and reader hand-off.
//
// Readers add RWSEM_READER_BIAS optimistically and back it out in the slow
// path.  Waiters queue in arrival order.  A reader that is woken is granted
// the lock by its waker (count raised for the whole batch, waiter.task
// cleared); a woken writer must still take the lock itself, and a writer
// first in the queue that has waited long enough (or is real-time) sets the
// hand-off bit, after which no new locker gets in before it.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>

namespace {

inline long count_add_return(struct rw_semaphore *sem, long v)
{
	return atomic_long_add_return(v, &sem->count);
}

inline long count_fetch_add(struct rw_semaphore *sem, long v)
{
	return atomic_long_add_return(v, &sem->count) - v;
}

inline void count_or(struct rw_semaphore *sem, long bits)
{
	long c = atomic_long_read(&sem->count);
	for (;;) {
		long found = atomic_long_cmpxchg(&sem->count, c, c | bits);
		if (found == c)
			return;
		c = found;
	}
}

inline void count_andnot(struct rw_semaphore *sem, long bits)
{
	long c = atomic_long_read(&sem->count);
	for (;;) {
		long found = atomic_long_cmpxchg(&sem->count, c, c & ~bits);
		if (found == c)
			return;
		c = found;
	}
}

inline void owner_or(struct rw_semaphore *sem, unsigned long bits)
{
	long o = atomic_long_read(&sem->owner);
	for (;;) {
		long found = atomic_long_cmpxchg(&sem->owner, o, o | (long)bits);
		if (found == o)
			return;
		o = found;
	}
}

inline void set_reader_owned(struct rw_semaphore *sem, struct task_struct *owner)
{
	unsigned long val = (unsigned long)owner | RWSEM_READER_OWNED |
			    ((unsigned long)atomic_long_read(&sem->owner) & RWSEM_RD_NONSPINNABLE);
	atomic_long_set(&sem->owner, (long)val);
}

// A reader overflowed the count: mark the owner word non-spinnable for both
// kinds, unless it is not reader-owned or already marked.
void set_nonspinnable(struct rw_semaphore *sem)
{
	long owner = atomic_long_read(&sem->owner);
	for (;;) {
		if (!(owner & RWSEM_READER_OWNED) || (owner & RWSEM_NONSPINNABLE))
			return;
		long found = atomic_long_cmpxchg(&sem->owner, owner, owner | (long)RWSEM_NONSPINNABLE);
		if (found == owner)
			return;
		owner = found;
	}
}

inline struct rwsem_waiter *first_waiter(struct rw_semaphore *sem)
{
	return list_first_entry(&sem->wait_list, struct rwsem_waiter, list);
}

// The waiter's try at the write lock, with IRQs masked.
bool try_write_lock(struct rw_semaphore *sem, enum writer_wait_state wstate)
{
	long count = atomic_long_read(&sem->count);
	long n;

	for (;;) {
		bool has_handoff = count & RWSEM_FLAG_HANDOFF;
		if (has_handoff && wstate == WRITER_NOT_FIRST)
			return false;

		n = count;
		if (count & RWSEM_LOCK_MASK) {
			if (has_handoff || wstate != WRITER_HANDOFF)
				return false;
			n |= RWSEM_FLAG_HANDOFF;
		} else {
			n |= RWSEM_WRITER_LOCKED;
			n &= ~RWSEM_FLAG_HANDOFF;
			if (list_is_singular(&sem->wait_list))
				n &= ~RWSEM_FLAG_WAITERS;
		}

		long found = atomic_long_cmpxchg(&sem->count, count, n);
		if (found == count)
			break;
		count = found;
	}

	// Only asked for the hand-off: the lock is still held by others.
	if (n & RWSEM_FLAG_HANDOFF)
		return false;
	rwsem_set_owner(sem);
	return true;
}

int down_read_common(struct rw_semaphore *sem, int state)
{
	_cond_resched();
	if (!rwsem_read_trylock(sem)) {
		if (IS_ERR(rwsem_down_read_slowpath(sem, state)))
			return -EINTR;
	}
	return 0;
}

int down_write_common(struct rw_semaphore *sem, int state)
{
	_cond_resched();
	if (down_write_trylock(sem))
		return 0;
	if (IS_ERR(rwsem_down_write_slowpath(sem, state)))
		return -EINTR;
	return 0;
}

} // namespace

extern "C" void __init_rwsem(struct rw_semaphore *sem, const char *, struct lock_class_key *)
{
	atomic_long_set(&sem->count, 0);
	atomic_long_set(&sem->owner, 0);
	INIT_LIST_HEAD(&sem->wait_list);
}

extern "C" void rwsem_set_owner(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, (long)current);
}

extern "C" void rwsem_set_reader_owned(struct rw_semaphore *sem)
{
	set_reader_owned(sem, current);
}

extern "C" bool rwsem_read_trylock(struct rw_semaphore *sem)
{
	long cnt = count_add_return(sem, RWSEM_READER_BIAS);
	if (WARN_ON_ONCE(cnt < 0))
		set_nonspinnable(sem);
	if (!(cnt & RWSEM_READ_FAILED_MASK)) {
		rwsem_set_reader_owned(sem);
		return true;
	}
	return false;
}

// With IRQs masked and the wait list not empty: grant the lock to the
// readers at the head (or wake the writer there), collecting the tasks to
// wake in wake_q.
extern "C" void rwsem_mark_wake(struct rw_semaphore *sem, enum rwsem_wake_type wake_type, struct wake_q_head *wake_q)
{
	struct rwsem_waiter *waiter = first_waiter(sem);
	struct rwsem_waiter *tmp;
	long adjustment = 0;

	if (waiter->type == RWSEM_WAITING_FOR_WRITE) {
		// The writer takes the lock itself when it runs; another writer
		// may get it first.
		if (wake_type == RWSEM_WAKE_ANY)
			wake_q_add(wake_q, waiter->task);
		return;
	}

	// Readers are overflowing the count: none is woken.
	if (atomic_long_read(&sem->count) < 0)
		return;

	if (wake_type != RWSEM_WAKE_READ_OWNED) {
		// Claim the lock for the first reader before anyone is
		// woken, so that a writer cannot slip in between.
		adjustment = RWSEM_READER_BIAS;
		long oldcount = count_fetch_add(sem, adjustment);
		if (oldcount & RWSEM_WRITER_LOCKED) {
			// A writer got in first.  A reader that has waited
			// too long asks for a hand-off while backing out.
			if (!(oldcount & RWSEM_FLAG_HANDOFF) && time_after(jiffies, waiter->timeout))
				adjustment -= RWSEM_FLAG_HANDOFF;
			count_add_return(sem, -adjustment);
			return;
		}
		unsigned long owner = (unsigned long)waiter->task | RWSEM_READER_OWNED |
				      (waiter->last_rowner & RWSEM_RD_NONSPINNABLE) |
				      ((unsigned long)atomic_long_read(&sem->owner) & RWSEM_RD_NONSPINNABLE);
		atomic_long_set(&sem->owner, (long)owner);
	}

	// Take every reader off the queue (writers stay, in place), up to the
	// wake limit.
	LIST_HEAD(wlist);
	long woken = 0;
	list_for_each_entry_safe(waiter, tmp, &sem->wait_list, list) {
		if (waiter->type == RWSEM_WAITING_FOR_WRITE)
			continue;
		woken++;
		list_move_tail(&waiter->list, &wlist);
		if (woken >= MAX_READERS_WAKEUP)
			break;
	}

	adjustment = woken * RWSEM_READER_BIAS - adjustment;
	long oldcount = atomic_long_read(&sem->count);
	if (list_empty(&sem->wait_list))
		adjustment -= RWSEM_FLAG_WAITERS;
	if (woken && (oldcount & RWSEM_FLAG_HANDOFF))
		adjustment -= RWSEM_FLAG_HANDOFF;
	if (adjustment)
		count_add_return(sem, adjustment);

	// The count already includes them: grant and wake.
	list_for_each_entry_safe(waiter, tmp, &wlist, list) {
		struct task_struct *tsk = waiter->task;
		get_task_struct(tsk);
		WRITE_ONCE(waiter->task, nullptr);
		barrier();
		wake_q_add_safe(wake_q, tsk);
	}
}

extern "C" struct rw_semaphore *rwsem_wake(struct rw_semaphore *sem, long)
{
	DEFINE_WAKE_Q(wake_q);
	{
		ovrin::irq_save_guard g;
		if (!list_empty(&sem->wait_list))
			rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	}
	wake_up_q(&wake_q);
	return sem;
}

// The reader's bias (added by the failed trylock) is still in count.
extern "C" struct rw_semaphore *rwsem_down_read_slowpath(struct rw_semaphore *sem, int state)
{
	long adjustment = -RWSEM_READER_BIAS;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);

	waiter.last_rowner = (unsigned long)atomic_long_read(&sem->owner);
	if (!(waiter.last_rowner & RWSEM_READER_OWNED))
		waiter.last_rowner &= RWSEM_RD_NONSPINNABLE;
	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_READ;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;

	local_irq_disable();
	if (list_empty(&sem->wait_list)) {
		// Nobody queued, no writer and no hand-off: the bias we added
		// already holds the lock.
		if (!(atomic_long_read(&sem->count) & (RWSEM_WRITER_LOCKED | RWSEM_FLAG_HANDOFF))) {
			rwsem_set_reader_owned(sem);
			local_irq_enable();
			return sem;
		}
		adjustment += RWSEM_FLAG_WAITERS;
	}
	list_add_tail(&waiter.list, &sem->wait_list);
	long count = count_add_return(sem, adjustment);

	// Free, or read-held with this reader the first waiter: let the head
	// of the queue in now rather than at the next release.
	if (!(count & RWSEM_LOCK_MASK) || (!(count & RWSEM_WRITER_LOCKED) && (adjustment & RWSEM_FLAG_WAITERS)))
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	local_irq_enable();
	wake_up_q(&wake_q);

	for (;;) {
		set_current_state(state);
		if (!READ_ONCE(waiter.task))
			break;
		if (signal_pending_state(state, current)) {
			local_irq_disable();
			if (waiter.task) {
				list_del(&waiter.list);
				if (list_empty(&sem->wait_list))
					count_andnot(sem, RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF);
				local_irq_enable();
				__set_current_state(TASK_RUNNING);
				return (struct rw_semaphore *)ERR_PTR(-EINTR);
			}
			// Granted meanwhile: keep it.
			local_irq_enable();
			break;
		}
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	return sem;
}

extern "C" struct rw_semaphore *rwsem_down_write_slowpath(struct rw_semaphore *sem, int state)
{
	enum writer_wait_state wstate;
	struct rwsem_waiter waiter;
	DEFINE_WAKE_Q(wake_q);
	bool disable_rspin = (unsigned long)atomic_long_read(&sem->owner) & RWSEM_NONSPINNABLE;

	waiter.task = current;
	waiter.type = RWSEM_WAITING_FOR_WRITE;
	waiter.timeout = jiffies + RWSEM_WAIT_TIMEOUT;
	waiter.last_rowner = 0;

	local_irq_disable();
	wstate = list_empty(&sem->wait_list) ? WRITER_FIRST : WRITER_NOT_FIRST;
	list_add_tail(&waiter.list, &sem->wait_list);

	if (wstate == WRITER_NOT_FIRST) {
		long count = atomic_long_read(&sem->count);
		// Unless a writer holds it, the waiters ahead may be able to
		// go now: readers join the readers holding it, anyone may take
		// a free lock.
		if (!(count & RWSEM_WRITER_LOCKED)) {
			rwsem_mark_wake(sem, (count & RWSEM_READER_MASK) ? RWSEM_WAKE_READERS : RWSEM_WAKE_ANY,
					&wake_q);
			if (!wake_q_empty(&wake_q)) {
				local_irq_enable();
				wake_up_q(&wake_q);
				wake_q_init(&wake_q);
				local_irq_disable();
			}
		}
	} else {
		count_or(sem, RWSEM_FLAG_WAITERS);
	}

	set_current_state(state);
	for (;;) {
		if (try_write_lock(sem, wstate))
			break;
		local_irq_enable();

		for (;;) {
			if (signal_pending_state(state, current))
				goto out_nolock;
			schedule();
			set_current_state(state);

			if (wstate == WRITER_HANDOFF)
				break;
			if (wstate == WRITER_NOT_FIRST && first_waiter(sem) == &waiter)
				wstate = WRITER_FIRST;
			if (!(atomic_long_read(&sem->count) & RWSEM_LOCK_MASK))
				break;
			// First and waited long enough (or real-time): ask
			// for the lock to be kept for us.
			if (wstate == WRITER_FIRST && (rt_task(current) || time_after(jiffies, waiter.timeout))) {
				wstate = WRITER_HANDOFF;
				break;
			}
		}
		local_irq_disable();
	}
	__set_current_state(TASK_RUNNING);
	list_del(&waiter.list);
	if (disable_rspin)
		owner_or(sem, RWSEM_RD_NONSPINNABLE);
	local_irq_enable();
	return sem;

out_nolock:
	__set_current_state(TASK_RUNNING);
	local_irq_disable();
	list_del(&waiter.list);
	if (wstate == WRITER_HANDOFF)
		count_add_return(sem, -RWSEM_FLAG_HANDOFF);
	if (list_empty(&sem->wait_list))
		count_andnot(sem, RWSEM_FLAG_WAITERS);
	else
		rwsem_mark_wake(sem, RWSEM_WAKE_ANY, &wake_q);
	local_irq_enable();
	wake_up_q(&wake_q);
	return (struct rw_semaphore *)ERR_PTR(-EINTR);
}

extern "C" void down_read(struct rw_semaphore *sem)
{
	down_read_common(sem, TASK_UNINTERRUPTIBLE);
}

extern "C" int down_read_interruptible(struct rw_semaphore *sem)
{
	return down_read_common(sem, TASK_INTERRUPTIBLE);
}

extern "C" int down_read_killable(struct rw_semaphore *sem)
{
	return down_read_common(sem, TASK_KILLABLE);
}

extern "C" int down_read_trylock(struct rw_semaphore *sem)
{
	ovrin::irq_save_guard g;
	long expected = 0;
	for (;;) {
		long found = atomic_long_cmpxchg(&sem->count, expected, expected + RWSEM_READER_BIAS);
		if (found == expected) {
			rwsem_set_reader_owned(sem);
			return 1;
		}
		if (found & RWSEM_READ_FAILED_MASK)
			return 0;
		expected = found;
	}
}

extern "C" void up_read(struct rw_semaphore *sem)
{
	long tmp = count_add_return(sem, -RWSEM_READER_BIAS);
	// The last reader left and someone waits.
	if (unlikely((tmp & (RWSEM_LOCK_MASK | RWSEM_FLAG_WAITERS)) == RWSEM_FLAG_WAITERS))
		rwsem_wake(sem, tmp);
}

extern "C" void down_write(struct rw_semaphore *sem)
{
	down_write_common(sem, TASK_UNINTERRUPTIBLE);
}

extern "C" int down_write_killable(struct rw_semaphore *sem)
{
	return down_write_common(sem, TASK_KILLABLE);
}

extern "C" int down_write_trylock(struct rw_semaphore *sem)
{
	ovrin::irq_save_guard g;
	if (atomic_long_cmpxchg(&sem->count, 0, RWSEM_WRITER_LOCKED) == 0) {
		rwsem_set_owner(sem);
		return 1;
	}
	return 0;
}

extern "C" void up_write(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->owner, 0);
	long tmp = count_fetch_add(sem, -RWSEM_WRITER_LOCKED);
	if (unlikely(tmp & RWSEM_FLAG_WAITERS))
		rwsem_wake(sem, tmp);
}

// The writer becomes a reader with no moment in which the lock is free;
// readers queued at the head join it.
extern "C" void downgrade_write(struct rw_semaphore *sem)
{
	long tmp = count_fetch_add(sem, -RWSEM_WRITER_LOCKED + RWSEM_READER_BIAS);
	rwsem_set_reader_owned(sem);
	if (!(tmp & RWSEM_FLAG_WAITERS))
		return;

	DEFINE_WAKE_Q(wake_q);
	{
		ovrin::irq_save_guard g;
		if (!list_empty(&sem->wait_list))
			rwsem_mark_wake(sem, RWSEM_WAKE_READ_OWNED, &wake_q);
	}
	wake_up_q(&wake_q);
}

// Exported to modules.
EXPORT_SYMBOL_GPL(down_write);
EXPORT_SYMBOL_GPL(up_write);
EXPORT_SYMBOL_GPL(down_read);
EXPORT_SYMBOL_GPL(up_read);

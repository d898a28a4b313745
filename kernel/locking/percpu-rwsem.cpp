// Per-CPU reader/writer semaphores: the reader and writer slow paths, the
// FIFO of blocked readers and writers, and the writer's wait for the
// reader counters to drain.
//
// `block` is the lock proper: set by the one writer that holds (or is
// taking) the semaphore.  A reader on the slow path counts itself first and
// then checks `block`, backing out when it is set; the writer sets `block`
// first and then waits for the count to reach zero.  Either order of the
// two sides leaves exactly one of them waiting.
#include <ovrin/errno.h>
#include <ovrin/percpu-rwsem.h>

namespace {

bool down_write_trylock(struct percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	return atomic_xchg(&sem->block, 1) == 0;
}

bool readers_active_check(struct percpu_rw_semaphore *sem)
{
	return READ_ONCE(*this_cpu_ptr(sem->read_count)) != 0;
}

} // namespace

extern "C" int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *, struct lock_class_key *)
{
	sem->read_count = alloc_percpu(unsigned int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->writer);
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->block, 0);
	return 0;
}

extern "C" void percpu_free_rwsem(struct percpu_rw_semaphore *sem)
{
	// Also called on a semaphore whose init failed.
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

extern "C" bool __percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	{
		ovrin::irq_save_guard g;
		(*this_cpu_ptr(sem->read_count))++;
	}
	barrier();
	if (likely(!atomic_read(&sem->block)))
		return true;

	{
		ovrin::irq_save_guard g;
		(*this_cpu_ptr(sem->read_count))--;
	}
	// The writer may be counting us: let it count again.
	rcuwait_wake_up(&sem->writer);
	return false;
}

extern "C" bool __percpu_rwsem_trylock(struct percpu_rw_semaphore *sem, bool reader)
{
	return reader ? __percpu_down_read_trylock(sem) : down_write_trylock(sem);
}

// Runs in the waker, under the queue lock: the try is made on behalf of the
// sleeper, which finds the lock already held for it when it wakes.
extern "C" int percpu_rwsem_wake_function(struct wait_queue_entry *wq_entry, unsigned int, int, void *key)
{
	bool reader = wq_entry->flags & WQ_FLAG_CUSTOM;
	struct percpu_rw_semaphore *sem = (struct percpu_rw_semaphore *)key;

	// Failed: stop the walk here, keeping the queue's order.
	if (!__percpu_rwsem_trylock(sem, reader))
		return 1;

	struct task_struct *p = get_task_struct((struct task_struct *)wq_entry->private_);
	list_del_init(&wq_entry->entry);
	WRITE_ONCE(wq_entry->private_, nullptr);
	barrier();
	wake_up_process(p);
	put_task_struct(p);

	// Readers let the walk go on to the next waiter; a writer ends it.
	return !reader;
}

extern "C" void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader)
{
	DEFINE_WAIT_FUNC(wq_entry, percpu_rwsem_wake_function);
	bool wait;

	spin_lock_irq(&sem->waiters.lock);
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		wq_entry.flags |= WQ_FLAG_EXCLUSIVE | (reader ? WQ_FLAG_CUSTOM : 0);
		__add_wait_queue_entry_tail(&sem->waiters, &wq_entry);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!READ_ONCE(wq_entry.private_))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

extern "C" bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only)
{
	if (__percpu_down_read_trylock(sem))
		return true;
	if (try_only)
		return false;
	percpu_rwsem_wait(sem, true);
	return true;
}

extern "C" void percpu_down_write(struct percpu_rw_semaphore *sem)
{
	_cond_resched();

	// Readers take the slow path from here on, where they see block.
	rcu_sync_enter(&sem->rss);

	if (!down_write_trylock(sem))
		percpu_rwsem_wait(sem, false);

	// block is ours; readers that counted themselves before it was set
	// still have to leave.
	rcuwait_wait_event(&sem->writer, !readers_active_check(sem), TASK_UNINTERRUPTIBLE);
}

extern "C" void percpu_up_write(struct percpu_rw_semaphore *sem)
{
	atomic_set(&sem->block, 0);
	barrier();
	// Hands the lock on in FIFO order: readers up to and including the
	// first writer, stopping at the first that cannot have it.
	__wake_up(&sem->waiters, TASK_NORMAL, 1, sem);
	rcu_sync_exit(&sem->rss);
}

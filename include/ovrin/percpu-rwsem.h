// Per-CPU reader/writer semaphores: readers pay one per-CPU increment while
// no writer is around; a writer switches readers to their slow path, shuts
// them out with `block` and waits for the counters to drain.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/percpu.h>
#include <ovrin/rcu_sync.h>
#include <ovrin/rcuwait.h>
#include <ovrin/sched.h>
#include <ovrin/wait.h>

struct lock_class_key;

struct percpu_rw_semaphore {
	struct rcu_sync rss;
	unsigned int *read_count; // per CPU
	struct rcuwait writer;
	wait_queue_head_t waiters;
	atomic_t block;
};

__BEGIN_DECLS
int __percpu_init_rwsem(struct percpu_rw_semaphore *sem, const char *name, struct lock_class_key *key);
void percpu_free_rwsem(struct percpu_rw_semaphore *sem);
bool __percpu_down_read(struct percpu_rw_semaphore *sem, bool try_only);
void percpu_down_write(struct percpu_rw_semaphore *sem);
void percpu_up_write(struct percpu_rw_semaphore *sem);

// The steps the entry points are made of.
bool __percpu_down_read_trylock(struct percpu_rw_semaphore *sem);
bool __percpu_rwsem_trylock(struct percpu_rw_semaphore *sem, bool reader);
void percpu_rwsem_wait(struct percpu_rw_semaphore *sem, bool reader);
int percpu_rwsem_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int wake_flags, void *key);
__END_DECLS

#define percpu_init_rwsem(sem) __percpu_init_rwsem((sem), #sem, nullptr)

// The reader fast paths, carried out at the call sites.
inline void percpu_down_read(struct percpu_rw_semaphore *sem)
{
	_cond_resched();
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		ovrin::irq_save_guard g;
		(*this_cpu_ptr(sem->read_count))++;
	} else {
		__percpu_down_read(sem, false);
	}
}

inline bool percpu_down_read_trylock(struct percpu_rw_semaphore *sem)
{
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		ovrin::irq_save_guard g;
		(*this_cpu_ptr(sem->read_count))++;
		return true;
	}
	return __percpu_down_read(sem, true);
}

inline void percpu_up_read(struct percpu_rw_semaphore *sem)
{
	{
		ovrin::irq_save_guard g;
		(*this_cpu_ptr(sem->read_count))--;
	}
	// A writer may be waiting for the readers to drain.
	if (unlikely(!rcu_sync_is_idle(&sem->rss)))
		rcuwait_wake_up(&sem->writer);
}

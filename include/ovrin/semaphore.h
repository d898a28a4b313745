// Counting semaphores: a number of free units and a FIFO of sleepers; any
// task may release a unit.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct task_struct;

struct semaphore {
	// The interrupt-disabling lock that guards count and wait_list takes
	// no storage on this uniprocessor build: masking IRQs is all it does.
	unsigned int count;
	struct list_head wait_list;
};

// Lives on the sleeper's stack; up is set by the releaser that hands this
// waiter a unit.
struct semaphore_waiter {
	struct list_head list;
	struct task_struct *task;
	bool up;
};

#define __SEMAPHORE_INITIALIZER(name, n)                                    \
	{                                                                   \
		.count = (n), .wait_list = LIST_HEAD_INIT((name).wait_list) \
	}
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

inline void sema_init(struct semaphore *sem, int val)
{
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}

__BEGIN_DECLS
void down(struct semaphore *sem);
int __must_check down_interruptible(struct semaphore *sem);
int __must_check down_killable(struct semaphore *sem);
int __must_check down_trylock(struct semaphore *sem);
int __must_check down_timeout(struct semaphore *sem, long timeout);
void up(struct semaphore *sem);
__END_DECLS

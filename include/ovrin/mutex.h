// Sleeping locks.  On this uniprocessor, non-preemptible kernel a mutex is
// only ever contended by a task that slept while holding it.
#pragma once

#include <ovrin/compiler.h>

struct mutex {
	unsigned int locked;
};

#define __MUTEX_INITIALIZER(name) {0}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void mutex_lock(struct mutex *lock);
// 1 when the lock was taken, 0 when it is held.
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
__END_DECLS

static inline bool mutex_is_locked(struct mutex *lock)
{
	return READ_ONCE(lock->locked) != 0;
}

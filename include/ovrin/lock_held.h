// The locking contract of a function, checked: "my caller holds this lock".
//
// A helper that works under a lock its caller took (the *_locked helpers,
// and the others whose comment names such a lock) says so first with
// lock_held(&lock), or lock_held_for_writing() for an rw semaphore taken
// for writing.  The checks run only where they are switched on: the unit
// test image switches them on before its first case; the delivered Image
// and the benchmark image never do, so there a check is one no-operation
// (the site of a static key), and the lock's state is not even read.  A
// broken contract is a BUG, which fails the test case that ran into it.
//
// Spin locks record whether they are held, mutexes and rw semaphores for
// writing record their owner; a semaphore held for reading records only
// that it is held by someone.
#pragma once

#include <asm/current.h>
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>

// Enabled by the unit-test image's start-up; never in the delivered Image.
DECLARE_STATIC_KEY_FALSE(lock_checks_on);

#ifdef __cplusplus
namespace ovrin {

inline bool lock_is_held(spinlock_t *lock)
{
	return spin_is_locked(lock);
}

// By the caller: a mutex is owned by one task.
inline bool lock_is_held(struct mutex *lock)
{
	return __mutex_owner(lock) == get_current();
}

// By someone: readers are not recorded one by one.
inline bool lock_is_held(struct rw_semaphore *sem)
{
	return rwsem_is_locked(sem);
}

inline bool lock_is_held_for_writing(struct rw_semaphore *sem)
{
	unsigned long owner = (unsigned long)atomic_long_read(&sem->owner);
	return !(owner & RWSEM_READER_OWNED) && (owner & ~RWSEM_OWNER_FLAGS_MASK) == (unsigned long)get_current();
}

} // namespace ovrin

#define lock_held(lock)                                      \
	do {                                                 \
		if (static_branch_unlikely(&lock_checks_on)) \
			BUG_ON(!ovrin::lock_is_held(lock));  \
	} while (0)

#define lock_held_for_writing(sem)                                     \
	do {                                                           \
		if (static_branch_unlikely(&lock_checks_on))           \
			BUG_ON(!ovrin::lock_is_held_for_writing(sem)); \
	} while (0)
#endif

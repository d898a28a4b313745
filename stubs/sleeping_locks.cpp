// Stand-in for the sleeping locks (mutexes, reader/writer semaphores) and
// sleepable RCU until they are built.  There is one context and no
// scheduler, so a lock is never legitimately contended: a request that would
// have to sleep can never be granted and stops at a BUG instead of hanging.
#include <ovrin/bug.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/srcu.h>

extern "C" void mutex_init(struct mutex *lock)
{
	lock->locked = 0;
}

extern "C" void mutex_lock(struct mutex *lock)
{
	BUG_ON(lock->locked);
	lock->locked = 1;
}

extern "C" int mutex_trylock(struct mutex *lock)
{
	if (lock->locked)
		return 0;
	lock->locked = 1;
	return 1;
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	BUG_ON(!lock->locked);
	lock->locked = 0;
}

extern "C" bool mutex_is_locked(struct mutex *lock)
{
	return lock->locked;
}

extern "C" void init_rwsem(struct rw_semaphore *sem)
{
	sem->count = 0;
}

extern "C" void down_read(struct rw_semaphore *sem)
{
	BUG_ON(sem->count < 0);
	sem->count++;
}

extern "C" void up_read(struct rw_semaphore *sem)
{
	BUG_ON(sem->count <= 0);
	sem->count--;
}

extern "C" void down_write(struct rw_semaphore *sem)
{
	BUG_ON(sem->count != 0);
	sem->count = -1;
}

extern "C" void up_write(struct rw_semaphore *sem)
{
	BUG_ON(sem->count != -1);
	sem->count = 0;
}

extern "C" bool rwsem_is_locked(struct rw_semaphore *sem)
{
	return sem->count != 0;
}

extern "C" int init_srcu_struct(struct srcu_struct *ssp)
{
	ssp->readers = 0;
	return 0;
}

extern "C" void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	WARN_ON(ssp->readers);
}

extern "C" int srcu_read_lock(struct srcu_struct *ssp)
{
	ssp->readers++;
	return 0;
}

extern "C" void srcu_read_unlock(struct srcu_struct *ssp, int)
{
	ssp->readers--;
}

// A reader that is still inside would have to run to finish: with one
// context it never can, so waiting for it is a deadlock.
extern "C" void synchronize_srcu(struct srcu_struct *ssp)
{
	BUG_ON(ssp->readers);
}

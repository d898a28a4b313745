// Stand-in for sleeping locks until the locking layer is built: one task,
// so a held mutex can only be waited for by polling through schedule().
#include <ovrin/bug.h>
#include <ovrin/mutex.h>
#include <ovrin/sched.h>

extern "C" void mutex_lock(struct mutex *lock)
{
	while (READ_ONCE(lock->locked))
		schedule();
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
	WARN_ON(!lock->locked);
	lock->locked = 0;
}

// Stand-in for sleeping locks until the scheduler exists: with one task
// there is never a holder to wait for, so a lock only records that it is
// held and reports taking a held lock (a certain deadlock) or releasing a
// free one.
#include <ovrin/bug.h>
#include <ovrin/mutex.h>

extern "C" void mutex_lock(struct mutex *lock)
{
	WARN(lock->locked, "mutex recursion on %px\n", lock);
	lock->locked = 1;
	barrier();
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	barrier();
	WARN(!lock->locked, "unlocking free mutex %px\n", lock);
	lock->locked = 0;
}

// Lock-and-count pairs.  Each operation changes the count with IRQs masked
// and only when its condition holds; the lock itself is empty on this
// build, so "returns with the lock held" means the caller may go on.
#include <ovrin/irqflags.h>
#include <ovrin/lockref.h>

namespace {

// Adds delta when ok(count) holds; returns whether it did.
template <class Pred>
int change_if(struct lockref *l, int delta, Pred ok)
{
	ovrin::irq_save_guard guard;
	if (!ok(l->count))
		return 0;
	l->count += delta;
	return 1;
}

} // namespace

extern "C" void lockref_get(struct lockref *lockref)
{
	change_if(lockref, 1, [](int) { return true; });
}

extern "C" int lockref_get_not_zero(struct lockref *lockref)
{
	return change_if(lockref, 1, [](int c) { return c > 0; });
}

extern "C" int lockref_put_not_zero(struct lockref *lockref)
{
	return change_if(lockref, -1, [](int c) { return c > 1; });
}

extern "C" int lockref_get_or_lock(struct lockref *lockref)
{
	return change_if(lockref, 1, [](int c) { return c > 0; });
}

// There is no lock-free decrement here: always ask for the locked path.
extern "C" int lockref_put_return(struct lockref *)
{
	return -1;
}

extern "C" int lockref_put_or_lock(struct lockref *lockref)
{
	return change_if(lockref, -1, [](int c) { return c > 1; });
}

extern "C" void lockref_mark_dead(struct lockref *lockref)
{
	lockref->count = LOCKREF_DEAD_COUNT;
}

extern "C" int lockref_get_not_dead(struct lockref *lockref)
{
	return change_if(lockref, 1, [](int c) { return c >= 0; });
}

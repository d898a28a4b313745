// The routing-netlink lock and its assertion.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/refcount.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>

namespace {

constinit DEFINE_MUTEX(rtnl_mutex);

} // namespace

extern "C" {

void rtnl_lock(void)
{
	mutex_lock(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_lock);

void rtnl_unlock(void)
{
	mutex_unlock(&rtnl_mutex);
}
EXPORT_SYMBOL(rtnl_unlock);

int rtnl_trylock(void)
{
	return mutex_trylock(&rtnl_mutex);
}

int rtnl_is_locked(void)
{
	return mutex_is_locked(&rtnl_mutex);
}

bool lockdep_rtnl_is_held(void)
{
	return __mutex_owner(&rtnl_mutex) == current;
}

bool refcount_dec_and_rtnl_lock(refcount_t *r)
{
	if (refcount_dec_not_one(r))
		return false;
	rtnl_lock();
	if (!refcount_dec_and_test(r)) {
		rtnl_unlock();
		return false;
	}
	return true;
}

void rtnl_assert_failed(const char *file, int line)
{
	WARN_ONCE(true, "RTNL: assertion failed at %s (%d)\n", file, line);
}

} // extern "C"

// The lock-contract checks: on in this image, they stop a helper called
// without the lock its caller must hold; off (as in the delivered Image)
// they do nothing.
#include "ovtest.h"
#include "../../image/image.h"

#include <ovrin/lock_held.h>

extern "C" const bool unit_lock_checks = true;

namespace {

DEFINE_SPINLOCK(spin);
DEFINE_MUTEX(mtx);
DECLARE_RWSEM(sem);

} // namespace

OVTEST(lock_held, a_helper_without_its_lock_stops)
{
	ASSERT_TRUE(static_key_enabled(&lock_checks_on));
	EXPECT_BUG(lock_held(&spin));
	EXPECT_BUG(lock_held(&mtx));
	EXPECT_BUG(lock_held(&sem));
	EXPECT_BUG(lock_held_for_writing(&sem));
	{
		ovrin::spin_lock_guard g(spin);
		lock_held(&spin);
	}
	mutex_lock(&mtx);
	lock_held(&mtx);
	mutex_unlock(&mtx);
	down_read(&sem);
	lock_held(&sem);
	EXPECT_BUG(lock_held_for_writing(&sem));
	up_read(&sem);
	down_write(&sem);
	lock_held(&sem);
	lock_held_for_writing(&sem);
	up_write(&sem);
}

OVTEST(lock_held, off_the_checks_do_nothing)
{
	static_branch_disable(&lock_checks_on);
	lock_held(&spin);
	lock_held(&mtx);
	lock_held_for_writing(&sem);
	static_branch_enable(&lock_checks_on);
}

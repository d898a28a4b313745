// Per-user records: one record per uid however many ask for it, a look-up
// that never creates one, and the last reference unhashing it.
#include "ovtest.h"

#include <ovrin/cred.h>

OVTEST(user, one_record_per_uid)
{
	const kuid_t uid = {424242};
	EXPECT_TRUE(find_user(uid) == nullptr);
	struct user_struct *a = alloc_uid(uid);
	ASSERT_TRUE(a != nullptr);
	struct user_struct *b = alloc_uid(uid);
	EXPECT_TRUE(a == b);
	EXPECT_EQ(refcount_read(&a->__count), 2U);
	struct user_struct *found = find_user(uid);
	EXPECT_TRUE(found == a);
	EXPECT_EQ(a->uid.val, uid.val);
	EXPECT_EQ(atomic_read(&a->processes), 0);
	free_uid(found);
	free_uid(b);
	EXPECT_TRUE(find_user(uid) == a);
	free_uid(a);
	free_uid(a);
	EXPECT_TRUE(find_user(uid) == nullptr);
	free_uid(nullptr);
}

// Root's record is the static one, found like any other.
OVTEST(user, root_is_static)
{
	struct user_struct *r = alloc_uid(GLOBAL_ROOT_UID);
	EXPECT_TRUE(r == &root_user);
	struct user_struct *f = find_user(GLOBAL_ROOT_UID);
	EXPECT_TRUE(f == &root_user);
	free_uid(f);
	free_uid(r);
	EXPECT_TRUE(init_cred.user == &root_user);
}

// Users whose uids share a bucket keep their own records.
OVTEST(user, colliding_uids)
{
	// ((u >> 7) + u) & 127 is 1 for both.
	const kuid_t x = {1}, y = {128};
	struct user_struct *a = alloc_uid(x);
	struct user_struct *b = alloc_uid(y);
	ASSERT_TRUE(a && b);
	EXPECT_TRUE(a != b);
	free_uid(a);
	EXPECT_TRUE(find_user(x) == nullptr);
	struct user_struct *again = find_user(y);
	EXPECT_TRUE(again == b);
	free_uid(again);
	free_uid(b);
}

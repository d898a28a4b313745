// User counts: a charge goes to every level of the namespace chain or to
// none, a lowered limit refuses new objects but keeps the old ones, and
// records are shared per (namespace, user) and freed with their last
// holder.
#include "ovtest.h"

#include <ovrin/cred.h>
#include <ovrin/ucount.h>

namespace {

// A namespace made by uid 1000 of the initial one, as namespace creation
// charges it there.
struct child_ns {
	struct user_namespace ns = {};
	explicit child_ns(int limit)
	{
		ns.level = 1;
		ns.parent = &init_user_ns;
		ns.owner = {1000};
		for (int &max : ns.ucount_max)
			max = limit;
		ns.ucounts = inc_ucount(&init_user_ns, ns.owner, UCOUNT_USER_NAMESPACES);
	}
	~child_ns()
	{
		if (ns.ucounts)
			dec_ucount(ns.ucounts, UCOUNT_USER_NAMESPACES);
	}
	child_ns(const child_ns &) = delete;
	child_ns &operator=(const child_ns &) = delete;
};

int count(struct ucounts *u, enum ucount_type type)
{
	return atomic_read(&u->ucount[type]);
}

} // namespace

OVTEST(ucount, charged_at_every_level_or_none)
{
	child_ns child(2);
	ASSERT_TRUE(child.ns.ucounts != nullptr);
	struct ucounts *parent = child.ns.ucounts;
	EXPECT_EQ(count(parent, UCOUNT_USER_NAMESPACES), 1);
	const kuid_t user = {2000};
	struct ucounts *a = inc_ucount(&child.ns, user, UCOUNT_UTS_NAMESPACES);
	struct ucounts *b = inc_ucount(&child.ns, user, UCOUNT_UTS_NAMESPACES);
	ASSERT_TRUE(a && a == b);
	EXPECT_EQ(a->count, 2);
	EXPECT_EQ(count(a, UCOUNT_UTS_NAMESPACES), 2);
	EXPECT_EQ(count(parent, UCOUNT_UTS_NAMESPACES), 2);
	// The child's limit of 2 is reached: nothing more is charged anywhere.
	EXPECT_TRUE(inc_ucount(&child.ns, user, UCOUNT_UTS_NAMESPACES) == nullptr);
	EXPECT_EQ(count(a, UCOUNT_UTS_NAMESPACES), 2);
	EXPECT_EQ(count(parent, UCOUNT_UTS_NAMESPACES), 2);
	EXPECT_EQ(a->count, 2);
	// A limit of 0 above refuses too, and the level below is given back.
	int saved = init_user_ns.ucount_max[UCOUNT_IPC_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_IPC_NAMESPACES] = 0;
	EXPECT_TRUE(inc_ucount(&child.ns, user, UCOUNT_IPC_NAMESPACES) == nullptr);
	EXPECT_EQ(count(a, UCOUNT_IPC_NAMESPACES), 0);
	EXPECT_EQ(count(parent, UCOUNT_IPC_NAMESPACES), 0);
	init_user_ns.ucount_max[UCOUNT_IPC_NAMESPACES] = saved;
	// Lowering a limit below the count keeps what exists; giving back
	// still works.
	child.ns.ucount_max[UCOUNT_UTS_NAMESPACES] = 1;
	EXPECT_TRUE(inc_ucount(&child.ns, user, UCOUNT_UTS_NAMESPACES) == nullptr);
	dec_ucount(b, UCOUNT_UTS_NAMESPACES);
	EXPECT_EQ(count(a, UCOUNT_UTS_NAMESPACES), 1);
	EXPECT_EQ(count(parent, UCOUNT_UTS_NAMESPACES), 1);
	dec_ucount(a, UCOUNT_UTS_NAMESPACES);
	EXPECT_EQ(count(parent, UCOUNT_UTS_NAMESPACES), 0);
}

// Each (namespace, user) pair has its own record.
OVTEST(ucount, records_per_namespace_and_user)
{
	child_ns child(10);
	ASSERT_TRUE(child.ns.ucounts != nullptr);
	struct ucounts *x = inc_ucount(&child.ns, {1}, UCOUNT_MNT_NAMESPACES);
	struct ucounts *y = inc_ucount(&child.ns, {2}, UCOUNT_MNT_NAMESPACES);
	struct ucounts *z = inc_ucount(&init_user_ns, {1}, UCOUNT_MNT_NAMESPACES);
	ASSERT_TRUE(x && y && z);
	EXPECT_TRUE(x != y && x != z && y != z);
	EXPECT_EQ(count(child.ns.ucounts, UCOUNT_MNT_NAMESPACES), 2);
	dec_ucount(x, UCOUNT_MNT_NAMESPACES);
	dec_ucount(y, UCOUNT_MNT_NAMESPACES);
	dec_ucount(z, UCOUNT_MNT_NAMESPACES);
	EXPECT_EQ(count(child.ns.ucounts, UCOUNT_MNT_NAMESPACES), 0);
}

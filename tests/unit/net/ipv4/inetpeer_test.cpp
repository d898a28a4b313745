// The inet peer cache on a base of the case's own: look-ups, the token
// bucket, collection on an insertion's path, and records outliving their
// tree while someone holds them.
#include "ovtest.h"

#include "../../kernel/deferred.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/byteorder.h>
#include <ovrin/inetpeer.h>
#include <ovrin/jiffies.h>

namespace {

struct base_fixture {
	struct inet_peer_base base;
	base_fixture() { inet_peer_base_init(&base); }
	~base_fixture()
	{
		inetpeer_invalidate_tree(&base);
		rcu_test::grace_period();
	}
	struct inet_peer *get(u32 host, int create = 1)
	{
		return inet_getpeer_v4(&base, htonl(0x0a000000 | host), 0, create);
	}
	// A record in the tree that nobody else holds.
	void add(u32 host)
	{
		struct inet_peer *p = get(host);
		if (p)
			inet_putpeer(p);
	}
};

// Overrides a setting for the scope.
struct scoped_int {
	int &v, old;
	scoped_int(int &var, int val) : v(var), old(var) { v = val; }
	~scoped_int() { v = old; }
};

} // namespace

OVTEST(inetpeer, lookups_find_or_make_one_record_per_key)
{
	base_fixture f;
	EXPECT_TRUE(f.get(1, 0) == nullptr);
	EXPECT_EQ(f.base.total, 0);
	struct inet_peer *a = f.get(1);
	ASSERT_TRUE(a != nullptr);
	EXPECT_EQ(refcount_read(&a->refcnt), 2U);
	EXPECT_EQ(a->metrics[0], INETPEER_METRICS_NEW);
	// Same address, another L3 domain: another record.
	struct inet_peer *other = inet_getpeer_v4(&f.base, htonl(0x0a000001), 7, 1);
	ASSERT_TRUE(other != nullptr);
	EXPECT_TRUE(other != a);
	EXPECT_TRUE(f.get(1, 0) == a);
	EXPECT_EQ(f.base.total, 2);
	inet_putpeer(a);
	inet_putpeer(a);
	inet_putpeer(other);
}

// A fresh record gives a burst of six, then one per timeout.
OVTEST(inetpeer, token_bucket_bursts_six_then_one_per_timeout)
{
	base_fixture f;
	struct inet_peer *p = f.get(1);
	ASSERT_TRUE(p != nullptr);
	int allowed = 0;
	for (int i = 0; i < 10; i++)
		allowed += inet_peer_xrlim_allow(p, 250);
	EXPECT_EQ(allowed, 6);
	time_test::pass_jiffies(249);
	EXPECT_FALSE(inet_peer_xrlim_allow(p, 250));
	time_test::pass_jiffies(1);
	EXPECT_TRUE(inet_peer_xrlim_allow(p, 250));
	EXPECT_FALSE(inet_peer_xrlim_allow(p, 250));
	EXPECT_TRUE(inet_peer_xrlim_allow(nullptr, 250));
	inet_putpeer(p);
}

// Full: an insertion frees the records on its path held by the tree
// alone, young or not; a held one stays.  Below the threshold young
// records stay, old enough ones go.
OVTEST(inetpeer, collection_on_the_insertion_path)
{
	{
		base_fixture f;
		f.add(4);
		struct inet_peer *held = f.get(2);
		f.add(6);
		ASSERT_EQ(f.base.total, 3);
		scoped_int threshold(inet_peer_threshold, 3);
		struct inet_peer *n = f.get(5); // passes 4, then 6 or 2
		ASSERT_TRUE(n != nullptr);
		EXPECT_TRUE(f.get(2, 0) == held);
		inet_putpeer(held);
		EXPECT_TRUE(f.get(4, 0) == nullptr);
		EXPECT_EQ(f.base.total, 2);
		inet_putpeer(n);
		inet_putpeer(held);
	}
	{
		base_fixture f;
		f.add(4);
		struct inet_peer *n = f.get(5);
		inet_putpeer(n);
		struct inet_peer *young = f.get(4, 0); // kept
		ASSERT_TRUE(young != nullptr);
		inet_putpeer(young);
		time_test::pass_jiffies(unsigned(inet_peer_maxttl));
		n = f.get(3);
		EXPECT_TRUE(f.get(4, 0) == nullptr);
		EXPECT_EQ(f.base.total, 2);
		inet_putpeer(n);
	}
}

// Invalidation empties the tree; a record held elsewhere lives on until
// its holder lets go.
OVTEST(inetpeer, invalidation_leaves_held_records_to_their_holders)
{
	base_fixture f;
	struct inet_peer *held = f.get(1);
	f.add(2);
	inetpeer_invalidate_tree(&f.base);
	EXPECT_EQ(f.base.total, 0);
	EXPECT_TRUE(f.get(1, 0) == nullptr);
	EXPECT_EQ(refcount_read(&held->refcnt), 1U);
	atomic_inc(&held->rid);
	EXPECT_EQ(atomic_read(&held->rid), 1);
	inet_putpeer(held);
}

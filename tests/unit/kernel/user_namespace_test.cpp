// User namespaces: id lookups through small (inline) and large (sorted)
// maps in both directions, the ancestry walk, creation's limits and the
// credentials it leaves, and the owner's count of namespaces.
#include "ovtest.h"
#include "../security/cred_fixture.h"
#include "deferred.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/ucount.h>
#include <ovrin/user_namespace.h>

#include "../../../kernel/user_namespace_internal.h"

namespace {

int by_first(const void *a, const void *b)
{
	u32 x = static_cast<const uid_gid_extent *>(a)->first, y = static_cast<const uid_gid_extent *>(b)->first;
	return x < y ? -1 : x > y;
}

int by_lower(const void *a, const void *b)
{
	u32 x = static_cast<const uid_gid_extent *>(a)->lower_first;
	u32 y = static_cast<const uid_gid_extent *>(b)->lower_first;
	return x < y ? -1 : x > y;
}

// A map of n ranges of 5 ids, 10 apart inside and running downwards
// outside, as map writes leave one of more than five.
struct big_map {
	uid_gid_map map = {};
	explicit big_map(u32 n)
	{
		auto *fwd = static_cast<uid_gid_extent *>(kmalloc_array(n, sizeof(uid_gid_extent), GFP_KERNEL));
		auto *rev = static_cast<uid_gid_extent *>(kmalloc_array(n, sizeof(uid_gid_extent), GFP_KERNEL));
		for (u32 i = 0; i < n; i++)
			fwd[i] = rev[i] = {i * 10, 100000 - i * 10, 5};
		sort(fwd, n, sizeof *fwd, by_first, nullptr);
		sort(rev, n, sizeof *rev, by_lower, nullptr);
		map.forward = fwd;
		map.reverse = rev;
		map.nr_extents = n;
	}
	~big_map()
	{
		kfree(map.forward);
		kfree(map.reverse);
	}
};

} // namespace

OVTEST(userns_map, small_maps_take_the_first_range_holding_all_ids)
{
	uid_gid_map map = {};
	map.extent[0] = {0, 1000, 10};
	map.extent[1] = {10, 5000, 1};
	map.extent[2] = {100, 0, 1};
	map.nr_extents = 3;
	static const struct {
		u32 id, count, down;
	} cases[] = {
		{0, 1, 1000},  {9, 1, 1009},	 {5, 5, 1005}, {5, 6, u32(-1)},
		{10, 1, 5000}, {11, 1, u32(-1)}, {100, 1, 0},  {u32(-1), 1, u32(-1)},
	};
	for (const auto &c : cases)
		EXPECT_EQ(map_id_range_down(&map, c.id, c.count), c.down);
	EXPECT_EQ(map_id_up(&map, 1009), 9U);
	EXPECT_EQ(map_id_up(&map, 0), 100U);
	EXPECT_EQ(map_id_up(&map, 1010), u32(-1));
	EXPECT_EQ(map_id_up(&init_user_ns.uid_map, 0xfffffffeU), 0xfffffffeU);
	EXPECT_EQ(map_id_up(&init_user_ns.uid_map, 0xffffffffU), u32(-1));
}

OVTEST(userns_map, large_maps_are_searched_both_ways)
{
	static const u32 sizes[] = {6, 7, 340};
	for (u32 n : sizes) {
		big_map m(n);
		u32 bad = 0;
		for (u32 i = 0; i < n; i++) {
			u32 lower = 100000 - i * 10;
			bad += map_id_range_down(&m.map, i * 10 + 4, 1) != lower + 4;
			bad += map_id_range_down(&m.map, i * 10, 5) != lower;
			bad += map_id_range_down(&m.map, i * 10 + 5, 1) != u32(-1);
			bad += map_id_range_down(&m.map, i * 10 + 3, 3) != u32(-1);
			bad += map_id_up(&m.map, lower + 2) != i * 10 + 2;
			bad += map_id_up(&m.map, lower + 7) != u32(-1);
		}
		EXPECT_EQ(bad, 0U);
	}
}

OVTEST(userns, ancestry_and_the_munged_ids)
{
	user_namespace child = {}, grandchild = {}, other = {};
	child.parent = &init_user_ns;
	child.level = 1;
	grandchild.parent = &child;
	grandchild.level = 2;
	other.parent = &init_user_ns;
	other.level = 1;
	EXPECT_TRUE(in_userns(&init_user_ns, &grandchild));
	EXPECT_TRUE(in_userns(&child, &grandchild));
	EXPECT_TRUE(in_userns(&child, &child));
	EXPECT_FALSE(in_userns(&other, &grandchild));
	EXPECT_FALSE(in_userns(&grandchild, &child));
	EXPECT_TRUE(current_in_userns(&init_user_ns));
	EXPECT_FALSE(current_in_userns(&child));
	// Nothing is mapped in a namespace whose maps were never written.
	EXPECT_EQ(from_kuid_munged(&child, kuid_t{0}), 65534U);
	EXPECT_EQ(from_kgid_munged(&child, kgid_t{0}), 65534U);
	EXPECT_EQ(from_kprojid_munged(&child, kprojid_t{0}), 65534U);
	EXPECT_FALSE(kuid_has_mapping(&child, kuid_t{0}));
	EXPECT_TRUE(kuid_has_mapping(&init_user_ns, kuid_t{0}));
	EXPECT_EQ(make_kuid(&child, 0).val, 0xffffffffU);
}

OVTEST(userns, creation_limits_and_the_credentials_it_leaves)
{
	// The deepest level a namespace can have is 33.
	user_namespace deep = init_user_ns;
	deep.level = 33;
	struct cred *c = prepare_creds();
	ASSERT_TRUE(c != nullptr);
	struct user_namespace *saved = c->user_ns;
	c->user_ns = &deep;
	EXPECT_EQ(create_user_ns(c), -ENOSPC);
	// An owner without a mapping in the parent.
	user_namespace unmapped = init_user_ns;
	unmapped.uid_map.nr_extents = 0;
	c->user_ns = &unmapped;
	EXPECT_EQ(create_user_ns(c), -EPERM);

	// A namespace below one that denied setgroups denies it too.
	c->user_ns = saved;
	unsigned long flags = init_user_ns.flags;
	init_user_ns.flags = 0;
	c->securebits = 0x2f;
	c->cap_inheritable = c->cap_ambient = kernel_cap_t{1};
	c->cap_effective = kernel_cap_t{0};
	ASSERT_EQ(create_user_ns(c), 0);
	init_user_ns.flags = flags;
	struct user_namespace *ns = c->user_ns;
	EXPECT_TRUE(ns->parent == &init_user_ns);
	EXPECT_EQ(ns->level, 1);
	EXPECT_EQ(ns->flags & USERNS_SETGROUPS_ALLOWED, 0UL);
	EXPECT_FALSE(ns->parent_could_setfcap);
	EXPECT_EQ(ns->uid_map.nr_extents, 0U);
	EXPECT_EQ(c->securebits, 0U);
	EXPECT_EQ(c->cap_inheritable.val, 0ULL);
	EXPECT_EQ(c->cap_ambient.val, 0ULL);
	EXPECT_EQ(c->cap_effective.val, CAP_FULL_SET.val);
	EXPECT_EQ(c->cap_bset.val, CAP_FULL_SET.val);
	EXPECT_EQ(atomic_read(&ns->count), 1);
	EXPECT_FALSE(userns_may_setgroups(ns));
	put_cred(c);
}

// A new namespace counts against its owner in the parent: refused at the
// limit, counted while it lives, given back when it is freed.
OVTEST(userns, creation_is_charged_to_the_owner)
{
	kuid_t owner = current_euid();
	// A record of the owner's to read the count through.
	struct ucounts *probe = inc_ucount(&init_user_ns, owner, UCOUNT_TIME_NAMESPACES);
	ASSERT_TRUE(probe != nullptr);
	int before = atomic_read(&probe->ucount[UCOUNT_USER_NAMESPACES]);

	struct cred *c = prepare_creds();
	ASSERT_TRUE(c != nullptr);
	int saved = init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES];
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = before;
	EXPECT_EQ(create_user_ns(c), -ENOSPC);
	EXPECT_TRUE(c->user_ns == &init_user_ns);
	init_user_ns.ucount_max[UCOUNT_USER_NAMESPACES] = saved;
	EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_USER_NAMESPACES]), before);

	ASSERT_EQ(create_user_ns(c), 0);
	EXPECT_TRUE(c->user_ns->ucounts == probe);
	EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_USER_NAMESPACES]), before + 1);
	put_cred(c);
	rcu_test::grace_period(); // the credentials go, and the namespace with them
	rcu_test::run_workers();
	EXPECT_EQ(atomic_read(&probe->ucount[UCOUNT_USER_NAMESPACES]), before);
	dec_ucount(probe, UCOUNT_TIME_NAMESPACES);
}

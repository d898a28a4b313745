// Supplementary groups: the limits and errors of setgroups (each leaving
// the groups as they were), the sorted list with its duplicates as
// getgroups returns it, the binary search behind in_group_p, and the
// 16-bit forms.
#include "ovtest.h"
#include "../security/cred_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>

using qfxtest::as_cred;

namespace {

void privileged(struct cred *c)
{
	qfxtest::user1000(c);
	c->cap_permitted = c->cap_effective = CAP_FULL_SET;
}

// The caller starts with the groups {7, 8}.
void with_two_groups(struct cred *c)
{
	privileged(c);
	struct group_info *gi = groups_alloc(2);
	gi->gid[0] = {7};
	gi->gid[1] = {8};
	set_groups(c, gi);
	put_group_info(gi);
}

// Whether the caller's list is exactly {a, b}.
bool groups_are(u32 a, u32 b)
{
	const struct group_info *gi = current_cred()->group_info;
	return gi->ngroups == 2 && gi->gid[0].val == a && gi->gid[1].val == b;
}

} // namespace

OVTEST(groups, setgroups_errors_change_nothing)
{
	u32 *big = static_cast<u32 *>(kmalloc((NGROUPS_MAX + 1) * sizeof(u32), GFP_KERNEL));
	ASSERT_TRUE(big != nullptr);
	for (u32 i = 0; i <= NGROUPS_MAX; i++)
		big[i] = i;
	u32 with_bad[] = {1, 0xffffffffU, 2};
	static const struct {
		const char *name;
		bool priv;
		int size;
		int data; // 0 big, 1 with_bad, 2 faulting
		long ret;
	} cases[] = {
		{"unprivileged", false, 1, 0, -EPERM},
		{"unprivileged with a bad size", false, -1, 0, -EPERM},
		{"negative size", true, -1, 0, -EINVAL},
		{"one above the limit", true, NGROUPS_MAX + 1, 0, -EINVAL},
		{"an id without mapping", true, 3, 1, -EINVAL},
		{"a faulting list", true, 2, 2, -EFAULT},
		{"exactly the limit", true, NGROUPS_MAX, 0, 0},
	};
	for (const auto &k : cases) {
		as_cred who([&](struct cred *c) {
			with_two_groups(c);
			if (!k.priv)
				c->cap_permitted = c->cap_effective = {0};
		});
		user_ptr<const u32> list = k.data == 0	 ? ovtest_user<const u32>(big)
					   : k.data == 1 ? ovtest_user<const u32>(with_bad)
							 : user_ptr<const u32>(USER_DS);
		mm_segment_t fs = get_fs();
		set_fs(USER_DS);
		long ret = sys_setgroups(k.size, list);
		set_fs(fs);
		if (ret != k.ret)
			ovtest_fail(t, __FILE__, __LINE__, k.name, "wrong result");
		EXPECT_EQ(ret, k.ret);
		if (k.ret) {
			EXPECT_TRUE(groups_are(7, 8));
		} else {
			EXPECT_EQ(sys_getgroups(0, user_ptr<gid_t>()), NGROUPS_MAX);
			EXPECT_TRUE(in_group_p({NGROUPS_MAX - 1}));
			EXPECT_FALSE(in_group_p({NGROUPS_MAX}));
		}
	}
	kfree(big);
}

OVTEST(groups, list_comes_back_sorted_with_duplicates)
{
	as_cred who(privileged);
	gid_t in[] = {30, 0xfffffff0U, 10, 30, 2};
	ASSERT_EQ(sys_setgroups(5, ovtest_user<const gid_t>(in)), 0);
	gid_t out[6] = {};
	EXPECT_EQ(sys_getgroups(0, user_ptr<gid_t>()), 5);
	EXPECT_EQ(sys_getgroups(4, ovtest_user(out)), -EINVAL);
	EXPECT_EQ(sys_getgroups(-1, ovtest_user(out)), -EINVAL);
	EXPECT_EQ(out[0], 0U);
	EXPECT_EQ(sys_getgroups(6, ovtest_user(out)), 5);
	const gid_t want[] = {2, 10, 30, 30, 0xfffffff0U, 0};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(out[i], want[i]);
	// The 16-bit view: an id that does not fit shows as the overflow gid.
	u16 out16[5] = {};
	EXPECT_EQ(sys_getgroups16(5, ovtest_user(out16)), 5);
	EXPECT_EQ(out16[3], 30);
	EXPECT_EQ(out16[4], 65534);
	// A copy of the credentials shares the list.
	struct cred *copy = prepare_creds();
	EXPECT_TRUE(copy->group_info == current_cred()->group_info);
	abort_creds(copy);
	// An empty list replaces it.
	EXPECT_EQ(sys_setgroups(0, user_ptr<const gid_t>()), 0);
	EXPECT_EQ(sys_getgroups(0, user_ptr<gid_t>()), 0);
}

OVTEST(groups, sixteen_bit_setgroups)
{
	as_cred who(with_two_groups);
	u16 bad[] = {5, 0xffff};
	EXPECT_EQ(sys_setgroups16(2, ovtest_user<const u16>(bad)), -EINVAL);
	EXPECT_TRUE(groups_are(7, 8));
	u16 good[] = {9, 3};
	EXPECT_EQ(sys_setgroups16(2, ovtest_user<const u16>(good)), 0);
	EXPECT_TRUE(groups_are(3, 9));
}

// Membership: the file-system gid counts with an empty list, the
// effective gid only for in_egroup_p, and the search finds every member
// of lists of odd and even lengths and nothing between them.
OVTEST(groups, membership)
{
	as_cred who([](struct cred *c) {
		privileged(c);
		c->egid = {50};
		c->fsgid = {60};
	});
	EXPECT_TRUE(in_group_p({60}));
	EXPECT_FALSE(in_group_p({50}));
	EXPECT_TRUE(in_egroup_p({50}));
	EXPECT_FALSE(in_egroup_p({60}));
	EXPECT_EQ(groups_search(nullptr, {60}), 0);
	for (int n = 0; n <= 9; n++) {
		struct group_info *gi = groups_alloc(n);
		ASSERT_TRUE(gi != nullptr);
		for (int i = 0; i < n; i++)
			gi->gid[i] = {u32(2 * (n - i))}; // descending: the sort must reorder
		groups_sort(gi);
		for (u32 g = 0; g <= u32(2 * n + 1); g++)
			EXPECT_EQ(groups_search(gi, {g}), int(g && g % 2 == 0));
		EXPECT_EQ(groups_search(gi, {0x80000002U}), 0);
		put_group_info(gi);
	}
}

// The control-group core: css sets shared by equal memberships, the
// decimal parser of the controllers' files, and a directory whose file
// creation fails leaving nothing behind.
#include "ovtest.h"

#include "../../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/errno.h>
#include <ovrin/kernfs.h>

namespace {

// mkdir and rmdir as the file system calls them: under an active
// reference on the node.
int make_group(const char *name)
{
	struct kernfs_node *root = cgrp_dfl_root.cgrp.kn;
	if (!kernfs_get_active(root))
		return -ENODEV;
	int ret = cgroup_mkdir(root, name, 0755);
	kernfs_put_active(root);
	return ret;
}

struct cgroup *find_group(const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(cgrp_dfl_root.cgrp.kn, name);
	if (!kn)
		return nullptr;
	auto *cgrp = static_cast<struct cgroup *>(kn->priv);
	kernfs_put(kn);
	return cgrp;
}

int remove_group(const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(cgrp_dfl_root.cgrp.kn, name);
	if (!kn)
		return -ENOENT;
	int ret = -ENODEV;
	if (kernfs_get_active(kn)) {
		ret = cgroup_rmdir(kn);
		kernfs_put_active(kn);
	}
	kernfs_put(kn);
	return ret;
}

int add_calls;
int (*real_add_file)(struct cgroup *, struct cftype *);

int fail_third_file(struct cgroup *cgrp, struct cftype *cft)
{
	if (++add_calls == 3)
		return -ENOSPC;
	return real_add_file(cgrp, cft);
}

} // namespace

OVTEST(cgroup, tasks_of_one_set_moving_to_one_group_share_a_new_set)
{
	ASSERT_EQ(make_group("share"), 0);
	struct cgroup *cgrp = find_group("share");
	ASSERT_TRUE(cgrp != nullptr);
	int before = css_set_count;
	struct css_set *a, *b;
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		a = find_css_set(&init_css_set, cgrp);
		b = find_css_set(&init_css_set, cgrp);
	}
	ASSERT_TRUE(a != nullptr);
	EXPECT_TRUE(a == b);
	EXPECT_EQ(css_set_count, before + 1);
	EXPECT_TRUE(a->dfl_cgrp == cgrp);
	// A domain cgroup's set is its own domain set.
	EXPECT_TRUE(a->dom_cset == a);
	// Moving back to the root finds the initial set again.
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		struct css_set *home = find_css_set(a, &cgrp_dfl_root.cgrp);
		EXPECT_TRUE(home == &init_css_set);
		put_css_set(home);
	}
	put_css_set(a);
	put_css_set(b);
	EXPECT_EQ(css_set_count, before);
	EXPECT_EQ(remove_group("share"), 0);
}

OVTEST(cgroup, a_failing_third_file_removes_the_first_two_and_the_directory)
{
	int descendants = cgrp_dfl_root.cgrp.nr_descendants;
	real_add_file = cgroup_add_file_hook;
	cgroup_add_file_hook = fail_third_file;
	add_calls = 0;
	int ret = make_group("broken");
	cgroup_add_file_hook = real_add_file;
	EXPECT_EQ(ret, -ENOSPC);
	EXPECT_TRUE(find_group("broken") == nullptr);
	EXPECT_EQ(cgrp_dfl_root.cgrp.nr_descendants, descendants);
	// The name is free again.
	EXPECT_EQ(make_group("broken"), 0);
	EXPECT_EQ(remove_group("broken"), 0);
}

OVTEST(cgroup, parse_float_scales_to_the_requested_decimals)
{
	static const struct {
		const char *input;
		unsigned int shift;
		int ret;
		s64 v;
	} cases[] = {
		{"1.5", 2, 0, 150},	  {"1.005", 2, 0, 101}, {"1.004", 2, 0, 100}, {"-1", 2, 0, -100},
		{"42", 0, 0, 42},	  {"0.25", 4, 0, 2500}, {"7.", 1, 0, 70},     {"abc", 2, -EINVAL, 0},
		{"1.-5", 2, -EINVAL, 0}, {"", 2, -EINVAL, 0},
	};
	for (const auto &c : cases) {
		s64 v = 0;
		int ret = cgroup_parse_float(c.input, c.shift, &v);
		EXPECT_EQ(ret, c.ret);
		if (!c.ret)
			EXPECT_EQ(v, c.v);
	}
}

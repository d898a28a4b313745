// The device control group on a legacy hierarchy of its own: the line
// grammar's refusals, denials and allowances as a group and its parent
// see them, the listing, and a change reaching the descendants.
#include "../kernel/deferred.h"
#include "ovtest.h"

#include "../../../kernel/cgroup/cgroup-internal.h"
#include "security/device_cgroup_internal.h"

#include <ovrin/bug.h>
#include <ovrin/device_cgroup.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/kernfs.h>
#include <ovrin/rwsem.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

void settle()
{
	for (int i = 0; i < 3; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
		flush_workqueue(cgroup_destroy_wq);
		flush_workqueue(system_wq);
	}
}

// A legacy hierarchy with the devices controller and the groups a case
// makes in it, removed (children first) and unmounted at the end.
struct devices_hierarchy {
	struct fs_context *fc = nullptr;
	struct cgroup *root = nullptr;
	struct cgroup *made[4] = {};
	int nr = 0;

	int mount()
	{
		if (!cgroup_fs_type.init_fs_context) {
			cgroup1_init();
			cgroup1_wq_init();
		}
		fc = fs_context_for_mount(&cgroup_fs_type, 0);
		if (IS_ERR(fc)) {
			int ret = int(PTR_ERR(fc));
			fc = nullptr;
			return ret;
		}
		int ret = vfs_parse_fs_string(fc, "name", "ovdev", 5);
		if (!ret)
			ret = vfs_parse_fs_string(fc, "devices", nullptr, 0);
		if (!ret)
			ret = vfs_get_tree(fc);
		if (ret)
			return ret;
		up_write(&fc->root->d_sb->s_umount);
		root = static_cast<struct cgroup *>(kernfs_root_from_sb(fc->root->d_sb)->kn->priv);
		return 0;
	}

	struct cgroup *mkdir(struct cgroup *parent, const char *name)
	{
		if (!kernfs_get_active(parent->kn))
			return nullptr;
		int ret = cgroup_mkdir(parent->kn, name, 0755);
		kernfs_put_active(parent->kn);
		if (ret)
			return nullptr;
		struct kernfs_node *kn = kernfs_find_and_get(parent->kn, name);
		if (!kn)
			return nullptr;
		auto *cgrp = static_cast<struct cgroup *>(kn->priv);
		kernfs_put(kn);
		made[nr++] = cgrp;
		return cgrp;
	}

	~devices_hierarchy()
	{
		while (nr > 0) {
			struct kernfs_node *kn = made[--nr]->kn;
			if (kernfs_get_active(kn)) {
				cgroup_rmdir(kn);
				kernfs_put_active(kn);
			}
		}
		settle();
		if (fc)
			put_fs_context(fc);
		settle();
	}
};

// What a controller file keeps open: off the runner's stack, as a case
// holds a dozen of them and the cgroup core's calls under it need the room.
struct open_dev_file {
	struct kernfs_open_file of;
	struct seq_file sf;
	char buf[256];
};

// A controller file of a group, opened as the core would.
struct dev_file {
	struct open_dev_file *f;
	const struct cftype *cft = nullptr;

	dev_file(struct cgroup *cgrp, const char *name)
	    : f(static_cast<struct open_dev_file *>(kzalloc(sizeof(*f), GFP_KERNEL)))
	{
		BUG_ON(!f);
		f->of.kn = kernfs_find_and_get(cgrp->kn, name);
		if (f->of.kn) {
			cft = static_cast<const struct cftype *>(f->of.kn->priv);
			kernfs_put(f->of.kn);
		}
		f->sf.private_ = &f->of;
	}
	~dev_file() { kfree(f); }
	dev_file(const dev_file &) = delete;
	dev_file &operator=(const dev_file &) = delete;
	ssize_t write(const char *text)
	{
		char line[64];
		strscpy(line, text, sizeof line);
		return cft->write(&f->of, line, strlen(line), 0);
	}
	const char *read()
	{
		f->sf.buf = f->buf;
		f->sf.size = sizeof f->buf - 1;
		f->sf.count = 0;
		cft->seq_show(&f->sf, nullptr);
		f->buf[f->sf.count < sizeof f->buf ? f->sf.count : sizeof f->buf - 1] = '\0';
		return f->buf;
	}
};

// One group's three files and its verdicts.
struct group {
	struct cgroup *cgrp;
	dev_file allow, deny, list;
	explicit group(struct cgroup *c)
	    : cgrp(c), allow(c, "devices.allow"), deny(c, "devices.deny"), list(c, "devices.list")
	{
	}
	int check(short type, u32 major, u32 minor, unsigned access)
	{
		return devcgroup_css_check_permission(cgroup_css(cgrp, &devices_cgrp_subsys), type, major, minor,
						      access);
	}
};

constexpr unsigned R = DEVCG_ACC_READ, W = DEVCG_ACC_WRITE, M = DEVCG_ACC_MKNOD;
constexpr short C = DEVCG_DEV_CHAR, B = DEVCG_DEV_BLOCK;

} // namespace

OVTEST(devcgroup, malformed_lines_are_refused_and_change_nothing)
{
	devices_hierarchy h;
	ASSERT_EQ(h.mount(), 0);
	struct cgroup *a = h.mkdir(h.root, "a");
	ASSERT_TRUE(a);
	group g(a);
	ASSERT_TRUE(g.allow.cft && g.deny.cft && g.list.cft);
	ASSERT_EQ(g.deny.write("a"), 1);
	ASSERT_EQ(g.allow.write("c 1:3 r\n"), 8);
	static const struct {
		const char *line;
		ssize_t deny, allow;
	} cases[] = {
		{"c 1:3 rx", -EINVAL, -EINVAL},
		{"c 1:3", -EINVAL, -EINVAL},
		{"c 1:3   \n", -EINVAL, -EINVAL}, // stripped first: no blank after the minor
		{"c 123456789012:3 r", -EINVAL, -EINVAL},
		{"c 000000000001:3 r", -EINVAL, -EINVAL}, // twelve digits, small value
		{"c 4294967296:3 r", -EINVAL, -EINVAL},
		{"c 1:99999999999 r", -EINVAL, -EINVAL},
		{"x 1:3 r", -EINVAL, -EINVAL},
		{"c1:3 r", -EINVAL, -EINVAL},
		{"c 1-3 r", -EINVAL, -EINVAL},
		{"c :3 r", -EINVAL, -EINVAL},
		{"c 1:3 z", -EINVAL, -EINVAL},
		{"", -EINVAL, -EINVAL},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(g.deny.write(c.line), c.deny);
		EXPECT_EQ(g.allow.write(c.line), c.allow);
	}
	EXPECT_STREQ(g.list.read(), "c 1:3 r\n");
	// Surrounding blanks go, and the largest 32-bit number is a number.
	EXPECT_EQ(g.deny.write("  c 1:3 r \n"), 11);
	EXPECT_STREQ(g.list.read(), "");
	EXPECT_EQ(g.allow.write("b 4294967294:* mw"), 17);
	EXPECT_STREQ(g.list.read(), "b 4294967294:* wm\n");
}

OVTEST(devcgroup, a_denial_under_an_allowing_root_keeps_the_group_allowing_but_refuses_that_device)
{
	devices_hierarchy h;
	ASSERT_EQ(h.mount(), 0);
	struct cgroup *a = h.mkdir(h.root, "a");
	ASSERT_TRUE(a);
	struct cgroup *b = h.mkdir(a, "b");
	ASSERT_TRUE(b);
	group ga(a), gb(b), groot(h.root);
	EXPECT_STREQ(groot.list.read(), "a *:* rwm\n");
	ASSERT_EQ(ga.deny.write("c 1:3 rw"), 8);
	EXPECT_STREQ(ga.list.read(), "a *:* rwm\n");
	// A group made afterwards inherits the denial, one made before gets
	// it carried down.
	struct cgroup *cg = h.mkdir(a, "c");
	ASSERT_TRUE(cg);
	group gc(cg);
	static const struct {
		short type;
		u32 major, minor;
		unsigned access;
		int want;
	} cases[] = {
		{C, 1, 3, R, -EPERM}, {C, 1, 3, W, -EPERM}, {C, 1, 3, R | W, -EPERM}, {C, 1, 3, M, 0},
		{C, 1, 5, R | W, 0},  {B, 1, 3, R | W, 0},  {C, 2, 3, R, 0},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ga.check(c.type, c.major, c.minor, c.access), c.want);
		EXPECT_EQ(gb.check(c.type, c.major, c.minor, c.access), c.want);
		EXPECT_EQ(gc.check(c.type, c.major, c.minor, c.access), c.want);
	}
	EXPECT_EQ(groot.check(C, 1, 3, R | W), 0);
	// A child may not lift its parent's denial, partly or at all.
	EXPECT_EQ(gb.allow.write("c 1:3 r"), -EPERM);
	EXPECT_EQ(gb.allow.write("c *:* m"), 7);
	EXPECT_EQ(gb.check(C, 1, 3, R), -EPERM);
	// Lifting it in a itself is allowed and leaves the children as they
	// are.
	EXPECT_EQ(ga.allow.write("c 1:3 rw"), 8);
	EXPECT_EQ(ga.check(C, 1, 3, R | W), 0);
	EXPECT_EQ(gb.check(C, 1, 3, R), -EPERM);
}

OVTEST(devcgroup, a_denying_group_allows_only_what_its_parent_allows_exactly)
{
	devices_hierarchy h;
	ASSERT_EQ(h.mount(), 0);
	struct cgroup *a = h.mkdir(h.root, "a");
	ASSERT_TRUE(a);
	group ga(a);
	ASSERT_EQ(ga.deny.write("a"), 1);
	EXPECT_STREQ(ga.list.read(), "");
	EXPECT_EQ(ga.check(C, 1, 3, R), -EPERM);
	// Under the allowing root, anything may be allowed back.
	EXPECT_EQ(ga.allow.write("c 1:3 r"), 7);
	EXPECT_EQ(ga.allow.write("c 1:5 rw"), 8);
	EXPECT_EQ(ga.allow.write("c 1:3 m"), 7);
	EXPECT_STREQ(ga.list.read(), "c 1:3 rm\nc 1:5 rw\n");
	EXPECT_EQ(ga.check(C, 1, 3, R | M), 0);
	EXPECT_EQ(ga.check(C, 1, 3, W), -EPERM);
	EXPECT_EQ(ga.check(B, 1, 3, R), -EPERM);

	struct cgroup *b = h.mkdir(a, "b");
	ASSERT_TRUE(b);
	group gb(b);
	EXPECT_STREQ(gb.list.read(), "c 1:3 rm\nc 1:5 rw\n");
	// Under a denying parent only an exact match of the parent's may be
	// allowed, and the whole-group allowance not at all.
	ASSERT_EQ(gb.deny.write("c 1:3 rm"), 8);
	EXPECT_EQ(gb.allow.write("c 1:3 rw"), -EPERM);
	EXPECT_EQ(gb.allow.write("c *:3 r"), -EPERM);
	EXPECT_EQ(gb.allow.write("c 1:3 r"), 7);
	EXPECT_EQ(gb.allow.write("a"), -EPERM);
	EXPECT_STREQ(gb.list.read(), "c 1:5 rw\nc 1:3 r\n");
	// The whole-group forms wait until the group has no online child.
	EXPECT_EQ(ga.allow.write("a"), -EINVAL);
	EXPECT_EQ(ga.deny.write("a"), -EINVAL);

	// A narrowing of the parent reaches the child's exceptions.
	EXPECT_EQ(ga.deny.write("c 1:5 w"), 7);
	EXPECT_STREQ(ga.list.read(), "c 1:3 rm\nc 1:5 r\n");
	EXPECT_STREQ(gb.list.read(), "c 1:5 r\nc 1:3 r\n");
	EXPECT_EQ(gb.check(C, 1, 5, W), -EPERM);
	EXPECT_EQ(gb.check(C, 1, 5, R), 0);
}

OVTEST(devcgroup, allowing_the_whole_group_takes_the_parents_denials)
{
	devices_hierarchy h;
	ASSERT_EQ(h.mount(), 0);
	struct cgroup *a = h.mkdir(h.root, "a");
	ASSERT_TRUE(a);
	struct cgroup *b = h.mkdir(a, "b");
	ASSERT_TRUE(b);
	group ga(a), gb(b);
	ASSERT_EQ(ga.deny.write("b 8:* w"), 7);
	ASSERT_EQ(gb.deny.write("a"), 1);
	EXPECT_EQ(gb.check(C, 4, 1, R), -EPERM);
	EXPECT_EQ(gb.allow.write("a"), 1);
	EXPECT_STREQ(gb.list.read(), "a *:* rwm\n");
	EXPECT_EQ(gb.check(C, 4, 1, R), 0);
	EXPECT_EQ(gb.check(B, 8, 1, W), -EPERM);
	EXPECT_EQ(gb.check(B, 8, 1, R), 0);
	// A denial written to an allowing parent is added to an allowing
	// child as well.
	ASSERT_EQ(ga.deny.write("c 5:1 r"), 7);
	EXPECT_EQ(gb.check(C, 5, 1, R), -EPERM);
}

// Finding cgroups from outside the core: by path and by descriptor of the
// default hierarchy (directories only), a task's cgroup in a hierarchy,
// the last css of a subtree in pre-order, and the effective css that can
// still be taken online.
#include "deferred.h"
#include "ovtest.h"

#include "../../../fs/mount_internal.h"
#include "../../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/kernfs.h>
#include <ovrin/kthread.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/string.h>

namespace {

// mkdir and rmdir as the file system calls them, under an active
// reference on the parent's node.
int make_group(struct cgroup *parent, const char *name)
{
	if (!kernfs_get_active(parent->kn))
		return -ENODEV;
	int ret = cgroup_mkdir(parent->kn, name, 0755);
	kernfs_put_active(parent->kn);
	return ret;
}

struct cgroup *find_group(struct cgroup *parent, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(parent->kn, name);
	if (!kn)
		return nullptr;
	auto *cgrp = static_cast<struct cgroup *>(kn->priv);
	kernfs_put(kn);
	return cgrp;
}

int remove_group(struct cgroup *cgrp)
{
	int ret = -ENODEV;
	if (kernfs_get_active(cgrp->kn)) {
		ret = cgroup_rmdir(cgrp->kn);
		kernfs_put_active(cgrp->kn);
	}
	return ret;
}

void settle()
{
	for (int i = 0; i < 3; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
		flush_workqueue(cgroup_destroy_wq);
		flush_workqueue(system_wq);
	}
}

// A tree below the default root, removed at the end:
//   lk, lk/b, lk/b/d, lk/c
struct tree {
	struct cgroup *top, *b, *c, *d;

	tree()
	{
		struct cgroup *root = &cgrp_dfl_root.cgrp;
		make_group(root, "lk");
		top = find_group(root, "lk");
		make_group(top, "b");
		make_group(top, "c");
		b = find_group(top, "b");
		c = find_group(top, "c");
		make_group(b, "d");
		d = find_group(b, "d");
	}

	bool made() const { return top && b && c && d; }

	~tree()
	{
		struct cgroup *order[] = {d, c, b, top};
		for (struct cgroup *cgrp : order)
			if (cgrp)
				remove_group(cgrp);
		settle();
	}
};

// Enables or disables a controller for a cgroup's children, as a write
// of its "cgroup.subtree_control" does.
int subtree_control(struct cgroup *cgrp, int ssid, bool on)
{
	cgroup_lock_and_drain_offline(cgrp);
	cgroup_save_control(cgrp);
	if (on)
		cgrp->subtree_control |= u16(1U << ssid);
	else
		cgrp->subtree_control &= u16(~(1U << ssid));
	int ret = cgroup_apply_control(cgrp);
	cgroup_finalize_control(cgrp, ret);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

int wait_for_stop(void *)
{
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 0;
}

} // namespace

// Every path names what it reaches from the default root, a leading "/"
// or not; a file is not a cgroup, and a name of nothing is nothing.
OVTEST(cgroup_lookup, paths_reach_directories_of_the_default_hierarchy)
{
	tree g;
	ASSERT_TRUE(g.made());
	const struct {
		const char *path;
		struct cgroup *want;
		int error;
	} cases[] = {
		{"/", &cgrp_dfl_root.cgrp, 0},
		{"lk", g.top, 0},
		{"/lk/b/d", g.d, 0},
		{"lk/c", g.c, 0},
		{"/lk/nothing", nullptr, -ENOENT},
		{"/lk/b/cgroup.procs", nullptr, -ENOTDIR},
	};
	for (const auto &c : cases) {
		struct cgroup *cgrp = cgroup_get_from_path(c.path);
		if (c.error) {
			EXPECT_EQ(PTR_ERR(cgrp), c.error);
			continue;
		}
		EXPECT_TRUE(cgrp == c.want);
		if (!IS_ERR(cgrp))
			cgroup_put(cgrp);
	}
	// The reference keeps a removed cgroup's record.
	struct cgroup *held = cgroup_get_from_path("/lk/c");
	ASSERT_TRUE(held == g.c);
	EXPECT_EQ(remove_group(g.c), 0);
	g.c = nullptr;
	settle();
	EXPECT_TRUE(cgroup_is_dead(held));
	EXPECT_EQ(PTR_ERR(cgroup_get_from_path("/lk/c")), -ENOENT);
	cgroup_put(held);
}

namespace {

// cgroup2 mounted (outside any namespace) for the length of a test, and
// descriptors of what is in it.  A first mount makes the default
// hierarchy visible in /proc/PID/cgroup for good; the fixture hides it
// again if it was hidden, so that later cases find the system as a boot
// that never mounted cgroup2 has it.
struct cgroup2_mount {
	struct vfsmount *mnt = nullptr;
	bool was_visible = READ_ONCE(cgrp_dfl_visible);

	cgroup2_mount()
	{
		struct fs_context *fc = fs_context_for_mount(&cgroup2_fs_type, 0);
		if (IS_ERR(fc))
			return;
		if (!vfs_get_tree(fc)) {
			up_write(&fc->root->d_sb->s_umount);
			struct vfsmount *m = vfs_create_mount(fc);
			if (!IS_ERR(m))
				mnt = m;
		}
		put_fs_context(fc);
	}

	~cgroup2_mount()
	{
		if (mnt)
			mntput(mnt);
		flush_work(&delayed_mntput_work);
		WRITE_ONCE(cgrp_dfl_visible, was_visible);
	}

	int open(const char *name, int flags)
	{
		struct path path;
		int err = vfs_path_lookup(mnt->mnt_root, mnt, name, 0, &path);
		if (err)
			return err;
		struct file *f = dentry_open(&path, flags, current_cred());
		path_put(&path);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		int fd = get_unused_fd_flags(0);
		if (fd < 0) {
			fput(f);
			return fd;
		}
		fd_install(unsigned(fd), f);
		return fd;
	}
};

} // namespace

// A descriptor of a cgroup directory gives its cgroup, referenced; one of
// a cgroup file, or no descriptor at all, gives -EBADF.
OVTEST(cgroup_lookup, descriptors_of_cgroup_directories_give_their_cgroups)
{
	tree g;
	ASSERT_TRUE(g.made());
	cgroup2_mount m;
	ASSERT_TRUE(m.mnt != nullptr);
	const struct {
		const char *name;
		int flags;
		struct cgroup *want;
	} cases[] = {
		{".", O_RDONLY | O_DIRECTORY, &cgrp_dfl_root.cgrp},
		{"lk/b", O_RDONLY | O_DIRECTORY, g.b},
		{"lk/b", O_PATH, g.b},
		{"lk/b/cgroup.procs", O_RDONLY, nullptr},
	};
	for (const auto &c : cases) {
		int fd = m.open(c.name, c.flags);
		ASSERT_TRUE(fd >= 0);
		struct cgroup *cgrp = cgroup_get_from_fd(fd);
		close_fd(unsigned(fd));
		if (!c.want) {
			EXPECT_EQ(PTR_ERR(cgrp), -EBADF);
			continue;
		}
		EXPECT_TRUE(cgrp == c.want);
		if (!IS_ERR(cgrp))
			cgroup_put(cgrp);
	}
	int fd = m.open("lk", O_RDONLY | O_DIRECTORY);
	ASSERT_TRUE(fd >= 0);
	close_fd(unsigned(fd));
	EXPECT_EQ(PTR_ERR(cgroup_get_from_fd(fd)), -EBADF);
	EXPECT_EQ(PTR_ERR(cgroup_get_from_fd(-1)), -EBADF);
}

// The last css of a subtree in pre-order: the deepest last child.
OVTEST(cgroup_lookup, the_rightmost_descendant_ends_the_pre_order_walk)
{
	tree g;
	ASSERT_TRUE(g.made());
	const struct {
		struct cgroup *pos, *want;
	} cases[] = {
		{g.top, g.c},
		{g.b, g.d},
		{g.d, g.d},
		{g.c, g.c},
	};
	for (const auto &c : cases) {
		ovrin::mutex_guard guard(cgroup_mutex);
		EXPECT_TRUE(css_rightmost_descendant(&c.pos->self) == &c.want->self);
	}
	// Whatever a walk would visit last, it agrees with the walk.
	ASSERT_EQ(make_group(g.c, "e"), 0);
	struct cgroup *e = find_group(g.c, "e");
	ASSERT_TRUE(e != nullptr);
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		struct cgroup_subsys_state *pos = nullptr, *last = nullptr;
		while ((pos = css_next_descendant_pre(pos, &g.top->self)))
			last = pos;
		EXPECT_TRUE(last == &e->self);
		EXPECT_TRUE(css_rightmost_descendant(&g.top->self) == &e->self);
	}
	EXPECT_EQ(remove_group(e), 0);
}

// The effective css of a controller is the nearest one up the tree; the
// getter takes only one that is still online, so a css being killed
// (its cgroup keeps the slot until it is offline) passes to the root's.
// A task in the child is found there in the default hierarchy.
OVTEST(cgroup_lookup, the_effective_css_taken_is_an_online_one)
{
	tree g;
	ASSERT_TRUE(g.made());
	struct cgroup_subsys *ss = &pids_cgrp_subsys;
	struct cgroup_subsys_state *root_css = init_css_set.subsys[ss->id];
	ASSERT_EQ(subtree_control(&cgrp_dfl_root.cgrp, pids_cgrp_id, true), 0);
	ASSERT_EQ(subtree_control(g.top, pids_cgrp_id, true), 0);
	struct cgroup_subsys_state *b_css = cgroup_css(g.b, ss);
	ASSERT_TRUE(b_css != nullptr);
	EXPECT_TRUE(cgroup_css(g.d, ss) == nullptr);

	struct cgroup_subsys_state *css = cgroup_get_e_css(g.d, ss);
	EXPECT_TRUE(css == b_css);
	css_put(css);

	struct task_struct *k = kthread_run(wait_for_stop, nullptr, "cglook");
	ASSERT_TRUE(!IS_ERR(k));
	get_task_struct(k);
	schedule();
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		down_write(&cgroup_threadgroup_rwsem);
		EXPECT_EQ(cgroup_attach_task(g.d, k, false), 0);
		up_write(&cgroup_threadgroup_rwsem);
	}
	EXPECT_TRUE(task_cgroup_from_root(k, &cgrp_dfl_root) == g.d);
	EXPECT_TRUE(task_cgroup_from_root(current, &cgrp_dfl_root) == &cgrp_dfl_root.cgrp);

	// lk's children lose the controller: b's css is killed but stays in
	// its slot until it has gone offline.
	ASSERT_EQ(subtree_control(g.top, pids_cgrp_id, false), 0);
	EXPECT_TRUE(cgroup_e_css(g.d, ss) == b_css);
	css = cgroup_get_e_css(g.d, ss);
	EXPECT_TRUE(css == cgroup_css(g.top, ss));
	css_put(css);
	// Once b's css is gone, the root's children lose it as well.
	settle();
	ASSERT_EQ(subtree_control(&cgrp_dfl_root.cgrp, pids_cgrp_id, false), 0);
	css = cgroup_get_e_css(g.d, ss);
	EXPECT_TRUE(css == root_css);
	css_put(css);

	EXPECT_EQ(kthread_stop(k), 0);
	schedule();
	put_task_struct(k);
	settle();
}

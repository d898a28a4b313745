// Legacy hierarchies moved into from inside the kernel: a task put into
// another task's cgroup of every legacy hierarchy, newest hierarchy first,
// stopping where a controller refuses; and a cgroup's tasks moved one by
// one into another legacy cgroup, leaving exiting tasks, stopping at a
// refusal, never into the default hierarchy; a task's path as other
// subsystems name it.
#include "deferred.h"
#include "ovtest.h"

#include "../../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/kernfs.h>
#include <ovrin/kthread.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

namespace {

// Sleeps until stopped.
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

void settle()
{
	for (int i = 0; i < 3; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
		flush_workqueue(cgroup_destroy_wq);
		flush_workqueue(system_wq);
	}
}

// A mounted legacy hierarchy ("name=" with the given controller, or
// "none") with child cgroups made in its root; the child cgroups are
// removed and the hierarchy unmounted at the end.
struct hierarchy {
	struct fs_context *fc = nullptr;
	struct cgroup_root *root = nullptr;
	const char *children[2] = {};

	int mount(const char *name, const char *controller)
	{
		// The test image runs no initcalls.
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
		int ret = vfs_parse_fs_string(fc, "name", name, strlen(name));
		if (!ret)
			ret = controller ? vfs_parse_fs_string(fc, controller, nullptr, 0)
					 : vfs_parse_fs_string(fc, "none", nullptr, 0);
		if (!ret)
			ret = vfs_get_tree(fc);
		if (ret)
			return ret;
		// Left locked for the mount that would follow.
		up_write(&fc->root->d_sb->s_umount);
		auto *cgrp = static_cast<struct cgroup *>(kernfs_root_from_sb(fc->root->d_sb)->kn->priv);
		root = cgrp->root;
		return 0;
	}

	int mkdir(int i, const char *name)
	{
		struct kernfs_node *kn = root->cgrp.kn;
		if (!kernfs_get_active(kn))
			return -ENODEV;
		int ret = cgroup_mkdir(kn, name, 0755);
		kernfs_put_active(kn);
		if (!ret)
			children[i] = name;
		return ret;
	}

	struct cgroup *child(int i)
	{
		struct kernfs_node *kn = kernfs_find_and_get(root->cgrp.kn, children[i]);
		if (!kn)
			return nullptr;
		auto *cgrp = static_cast<struct cgroup *>(kn->priv);
		kernfs_put(kn);
		return cgrp;
	}

	// Where the task is in this hierarchy.
	struct cgroup *of(struct task_struct *task)
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		return cset_cgroup_from_root(task->cgroups, root);
	}

	~hierarchy()
	{
		if (!root) {
			if (fc)
				put_fs_context(fc);
			return;
		}
		for (const char *name : children) {
			if (!name)
				continue;
			struct kernfs_node *kn = kernfs_find_and_get(root->cgrp.kn, name);
			if (!kn)
				continue;
			if (kernfs_get_active(kn)) {
				cgroup_rmdir(kn);
				kernfs_put_active(kn);
			}
			kernfs_put(kn);
		}
		settle();
		put_fs_context(fc);
		settle();
	}
};

// Sleeping kernel threads, stopped and reaped at the end.
template <int N>
struct sleepers {
	struct task_struct *task[N] = {};

	int start(const char *name)
	{
		for (int i = 0; i < N; i++) {
			task[i] = kthread_run(wait_for_stop, nullptr, "%s%d", name, i);
			if (IS_ERR(task[i])) {
				int ret = int(PTR_ERR(task[i]));
				task[i] = nullptr;
				return ret;
			}
			get_task_struct(task[i]);
		}
		schedule();
		return 0;
	}

	~sleepers()
	{
		for (auto *k : task)
			if (k)
				kthread_stop(k);
		schedule();
		for (auto *k : task)
			if (k)
				put_task_struct(k);
	}
};

int attach(struct cgroup *cgrp, struct task_struct *task)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	down_write(&cgroup_threadgroup_rwsem);
	int ret = cgroup_attach_task(cgrp, task, false);
	up_write(&cgroup_threadgroup_rwsem);
	return ret;
}

// The pids controller's verdict on a move, replaced for a test: the
// first `allowed` moves it is asked about get its own verdict (and
// charges), the others are refused.
int allowed, asked;
int (*pids_can_attach)(struct cgroup_taskset *);

int refuse_after_allowed(struct cgroup_taskset *tset)
{
	return asked++ < allowed ? pids_can_attach(tset) : -EPERM;
}

struct pids_verdict {
	explicit pids_verdict(int n)
	{
		allowed = n;
		asked = 0;
		pids_can_attach = pids_cgrp_subsys.can_attach;
		pids_cgrp_subsys.can_attach = refuse_after_allowed;
	}
	~pids_verdict() { pids_cgrp_subsys.can_attach = pids_can_attach; }
};

} // namespace

OVTEST(cgroup_v1, attach_task_all_follows_every_hierarchy_newest_first_and_stops_at_a_refusal)
{
	// Mounted in this order, so walked c (none), b (pids), a (none).
	hierarchy a, b, c;
	ASSERT_EQ(a.mount("ovta", nullptr), 0);
	ASSERT_EQ(b.mount("ovtb", "pids"), 0);
	ASSERT_EQ(c.mount("ovtc", nullptr), 0);
	hierarchy *all[] = {&a, &b, &c};
	for (auto *h : all)
		ASSERT_EQ(h->mkdir(0, "x"), 0);
	sleepers<2> k;
	ASSERT_EQ(k.start("cgall"), 0);
	struct task_struct *from = k.task[0], *tsk = k.task[1];
	for (auto *h : all)
		ASSERT_EQ(attach(h->child(0), from), 0);
	struct cgroup *dfl_before = task_dfl_cgroup(tsk);

	{
		// b refuses: c has moved, a is never tried.
		pids_verdict v(0);
		EXPECT_EQ(cgroup_attach_task_all(from, tsk), -EPERM);
		EXPECT_EQ(asked, 1);
	}
	EXPECT_TRUE(c.of(tsk) == c.child(0));
	EXPECT_TRUE(b.of(tsk) == &b.root->cgrp);
	EXPECT_TRUE(a.of(tsk) == &a.root->cgrp);

	EXPECT_EQ(cgroup_attach_task_all(from, tsk), 0);
	for (auto *h : all) {
		EXPECT_TRUE(h->of(tsk) == h->child(0));
		EXPECT_EQ(cgroup_task_count(h->child(0)), 2);
	}
	// The default hierarchy is not one of them.
	EXPECT_TRUE(task_dfl_cgroup(tsk) == dfl_before);

	// Back to the roots, where from now is too.
	for (auto *h : all)
		ASSERT_EQ(attach(&h->root->cgrp, from), 0);
	EXPECT_EQ(cgroup_attach_task_all(from, tsk), 0);
	for (auto *h : all)
		EXPECT_EQ(cgroup_task_count(h->child(0)), 0);
}

OVTEST(cgroup_v1, transfer_tasks_moves_every_task_but_the_exiting_and_returns_the_last_result)
{
	hierarchy h;
	ASSERT_EQ(h.mount("ovtx", "pids"), 0);
	ASSERT_EQ(h.mkdir(0, "src"), 0);
	ASSERT_EQ(h.mkdir(1, "dst"), 0);
	struct cgroup *src = h.child(0), *dst = h.child(1);
	sleepers<4> k;
	ASSERT_EQ(k.start("cgxfer"), 0);
	for (auto *task : k.task)
		ASSERT_EQ(attach(src, task), 0);

	// Never into the default hierarchy, whatever from is.
	EXPECT_EQ(cgroup_transfer_tasks(&cgrp_dfl_root.cgrp, src), -EINVAL);
	EXPECT_EQ(cgroup_task_count(src), 4);

	{
		// One move each: the second is refused and its result returned,
		// the first stays done.
		pids_verdict v(1);
		EXPECT_EQ(cgroup_transfer_tasks(dst, src), -EPERM);
		EXPECT_EQ(asked, 2);
	}
	EXPECT_EQ(cgroup_task_count(dst), 1);
	EXPECT_EQ(cgroup_task_count(src), 3);

	// A task on its way out stays where it is (and is not waited for).
	struct task_struct *exiting = k.task[3];
	exiting->flags |= PF_EXITING;
	EXPECT_EQ(cgroup_transfer_tasks(dst, src), 0);
	exiting->flags &= ~PF_EXITING;
	EXPECT_EQ(cgroup_task_count(dst), 3);
	EXPECT_TRUE(h.of(exiting) == src);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(h.of(k.task[i]) == dst);

	// Tasks already in the destination are left, not moved forever.
	EXPECT_EQ(cgroup_transfer_tasks(src, src), 0);
	EXPECT_TRUE(h.of(exiting) == src);
	// Nothing left to move is success.
	EXPECT_EQ(cgroup_transfer_tasks(src, dst), 0);
	EXPECT_EQ(cgroup_task_count(src), 4);
	EXPECT_EQ(cgroup_task_count(dst), 0);
	for (auto *task : k.task)
		ASSERT_EQ(attach(&h.root->cgrp, task), 0);
}

// Other subsystems name a task's cgroup by the legacy hierarchy of the
// lowest id, whichever was mounted last; with none, the path is "/".
OVTEST(cgroup_v1, task_cgroup_path_names_the_lowest_hierarchy)
{
	sleepers<1> k;
	ASSERT_EQ(k.start("cgpath"), 0);
	char buf[32];
	// No legacy hierarchy (every case unmounts its own): "/", cut to the
	// buffer as strscpy cuts.
	EXPECT_EQ(task_cgroup_path(k.task[0], buf, sizeof buf), 1);
	EXPECT_STREQ(buf, "/");
	EXPECT_EQ(task_cgroup_path(k.task[0], buf, 1), -E2BIG);
	{
		hierarchy a, b;
		ASSERT_EQ(a.mount("ovtpa", nullptr), 0);
		ASSERT_EQ(b.mount("ovtpb", nullptr), 0);
		ASSERT_TRUE(a.root->hierarchy_id < b.root->hierarchy_id);
		ASSERT_EQ(a.mkdir(0, "low"), 0);
		ASSERT_EQ(b.mkdir(0, "high"), 0);
		ASSERT_EQ(attach(b.child(0), k.task[0]), 0);
		// Still at a's root in the lowest hierarchy.
		EXPECT_EQ(task_cgroup_path(k.task[0], buf, sizeof buf), 1);
		EXPECT_STREQ(buf, "/");
		ASSERT_EQ(attach(a.child(0), k.task[0]), 0);
		EXPECT_EQ(task_cgroup_path(k.task[0], buf, sizeof buf), 4);
		EXPECT_STREQ(buf, "/low");
		ASSERT_EQ(attach(&a.root->cgrp, k.task[0]), 0);
		ASSERT_EQ(attach(&b.root->cgrp, k.task[0]), 0);
	}
}

// The control-group core: css sets shared by equal memberships, the
// decimal parser of the controllers' files, a directory whose file
// creation fails leaving nothing behind, a task iterator whose next task
// is reaped under it, a child going offline before its parent, a move a
// controller refuses, and a css that never comes online.
#include "deferred.h"
#include "ovtest.h"

#include "../../../kernel/cgroup/cgroup-internal.h"

#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/kthread.h>
#include <ovrin/sched.h>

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
int (*real_add_file)(struct cgroup *, const struct cftype *);

int fail_third_file(struct cgroup *cgrp, const struct cftype *cft)
{
	if (++add_calls == 3)
		return -ENOSPC;
	return real_add_file(cgrp, cft);
}

// Lets the stages of going run: a killed reference count is confirmed
// after a grace period, and each stage queues the next.
void settle()
{
	for (int i = 0; i < 3; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
		flush_workqueue(cgroup_destroy_wq);
		flush_workqueue(system_wq);
	}
}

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

} // namespace

OVTEST(cgroup, an_iterator_steps_past_a_task_reaped_under_it)
{
	ASSERT_EQ(make_group("iter"), 0);
	struct cgroup *cgrp = find_group("iter");
	ASSERT_TRUE(cgrp != nullptr);
	struct task_struct *k[3];
	for (int i = 0; i < 3; i++) {
		k[i] = kthread_run(wait_for_stop, nullptr, "cgiter%d", i);
		ASSERT_TRUE(!IS_ERR(k[i]));
		get_task_struct(k[i]);
	}
	schedule();
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		down_write(&cgroup_threadgroup_rwsem);
		for (auto *task : k)
			EXPECT_EQ(cgroup_attach_task(cgrp, task, false), 0);
		up_write(&cgroup_threadgroup_rwsem);
	}
	EXPECT_EQ(cgroup_task_count(cgrp), 3);

	struct css_task_iter it;
	css_task_iter_start(&cgrp->self, 0, &it);
	EXPECT_TRUE(css_task_iter_next(&it) == k[0]);
	// The iterator stands on the second task, which exits and is reaped.
	EXPECT_EQ(kthread_stop(k[1]), 0);
	schedule();
	EXPECT_EQ(k[1]->exit_state, EXIT_DEAD);
	EXPECT_TRUE(css_task_iter_next(&it) == k[2]);
	EXPECT_TRUE(css_task_iter_next(&it) == nullptr);
	css_task_iter_end(&it);

	EXPECT_EQ(kthread_stop(k[0]), 0);
	EXPECT_EQ(kthread_stop(k[2]), 0);
	schedule();
	for (auto *task : k)
		put_task_struct(task);
	EXPECT_EQ(remove_group("iter"), 0);
}

OVTEST(cgroup, a_parent_outlives_its_removed_child_while_the_child_is_held)
{
	struct cgroup *root = &cgrp_dfl_root.cgrp;
	int dying = root->nr_dying_descendants;
	ASSERT_EQ(make_group("old"), 0);
	struct cgroup *parent = find_group("old");
	ASSERT_TRUE(parent != nullptr);
	ASSERT_TRUE(kernfs_get_active(parent->kn));
	EXPECT_EQ(cgroup_mkdir(parent->kn, "young", 0755), 0);
	kernfs_put_active(parent->kn);
	struct kernfs_node *kn = kernfs_find_and_get(parent->kn, "young");
	ASSERT_TRUE(kn != nullptr);
	auto *child = static_cast<struct cgroup *>(kn->priv);
	// Held as an open directory or a forking task would hold it.
	cgroup_get(child);
	ASSERT_TRUE(kernfs_get_active(kn));
	EXPECT_EQ(cgroup_rmdir(kn), 0);
	kernfs_put_active(kn);
	kernfs_put(kn);
	EXPECT_EQ(remove_group("old"), 0);
	settle();
	// Both are offline; the held child keeps its parent from going.
	EXPECT_TRUE(cgroup_is_dead(child));
	EXPECT_EQ(root->nr_dying_descendants, dying + 2);
	EXPECT_EQ(parent->nr_dying_descendants, 1);
	cgroup_put(child);
	// The child's release queues its parent's.
	settle();
	EXPECT_EQ(root->nr_dying_descendants, dying);
	// The name is free again.
	EXPECT_EQ(make_group("old"), 0);
	EXPECT_EQ(remove_group("old"), 0);
}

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
		{"1.5", 2, 0, 150},	 {"1.005", 2, 0, 101}, {"1.004", 2, 0, 100}, {"-1", 2, 0, -100},
		{"42", 0, 0, 42},	 {"0.25", 4, 0, 2500}, {"7.", 1, 0, 70},     {"abc", 2, -EINVAL, 0},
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

namespace {

int accepted, cancelled, attached;

int accept_move(struct cgroup_taskset *)
{
	accepted++;
	return 0;
}

void cancel_move(struct cgroup_taskset *)
{
	cancelled++;
}

void note_move(struct cgroup_taskset *)
{
	attached++;
}

int refuse_move(struct cgroup_taskset *)
{
	return -EPERM;
}

// Enables or disables a controller for the root's children as a write of
// "cgroup.subtree_control" does.
int root_control(int ssid, bool on)
{
	struct cgroup *root = &cgrp_dfl_root.cgrp;
	cgroup_lock_and_drain_offline(root);
	cgroup_save_control(root);
	if (on)
		root->subtree_control |= u16(1U << ssid);
	else
		root->subtree_control &= u16(~(1U << ssid));
	int ret = cgroup_apply_control(root);
	cgroup_finalize_control(root, ret);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

} // namespace

OVTEST(cgroup, a_refused_move_is_rolled_back_and_the_earlier_controllers_told)
{
	ASSERT_EQ(root_control(pids_cgrp_id, true), 0);
	ASSERT_EQ(make_group("veto"), 0);
	struct cgroup *cgrp = find_group("veto");
	ASSERT_TRUE(cgrp != nullptr);
	// perf_event (implicit, so its css changes with the move) comes
	// before pids, which refuses.
	struct cgroup_subsys saved_perf = perf_event_cgrp_subsys;
	auto *saved_pids_can_attach = pids_cgrp_subsys.can_attach;
	perf_event_cgrp_subsys.can_attach = accept_move;
	perf_event_cgrp_subsys.cancel_attach = cancel_move;
	perf_event_cgrp_subsys.attach = note_move;
	pids_cgrp_subsys.can_attach = refuse_move;
	accepted = cancelled = attached = 0;

	struct task_struct *k = kthread_run(wait_for_stop, nullptr, "cgveto");
	ASSERT_TRUE(!IS_ERR(k));
	get_task_struct(k);
	schedule();
	struct css_set *before = k->cgroups;
	int ret;
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		down_write(&cgroup_threadgroup_rwsem);
		ret = cgroup_attach_task(cgrp, k, false);
		up_write(&cgroup_threadgroup_rwsem);
	}
	EXPECT_EQ(ret, -EPERM);
	EXPECT_TRUE(k->cgroups == before);
	EXPECT_EQ(cgroup_task_count(cgrp), 0);
	EXPECT_EQ(accepted, 1);
	EXPECT_EQ(cancelled, 1);
	EXPECT_EQ(attached, 0);

	// Once nobody refuses, the same move goes through and is announced.
	pids_cgrp_subsys.can_attach = saved_pids_can_attach;
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		down_write(&cgroup_threadgroup_rwsem);
		ret = cgroup_attach_task(cgrp, k, false);
		up_write(&cgroup_threadgroup_rwsem);
	}
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(cgroup_task_count(cgrp), 1);
	EXPECT_TRUE(k->cgroups->subsys[pids_cgrp_id] == cgroup_css(cgrp, &pids_cgrp_subsys));
	EXPECT_EQ(attached, 1);
	perf_event_cgrp_subsys.can_attach = saved_perf.can_attach;
	perf_event_cgrp_subsys.cancel_attach = saved_perf.cancel_attach;
	perf_event_cgrp_subsys.attach = saved_perf.attach;

	EXPECT_EQ(kthread_stop(k), 0);
	schedule();
	put_task_struct(k);
	EXPECT_EQ(remove_group("veto"), 0);
	EXPECT_EQ(root_control(pids_cgrp_id, false), 0);
}

OVTEST(cgroup, a_css_whose_online_fails_is_never_found_by_id)
{
	ASSERT_EQ(root_control(pids_cgrp_id, true), 0);
	ASSERT_EQ(make_group("idgood"), 0);
	struct cgroup *good = find_group("idgood");
	ASSERT_TRUE(good != nullptr);
	struct cgroup_subsys_state *css = cgroup_css(good, &pids_cgrp_subsys);
	ASSERT_TRUE(css != nullptr);
	EXPECT_TRUE(css->id >= 2);
	EXPECT_TRUE(css_from_id(css->id, &pids_cgrp_subsys) == css);
	int next_id = css->id + 1;

	// The controller refuses the next css: the directory goes, and the
	// id it had reserved points at nothing.
	auto *saved_online = pids_cgrp_subsys.css_online;
	pids_cgrp_subsys.css_online = [](struct cgroup_subsys_state *) { return -ENOSPC; };
	EXPECT_EQ(make_group("idbad"), -ENOSPC);
	pids_cgrp_subsys.css_online = saved_online;
	EXPECT_TRUE(find_group("idbad") == nullptr);
	EXPECT_TRUE(css_from_id(next_id, &pids_cgrp_subsys) == nullptr);
	settle();

	EXPECT_EQ(remove_group("idgood"), 0);
	EXPECT_EQ(root_control(pids_cgrp_id, false), 0);
}

// Run time charged in a child reaches the parent's totals when the
// parent's subtree is flushed, whichever flush does it; the held flush
// leaves the lock (interrupts off) to its caller until released, and the
// interrupt-safe one keeps interrupts as it found them.
OVTEST(cgroup, flushes_fold_a_childs_time_into_its_parent)
{
	ASSERT_EQ(make_group("stat"), 0);
	struct cgroup *parent = find_group("stat");
	ASSERT_TRUE(parent != nullptr);
	ASSERT_TRUE(kernfs_get_active(parent->kn));
	EXPECT_EQ(cgroup_mkdir(parent->kn, "kid", 0755), 0);
	kernfs_put_active(parent->kn);
	struct kernfs_node *kn = kernfs_find_and_get(parent->kn, "kid");
	ASSERT_TRUE(kn != nullptr);
	auto *child = static_cast<struct cgroup *>(kn->priv);
	kernfs_put(kn);

	__cgroup_account_cputime(child, 5000);
	cgroup_rstat_flush_hold(parent);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(parent->bstat.sum_exec_runtime, 5000u);
	cgroup_rstat_flush_release();
	EXPECT_FALSE(irqs_disabled());

	__cgroup_account_cputime(child, 700);
	local_irq_disable();
	cgroup_rstat_flush_irqsafe(parent);
	EXPECT_TRUE(irqs_disabled());
	local_irq_enable();
	EXPECT_EQ(parent->bstat.sum_exec_runtime, 5700u);

	__cgroup_account_cputime(child, 300);
	cgroup_rstat_flush(parent);
	EXPECT_EQ(parent->bstat.sum_exec_runtime, 6000u);
	EXPECT_EQ(child->bstat.sum_exec_runtime, 6000u);

	kn = kernfs_find_and_get(parent->kn, "kid");
	ASSERT_TRUE(kn != nullptr);
	ASSERT_TRUE(kernfs_get_active(kn));
	EXPECT_EQ(cgroup_rmdir(kn), 0);
	kernfs_put_active(kn);
	kernfs_put(kn);
	EXPECT_EQ(remove_group("stat"), 0);
	settle();
}

// Paths from the hierarchy's root, and from a namespace's root cgroup:
// inside it plainly, outside it up through "..".
OVTEST(cgroup, paths_from_the_root_and_from_a_namespace)
{
	ASSERT_EQ(make_group("top"), 0);
	ASSERT_EQ(make_group("side"), 0);
	struct cgroup *top = find_group("top"), *side = find_group("side");
	ASSERT_TRUE(top && side);
	ASSERT_TRUE(kernfs_get_active(top->kn));
	EXPECT_EQ(cgroup_mkdir(top->kn, "inner", 0755), 0);
	kernfs_put_active(top->kn);
	struct kernfs_node *kn = kernfs_find_and_get(top->kn, "inner");
	ASSERT_TRUE(kn != nullptr);
	auto *inner = static_cast<struct cgroup *>(kn->priv);
	kernfs_put(kn);

	char buf[64];
	EXPECT_EQ(cgroup_path(inner, buf, sizeof buf), 10);
	EXPECT_STREQ(buf, "/top/inner");
	EXPECT_EQ(cgroup_path_ns(inner, buf, sizeof buf, &init_cgroup_ns), 10);
	EXPECT_STREQ(buf, "/top/inner");

	struct css_set rooted = {};
	rooted.dfl_cgrp = top;
	struct cgroup_namespace ns = {};
	ns.root_cset = &rooted;
	static const struct {
		struct cgroup *cgrp;
		const char *path;
	} cases[] = {
		{inner, "/inner"},
		{top, "/"},
		{side, "/../side"},
		{&cgrp_dfl_root.cgrp, "/.."},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(cgroup_path_ns(c.cgrp, buf, sizeof buf, &ns), int(strlen(c.path)));
		EXPECT_STREQ(buf, c.path);
	}
	// Too small a buffer: the length it would need, the text cut.
	EXPECT_EQ(cgroup_path_ns(inner, buf, 4, &init_cgroup_ns), 10);
	EXPECT_STREQ(buf, "/to");

	kn = kernfs_find_and_get(top->kn, "inner");
	ASSERT_TRUE(kernfs_get_active(kn));
	EXPECT_EQ(cgroup_rmdir(kn), 0);
	kernfs_put_active(kn);
	kernfs_put(kn);
	EXPECT_EQ(remove_group("top"), 0);
	EXPECT_EQ(remove_group("side"), 0);
	settle();
}

namespace {

u64 read_zero(struct cgroup_subsys_state *, const struct cftype *)
{
	return 0;
}

// A controller's files, two of them for debugging only.
struct cftype debug_files[] = {
	{.name = "plain", .ss = &pids_cgrp_subsys, .read_u64 = read_zero},
	{.name = "dbg", .flags = CFTYPE_DEBUG, .ss = &pids_cgrp_subsys, .read_u64 = read_zero},
	{.name = "bare", .flags = CFTYPE_DEBUG | CFTYPE_NO_PREFIX, .ss = &pids_cgrp_subsys, .read_u64 = read_zero},
	{},
};

bool has_file(struct cgroup *cgrp, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(cgrp->kn, name);
	kernfs_put(kn);
	return kn != nullptr;
}

} // namespace

// Files flagged for debugging exist only after "cgroup_debug", named with
// their mark before the controller's prefix (or alone, without one).
OVTEST(cgroup, debug_files_only_with_cgroup_debug_and_marked)
{
	ASSERT_EQ(make_group("dbgfiles"), 0);
	struct cgroup *cgrp = find_group("dbgfiles");
	ASSERT_TRUE(cgrp != nullptr);
	static const struct {
		bool debug;
		bool plain, dbg, bare;
	} rows[] = {
		{false, true, false, false},
		{true, true, true, true},
	};
	for (const auto &r : rows) {
		scoped_value<bool> debug(cgroup_debug, r.debug);
		t->context = r.debug ? "cgroup_debug" : "without cgroup_debug";
		mutex_lock(&cgroup_mutex);
		EXPECT_EQ(cgroup_addrm_files(cgrp, debug_files, 0, true), 0);
		mutex_unlock(&cgroup_mutex);
		EXPECT_EQ(has_file(cgrp, "pids.plain"), r.plain);
		EXPECT_EQ(has_file(cgrp, ".__DEBUG__.pids.dbg"), r.dbg);
		EXPECT_EQ(has_file(cgrp, "bare"), r.bare);
		EXPECT_FALSE(has_file(cgrp, "pids.dbg"));
		mutex_lock(&cgroup_mutex);
		cgroup_addrm_files(cgrp, debug_files, 0, false);
		mutex_unlock(&cgroup_mutex);
		EXPECT_FALSE(has_file(cgrp, "pids.plain"));
		EXPECT_FALSE(has_file(cgrp, ".__DEBUG__.pids.dbg"));
		EXPECT_FALSE(has_file(cgrp, "bare"));
	}
	t->context = nullptr;
	EXPECT_EQ(remove_group("dbgfiles"), 0);
}

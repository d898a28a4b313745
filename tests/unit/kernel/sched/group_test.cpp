// Task groups: the weight files and their limits, CPU hogs in groups
// sharing the processor by group weight, a sleeping task carried to
// another group's queue and a sleeping group's new weight.
#include "sched_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/sched_autogroup.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

using namespace schedtest;

namespace {

constexpr u64 MS = 1000000;

// Groups below the root, linked as the cpu controller links them, and
// unlinked and freed when the test ends (after every task in them died).
template <unsigned N>
struct groups {
	struct task_group *g[N];

	groups()
	{
		for (auto &tg : g) {
			tg = sched_create_group(&root_task_group);
			BUG_ON(IS_ERR(tg));
			sched_online_group(tg, &root_task_group);
		}
	}
	~groups()
	{
		for (auto *tg : g) {
			sched_offline_group(tg);
			sched_free_group(tg);
		}
	}
	groups(const groups &) = delete;
	groups &operator=(const groups &) = delete;
};

// The task follows what its css set names: a set of the test's own names
// the group, for as long as the move takes.
void move_to(struct task_struct *p, struct task_group *tg)
{
	static struct css_set set;
	set.subsys[cpu_cgrp_id] = tg == &root_task_group ? nullptr : &tg->css;
	struct css_set *old = p->cgroups;
	WRITE_ONCE(p->cgroups, &set);
	sched_move_task(p);
	WRITE_ONCE(p->cgroups, old);
}

const struct cftype *cpu_file(const char *name)
{
	const struct cftype *arrays[] = {cpu_cgrp_subsys.dfl_cftypes, cpu_cgrp_subsys.legacy_cftypes};
	for (const struct cftype *t : arrays)
		for (; t->name[0]; t++)
			if (!strcmp(t->name, name))
				return t;
	return nullptr;
}

int write_file(struct task_group *tg, const char *name, s64 v)
{
	const struct cftype *t = cpu_file(name);
	return t->write_u64 ? t->write_u64(&tg->css, t, u64(v)) : t->write_s64(&tg->css, t, v);
}

} // namespace

// Each file's write and the group's weight read back through all three;
// a refused write changes nothing.
OVTEST(task_group, weight_files_and_limits)
{
	groups<1> gs;
	struct task_group *tg = gs.g[0];
	EXPECT_EQ(tg->shares, 1024ul);
	struct row {
		const char *file;
		s64 value;
		int ret;
		unsigned long shares;
		u64 weight;
		s64 nice;
	} rows[] = {
		{"weight", 100, 0, 1024, 100, 0},
		{"weight", 1, 0, 10, 1, 19},
		{"weight", 10000, 0, 102400, 10000, -20},
		{"weight", 0, -ERANGE, 102400, 10000, -20},
		{"weight", 10001, -ERANGE, 102400, 10000, -20},
		{"weight", 300, 0, 3072, 300, -5},
		{"weight.nice", 19, 0, 15, 1, 19},
		{"weight.nice", -20, 0, 88761, 8668, -20},
		{"weight.nice", 20, -ERANGE, 88761, 8668, -20},
		{"weight.nice", -21, -ERANGE, 88761, 8668, -20},
		{"weight.nice", 0, 0, 1024, 100, 0},
		// 1024 is nearer than nice -1's 1277.
		{"shares", 1100, 0, 1100, 107, 0},
		{"shares", 1, 0, 2, 0, 19},
		{"shares", 300000, 0, 262144, 25600, -20},
		{"shares", s64(1) << 40, 0, 262144, 25600, -20},
		{"shares", 1024, 0, 1024, 100, 0},
	};
	for (const row &r : rows) {
		t->context = r.file;
		EXPECT_EQ(write_file(tg, r.file, r.value), r.ret);
		EXPECT_EQ(tg->shares, r.shares);
		const struct cftype *w = cpu_file("weight"), *n = cpu_file("weight.nice"), *s = cpu_file("shares");
		EXPECT_EQ(w->read_u64(&tg->css, w), r.weight);
		EXPECT_EQ(n->read_s64(&tg->css, n), r.nice);
		EXPECT_EQ(s->read_u64(&tg->css, s), u64(r.shares));
	}
	t->context = nullptr;
	// The root group has no entity to weigh.
	EXPECT_EQ(sched_group_set_shares(&root_task_group, 2048), -EINVAL);
	EXPECT_EQ(root_task_group.shares, 1024ul);
}

// Groups of weights 100 and 300 share a simulated second 1:3 whatever
// number of tasks each holds: the first group's two hogs get an eighth
// each, the second group's one three quarters.
OVTEST(task_group, hogs_share_by_group_weight)
{
	groups<2> gs;
	hogs<3> hs(1000 * MS, 100000);
	EXPECT_EQ(write_file(gs.g[0], "weight", 100), 0);
	EXPECT_EQ(write_file(gs.g[1], "weight", 300), 0);
	move_to(hs.h[0].task, gs.g[0]);
	move_to(hs.h[1].task, gs.g[0]);
	move_to(hs.h[2].task, gs.g[1]);
	EXPECT_TRUE(hs.h[0].task->se.cfs_rq == gs.g[0]->cfs_rq[0]);
	EXPECT_TRUE(hs.h[2].task->se.parent == gs.g[1]->se[0]);
	EXPECT_EQ(hs.h[2].task->se.depth, 1);
	hs.run();
	u64 a = hs.h[0].task->se.sum_exec_runtime + hs.h[1].task->se.sum_exec_runtime;
	u64 b = hs.h[2].task->se.sum_exec_runtime;
	EXPECT_GE(a + b, 999 * MS);
	// b / a = 3 within 3 %; the first group's two alike within 3 %.
	EXPECT_GE(b * 100, a * 3 * 97);
	EXPECT_LE(b * 100, a * 3 * 103);
	u64 a0 = hs.h[0].task->se.sum_exec_runtime, a1 = hs.h[1].task->se.sum_exec_runtime;
	EXPECT_LE((a0 > a1 ? a0 - a1 : a1 - a0) * 100, a * 3);
}

namespace {
u64 seen[2];
}

// A task asleep while another ran 200 ms is placed on its old queue as a
// wake-up would place it (half a latency behind the floor), and keeps that
// lead over the new group's floor; woken, it runs in the group.
OVTEST(task_group, sleeping_task_moved_keeps_its_relative_vruntime)
{
	groups<1> gs;
	struct task_group *tg = gs.g[0];
	actors::scene s;
	// A has run (a task that never ran keeps its time as it is).
	s.run(s.A, [] { unit_sched_clock_ns += 1 * MS; });
	s.run(s.D, [] { unit_sched_clock_ns += 200 * MS; });
	move_to(s.A.task, tg);
	EXPECT_TRUE(s.A.task->se.cfs_rq == tg->cfs_rq[0]);
	EXPECT_EQ(s64(s.A.task->se.vruntime - tg->cfs_rq[0]->min_vruntime), -s64(sysctl_sched_latency / 2));
	s.run(s.A, [] {
		seen[0] = reinterpret_cast<unsigned long>(current->se.cfs_rq);
		seen[1] = reinterpret_cast<unsigned long>(current->se.parent);
	});
	EXPECT_EQ(seen[0], u64(reinterpret_cast<unsigned long>(tg->cfs_rq[0])));
	EXPECT_EQ(seen[1], u64(reinterpret_cast<unsigned long>(tg->se[0])));
	// Back to the root before the group goes.
	move_to(s.A.task, &root_task_group);
	EXPECT_TRUE(s.A.task->se.cfs_rq == &this_rq()->cfs);
	EXPECT_TRUE(s.A.task->se.parent == nullptr);
}

// A group's entity asleep (none of its tasks runnable) when its weight
// changes keeps its lead over its queue's floor as run time: the lead of a
// weight-1 group that ran one tick is 410 ms, and kept as it is at weight
// 10000 it would take the other groups a thousand times that tick to wear
// down.  Behind the floor, a sleeper's credit, it is kept.
OVTEST(task_group, sleeping_group_keeps_its_lead_in_run_time_at_a_new_weight)
{
	static const struct {
		const char *name;
		s64 from, to;
		s64 lead, want;
	} rows[] = {
		{"weight 1 to 10000", 1, 10000, 409600000, 40000},
		{"weight 10000 to 1", 10000, 1, 40000, 409600000},
		{"behind the floor", 1, 10000, -3 * s64(MS), -3 * s64(MS)},
	};
	groups<1> gs;
	struct sched_entity *se = gs.g[0]->se[0];
	struct cfs_rq *q = se->cfs_rq;
	ASSERT_TRUE(!se->on_rq);
	for (const auto &r : rows) {
		t->context = r.name;
		EXPECT_EQ(write_file(gs.g[0], "weight", r.from), 0);
		se->vruntime = q->min_vruntime + u64(r.lead);
		EXPECT_EQ(write_file(gs.g[0], "weight", r.to), 0);
		EXPECT_EQ(se->load.weight, gs.g[0]->shares);
		EXPECT_EQ(s64(se->vruntime - q->min_vruntime), r.want);
	}
	t->context = nullptr;
}

// Fork joins the child to its css set (and clears the set it was handed)
// before the scheduler's own step runs: the child must still start on the
// queue of its css set's group, not the root's.
OVTEST(task_group, a_forked_child_starts_in_its_css_sets_group)
{
	groups<1> gs;
	struct task_group *tg = gs.g[0];
	actors::scene s;
	struct task_struct *p = s.A.task;
	const u64 vruntime = p->se.vruntime;
	static struct css_set set;
	set.subsys[cpu_cgrp_id] = &tg->css;
	struct css_set *old = p->cgroups;
	WRITE_ONCE(p->cgroups, &set);
	struct kernel_clone_args args = {};
	sched_post_fork(p, &args);
	EXPECT_TRUE(p->sched_task_group == tg);
	EXPECT_TRUE(p->se.cfs_rq == tg->cfs_rq[0]);
	WRITE_ONCE(p->cgroups, old);
	p->se.vruntime = vruntime;
	// Back to the root before the group goes.
	move_to(p, &root_task_group);
	p->se.vruntime = vruntime;
	EXPECT_TRUE(p->se.cfs_rq == &this_rq()->cfs);
}

namespace {
// The position of each queue on the leaf list, -1 when not listed.
void leaf_positions(struct cfs_rq *const *qs, int *pos, int n)
{
	for (int k = 0; k < n; k++)
		pos[k] = -1;
	struct rq *rq = this_rq();
	struct cfs_rq *q;
	int i = 0;
	list_for_each_entry(q, &rq->leaf_cfs_rq_list, leaf_cfs_rq_list) {
		for (int k = 0; k < n; k++)
			if (q == qs[k])
				pos[k] = i;
		i++;
	}
}
} // namespace

// A group two levels down hangs below its parent's entity.  Its queue
// joins the leaf list when a task is first queued there, before its
// parent's, which is before the root's; the list is whole again after
// each change, and an unlinked group's queue leaves it.
OVTEST(task_group, leaf_list_orders_children_before_parents)
{
	struct task_group *a = sched_create_group(&root_task_group);
	ASSERT_TRUE(!IS_ERR(a));
	sched_online_group(a, &root_task_group);
	struct task_group *b = sched_create_group(a);
	ASSERT_TRUE(!IS_ERR(b));
	sched_online_group(b, a);
	EXPECT_EQ(b->se[0]->depth, 1);
	EXPECT_TRUE(b->se[0]->cfs_rq == a->cfs_rq[0]);
	EXPECT_TRUE(b->se[0]->parent == a->se[0]);
	struct rq *rq = this_rq();
	EXPECT_TRUE(rq->tmp_alone_branch == &rq->leaf_cfs_rq_list);
	struct cfs_rq *qs[3] = {b->cfs_rq[0], a->cfs_rq[0], &rq->cfs};
	int pos[3];
	leaf_positions(qs, pos, 3);
	EXPECT_EQ(pos[0], -1);
	EXPECT_TRUE(pos[1] >= 0 && pos[1] < pos[2]);
	{
		actors::scene s;
		move_to(s.A.task, b);
		EXPECT_EQ(s.A.task->se.depth, 2);
		s.run(s.A, [] {});
		EXPECT_TRUE(rq->tmp_alone_branch == &rq->leaf_cfs_rq_list);
		leaf_positions(qs, pos, 3);
		EXPECT_TRUE(pos[0] >= 0 && pos[0] < pos[1] && pos[1] < pos[2]);
		move_to(s.A.task, &root_task_group);
	}
	sched_offline_group(b);
	EXPECT_EQ(b->cfs_rq[0]->on_list, 0);
	sched_offline_group(a);
	leaf_positions(qs, pos, 3);
	EXPECT_EQ(pos[0], -1);
	EXPECT_EQ(pos[1], -1);
	EXPECT_TRUE(rq->tmp_alone_branch == &rq->leaf_cfs_rq_list);
	sched_free_group(b);
	sched_free_group(a);
}

namespace {
bool on_group_list(struct task_group *tg)
{
	struct task_group *pos;
	list_for_each_entry(pos, &task_groups, list)
		if (pos == tg)
			return true;
	return false;
}
} // namespace

// A new session's autogroup exists with the switch off, but its tasks run
// in the root group until the switch is on and they are next moved; the
// group is named after the autogroup, and goes when its last process
// leaves it.
OVTEST(task_group, autogroup_follows_the_switch)
{
	keep<unsigned int> enabled(sysctl_sched_autogroup_enabled);
	actors::scene s;
	struct task_struct *p = s.A.task;
	sched_autogroup_create_attach(p);
	EXPECT_TRUE(p->sched_task_group == &root_task_group);
	sysctl_sched_autogroup_enabled = 1;
	sched_move_task(p);
	struct task_group *ag = p->sched_task_group;
	ASSERT_TRUE(ag != &root_task_group && ag->autogroup != nullptr);
	EXPECT_TRUE(p->se.cfs_rq == ag->cfs_rq[0]);
	char name[32];
	int len = autogroup_path(ag, name, sizeof name);
	EXPECT_EQ(len, int(strlen(name)));
	EXPECT_EQ(strncmp(name, "/autogroup-", 11), 0);
	EXPECT_EQ(autogroup_path(&root_task_group, name, sizeof name), 0);
	// A task of a cgroup's own group keeps it.
	struct task_group other;
	EXPECT_TRUE(autogroup_task_group(p, &other) == &other);
	EXPECT_TRUE(on_group_list(ag));
	sched_autogroup_detach(p);
	EXPECT_TRUE(p->sched_task_group == &root_task_group);
	EXPECT_FALSE(on_group_list(ag));
}

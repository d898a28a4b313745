// Task groups and the cpu controller: a cgroup with the controller owns a
// group whose fair entity competes with its siblings' by the group's
// weight ("cpu.weight", "cpu.weight.nice", legacy "cpu.shares").  A task
// follows its cgroup's group (or its session's autogroup) at fork and when
// it is moved.
#include "sched.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>

namespace {

struct task_group *css_tg(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct task_group, css) : nullptr;
}

void sched_free_group_rcu(struct rcu_head *rhp)
{
	sched_free_group(container_of(rhp, struct task_group, rcu));
}

struct cgroup_subsys_state *cpu_cgroup_css_alloc(struct cgroup_subsys_state *parent_css)
{
	struct task_group *parent = css_tg(parent_css);
	if (!parent)
		return &root_task_group.css;
	struct task_group *tg = sched_create_group(parent);
	if (IS_ERR(tg))
		return static_cast<struct cgroup_subsys_state *>(ERR_PTR(-ENOMEM));
	return &tg->css;
}

int cpu_cgroup_css_online(struct cgroup_subsys_state *css)
{
	struct task_group *parent = css_tg(css->parent);
	if (parent)
		sched_online_group(css_tg(css), parent);
	return 0;
}

void cpu_cgroup_css_released(struct cgroup_subsys_state *css)
{
	sched_offline_group(css_tg(css));
}

// The core has waited a grace period since the release.
void cpu_cgroup_css_free(struct cgroup_subsys_state *css)
{
	struct task_group *tg = css_tg(css);
	if (tg != &root_task_group)
		sched_free_group(tg);
}

// A task still being made has no queue to leave: it joins its group when
// its fork finishes.
int cpu_cgroup_can_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	for (struct task_struct *task = cgroup_taskset_first(tset, &css); task;
	     task = cgroup_taskset_next(tset, &css)) {
		unsigned long flags = arch_local_irq_save();
		bool is_new = READ_ONCE(task->state) == TASK_NEW;
		arch_local_irq_restore(flags);
		if (is_new)
			return -EINVAL;
	}
	return 0;
}

void cpu_cgroup_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	for (struct task_struct *task = cgroup_taskset_first(tset, &css); task; task = cgroup_taskset_next(tset, &css))
		sched_move_task(task);
}

void cpu_cgroup_fork(struct task_struct *task)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(task, &rf);
	update_rq_clock(rq);
	sched_change_group(task, TASK_SET_GROUP);
	task_rq_unlock(rq, task, &rf);
}

u64 cpu_shares_read_u64(struct cgroup_subsys_state *css, const struct cftype *)
{
	return css_tg(css)->shares;
}

int cpu_shares_write_u64(struct cgroup_subsys_state *css, const struct cftype *, u64 shareval)
{
	if (shareval > 0xffffffffull)
		shareval = MAX_SHARES;
	return sched_group_set_shares(css_tg(css), static_cast<unsigned long>(shareval));
}

u64 cpu_weight_read_u64(struct cgroup_subsys_state *css, const struct cftype *)
{
	return (u64(css_tg(css)->shares) * 100 + 512) / 1024;
}

int cpu_weight_write_u64(struct cgroup_subsys_state *css, const struct cftype *, u64 weight)
{
	if (weight < 1 || weight > 10000)
		return -ERANGE;
	return sched_group_set_shares(css_tg(css), static_cast<unsigned long>((weight * 1024 + 50) / 100));
}

// The nice value whose weight is nearest; a tie keeps the lower nice.
s64 cpu_weight_nice_read_s64(struct cgroup_subsys_state *css, const struct cftype *)
{
	unsigned long weight = css_tg(css)->shares;
	unsigned long last_delta = ~0ul;
	int prio;
	for (prio = 0; prio < 40; prio++) {
		unsigned long w = static_cast<unsigned long>(sched_prio_to_weight[prio]);
		unsigned long delta = w > weight ? w - weight : weight - w;
		if (delta >= last_delta)
			break;
		last_delta = delta;
	}
	return prio - 1 - 20;
}

int cpu_weight_nice_write_s64(struct cgroup_subsys_state *css, const struct cftype *, s64 nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE)
		return -ERANGE;
	return sched_group_set_shares(css_tg(css), static_cast<unsigned long>(sched_prio_to_weight[nice + 20]));
}

constinit const struct cftype cpu_legacy_files[] = {
	{.name = "shares", .ss = &cpu_cgrp_subsys, .read_u64 = cpu_shares_read_u64, .write_u64 = cpu_shares_write_u64},
	{},
};

constinit const struct cftype cpu_files[] = {
	{.name = "weight",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &cpu_cgrp_subsys,
	 .read_u64 = cpu_weight_read_u64,
	 .write_u64 = cpu_weight_write_u64},
	{.name = "weight.nice",
	 .flags = CFTYPE_NOT_ON_ROOT,
	 .ss = &cpu_cgrp_subsys,
	 .read_s64 = cpu_weight_nice_read_s64,
	 .write_s64 = cpu_weight_nice_write_s64},
	{},
};

} // namespace

extern "C" {

struct task_group *sched_create_group(struct task_group *parent)
{
	auto *tg = static_cast<struct task_group *>(kmem_cache_zalloc(task_group_cache, GFP_KERNEL));
	if (!tg)
		return static_cast<struct task_group *>(ERR_PTR(-ENOMEM));
	if (!alloc_fair_sched_group(tg, parent)) {
		sched_free_group(tg);
		return static_cast<struct task_group *>(ERR_PTR(-ENOMEM));
	}
	return tg;
}

void sched_online_group(struct task_group *tg, struct task_group *parent)
{
	unsigned long flags = arch_local_irq_save();
	list_add_rcu(&tg->list, &task_groups);
	WARN_ON_ONCE(!parent);
	tg->parent = parent;
	INIT_LIST_HEAD(&tg->children);
	list_add_rcu(&tg->siblings, &parent->children);
	arch_local_irq_restore(flags);
	online_fair_sched_group(tg);
}

// Readers walking the lists under RCU may still pass through the group.
void sched_offline_group(struct task_group *tg)
{
	unregister_fair_sched_group(tg);
	unsigned long flags = arch_local_irq_save();
	list_del_rcu(&tg->list);
	list_del_rcu(&tg->siblings);
	arch_local_irq_restore(flags);
}

void sched_free_group(struct task_group *tg)
{
	free_fair_sched_group(tg);
	autogroup_free(tg);
	kmem_cache_free(task_group_cache, tg);
}

void sched_destroy_group(struct task_group *tg)
{
	call_rcu(&tg->rcu, sched_free_group_rcu);
}

void sched_change_group(struct task_struct *tsk, int type)
{
	struct task_group *tg = css_set_task_group(READ_ONCE(tsk->cgroups));
	tsk->sched_task_group = autogroup_task_group(tsk, tg);
	if (tsk->sched_class->task_change_group)
		tsk->sched_class->task_change_group(tsk, type);
	else
		set_task_rq(tsk, 0);
}

// The running task is rescheduled even into a group of the same weight:
// its new group may not be the one to run next.
void sched_move_task(struct task_struct *tsk)
{
	constexpr int flags = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(tsk, &rf);
	update_rq_clock(rq);
	bool queued = tsk->on_rq == 1;
	bool running = rq->curr == tsk;
	if (queued)
		dequeue_task(rq, tsk, flags);
	if (running)
		put_prev_task(rq, tsk);
	sched_change_group(tsk, TASK_MOVE_GROUP);
	if (queued)
		enqueue_task(rq, tsk, flags);
	if (running) {
		set_next_task(rq, tsk);
		resched_curr(rq);
	}
	task_rq_unlock(rq, tsk, &rf);
}

struct task_group *css_set_task_group(struct css_set *cset)
{
	struct task_group *tg = cset ? css_tg(cset->subsys[cpu_cgrp_id]) : nullptr;
	return tg ? tg : &root_task_group;
}

int task_group_cgroup_path(struct task_group *tg, char *buf, size_t len)
{
	struct cgroup *cgrp = tg->css.cgroup;
	if (!cgrp || !cgrp->kn)
		return 0;
	return kernfs_path(cgrp->kn, buf, len);
}

constinit struct cgroup_subsys cpu_cgrp_subsys = {
	.css_alloc = cpu_cgroup_css_alloc,
	.css_online = cpu_cgroup_css_online,
	.css_released = cpu_cgroup_css_released,
	.css_free = cpu_cgroup_css_free,
	.can_attach = cpu_cgroup_can_attach,
	.attach = cpu_cgroup_attach,
	.fork = cpu_cgroup_fork,
	.early_init = true,
	.threaded = true,
	.dfl_cftypes = cpu_files,
	.legacy_cftypes = cpu_legacy_files,
};
}

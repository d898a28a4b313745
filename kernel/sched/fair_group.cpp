// Task groups' fair queues and entities: the queue's and the entity's
// set-up, allocation, going online and away, and the group's shares.
#include "fair.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>

using namespace sched_fair;

extern "C" void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	cfs_rq->tasks_timeline = RB_ROOT_CACHED;
	cfs_rq->min_vruntime = static_cast<u64>(-(1ll << 20));
	cfs_rq->min_vruntime_copy = cfs_rq->min_vruntime;
}

extern "C" void init_tg_cfs_entry(struct task_group *tg, struct cfs_rq *cfs_rq, struct sched_entity *se, int cpu,
				  struct sched_entity *parent)
{
	struct rq *rq = cpu_rq(cpu);

	cfs_rq->tg = tg;
	cfs_rq->rq = rq;
	tg->cfs_rq[cpu] = cfs_rq;
	tg->se[cpu] = se;
	// The root group has no entity of its own.
	if (!se)
		return;
	if (!parent) {
		se->cfs_rq = &rq->cfs;
		se->depth = 0;
	} else {
		se->cfs_rq = parent->my_q;
		se->depth = parent->depth + 1;
	}
	se->my_q = cfs_rq;
	update_load_set(&se->load, NICE_0_LOAD);
	se->parent = parent;
}

// One element per array: the one CPU's queue and entity.
extern "C" __cold int alloc_fair_sched_group(struct task_group *tg, struct task_group *parent)
{
	tg->cfs_rq = static_cast<struct cfs_rq **>(kcalloc(1, sizeof(struct cfs_rq *), GFP_KERNEL));
	if (!tg->cfs_rq)
		return 0;
	tg->se = static_cast<struct sched_entity **>(kcalloc(1, sizeof(struct sched_entity *), GFP_KERNEL));
	if (!tg->se)
		return 0;
	tg->shares = NICE_0_LOAD;
	auto *cfs_rq = static_cast<struct cfs_rq *>(kzalloc(sizeof(struct cfs_rq), GFP_KERNEL));
	if (!cfs_rq)
		return 0;
	auto *se = static_cast<struct sched_entity *>(kzalloc(sizeof(struct sched_entity), GFP_KERNEL));
	if (!se) {
		kfree(cfs_rq);
		return 0;
	}
	init_cfs_rq(cfs_rq);
	init_tg_cfs_entry(tg, cfs_rq, se, 0, parent->se[0]);
	init_entity_runnable_average(se);
	return 1;
}

// The group's entity joins its queue's branch of the leaf list, as a task
// attached there would.
extern "C" __cold void online_fair_sched_group(struct task_group *tg)
{
	struct rq *rq = rq_of(tg->cfs_rq[0]);
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	struct sched_entity *se = tg->se[0];
	se->depth = se->parent ? se->parent->depth + 1 : 0;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	cfs_rq_util_change(cfs_rq, 0);
	list_add_leaf_cfs_rq(cfs_rq);
	propagate_entity_cfs_rq(se);
	WARN_ON_ONCE(rq->tmp_alone_branch != &rq->leaf_cfs_rq_list);
	rq_unlock_irqrestore(rq, &rf);
}

extern "C" __cold void unregister_fair_sched_group(struct task_group *tg)
{
	struct cfs_rq *cfs_rq = tg->cfs_rq[0];
	if (!cfs_rq->on_list)
		return;
	struct rq *rq = rq_of(cfs_rq);
	struct rq_flags rf;
	rq_lock_irqsave(rq, &rf);
	if (rq->tmp_alone_branch == &cfs_rq->leaf_cfs_rq_list)
		rq->tmp_alone_branch = cfs_rq->leaf_cfs_rq_list.prev;
	list_del_rcu(&cfs_rq->leaf_cfs_rq_list);
	cfs_rq->on_list = 0;
	rq_unlock_irqrestore(rq, &rf);
}

extern "C" __cold void free_fair_sched_group(struct task_group *tg)
{
	if (tg->cfs_rq)
		kfree(tg->cfs_rq[0]);
	if (tg->se)
		kfree(tg->se[0]);
	kfree(tg->cfs_rq);
	kfree(tg->se);
}

constinit struct mutex shares_mutex;
BSS_INIT_LIST_HEAD(shares_mutex_waiters, &shares_mutex.wait_list);

// The new weight is taken in at once from the group's entity up: a queued
// entity's queue changes its total now, not at its next visit.
extern "C" __cold int sched_group_set_shares(struct task_group *tg, unsigned long shares)
{
	if (!tg->se[0])
		return -EINVAL;
	shares = shares < MIN_SHARES ? MIN_SHARES : shares > MAX_SHARES ? MAX_SHARES : shares;
	mutex_lock(&shares_mutex);
	if (tg->shares != shares) {
		tg->shares = shares;
		struct rq *rq = rq_of(tg->cfs_rq[0]);
		struct rq_flags rf;
		rq_lock_irqsave(rq, &rf);
		update_rq_clock(rq);
		for (struct sched_entity *se = tg->se[0]; se; se = se->parent) {
			cfs_rq_util_change(cfs_rq_of(se), 0);
			update_cfs_group(se);
		}
		rq_unlock_irqrestore(rq, &rf);
	}
	mutex_unlock(&shares_mutex);
	return 0;
}

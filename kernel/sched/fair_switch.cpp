// A task's moves into, out of and within the fair class: leaving, its
// entity's virtual time is made relative to the queue it leaves (unless
// it already is, as a queued, new or waking task's is), and joining,
// absolute again on the queue it joins; the class switches, the moves
// between task groups and a priority change's preemption test.  The
// class's queueing and picking are fair.cpp's.
#include "fair.h"

using namespace sched_fair;

namespace {

// Whether the task's virtual time is already relative to its queue.
bool vruntime_normalized(struct task_struct *p)
{
	if (p->on_rq)
		return true;
	if (!p->se.sum_exec_runtime)
		return true;
	if (p->state == TASK_WAKING && p->sched_remote_wakeup)
		return true;
	return false;
}

void detach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	if (!vruntime_normalized(p)) {
		place_entity(cfs_rq, se, 0);
		se->vruntime -= cfs_rq->min_vruntime;
	}
	cfs_rq_util_change(cfs_rq, 0);
	list_add_leaf_cfs_rq(cfs_rq);
	propagate_entity_cfs_rq(se);
}

void attach_task_cfs_rq(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	se->depth = se->parent ? se->parent->depth + 1 : 0;
	cfs_rq_util_change(cfs_rq, 0);
	list_add_leaf_cfs_rq(cfs_rq);
	propagate_entity_cfs_rq(se);
	if (!vruntime_normalized(p))
		se->vruntime += cfs_rq->min_vruntime;
}

} // namespace

namespace sched_fair {

// The task's entity joins the queue of the group it now belongs to
// (`sched_task_group`): at fork it is simply placed there; moved, it leaves
// its old queue with its virtual time made relative to it and joins the new
// one as a class switch would, without the preemption check.
void task_change_group_fair(struct task_struct *p, int type)
{
	switch (type) {
	case TASK_SET_GROUP:
		set_task_rq(p, 0);
		p->se.depth = p->se.parent ? p->se.parent->depth + 1 : 0;
		break;
	case TASK_MOVE_GROUP:
		detach_task_cfs_rq(p);
		set_task_rq(p, 0);
		attach_task_cfs_rq(p);
		break;
	}
}

void switched_from_fair(struct rq *, struct task_struct *p)
{
	detach_task_cfs_rq(p);
}

void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	attach_task_cfs_rq(p);
	if (task_on_rq_queued(p)) {
		if (rq->curr == p)
			resched_curr(rq);
		else
			check_preempt_curr(rq, p, 0);
	}
}

void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->cfs.nr_running == 1)
		return;
	if (rq->curr == p) {
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

} // namespace sched_fair

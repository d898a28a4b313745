// What the fair class's files share: the entity and queue accessors, the
// load-weight arithmetic, the leaf-list and group-weight updates the
// task-group code calls into, and the class slots of a task's moves.
#pragma once

#include "sched.h"

#include <ovrin/math64.h>

namespace sched_fair {

inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}

inline bool entity_is_task(const struct sched_entity *se)
{
	return !se->my_q;
}

inline struct rq *rq_of(struct cfs_rq *cfs_rq)
{
	return cfs_rq->rq;
}

inline struct cfs_rq *cfs_rq_of(struct sched_entity *se)
{
	return se->cfs_rq;
}

inline struct cfs_rq *group_cfs_rq(struct sched_entity *se)
{
	return se->my_q;
}

inline struct sched_entity *parent_entity(struct sched_entity *se)
{
	return se->parent;
}

inline bool task_has_idle_policy(const struct task_struct *p)
{
	return idle_policy(p->policy);
}

inline u64 max_vruntime(u64 max, u64 v)
{
	return static_cast<s64>(v - max) > 0 ? v : max;
}

inline u64 min_vruntime(u64 min, u64 v)
{
	return static_cast<s64>(v - min) < 0 ? v : min;
}

inline bool entity_before(const struct sched_entity *a, const struct sched_entity *b)
{
	return static_cast<s64>(a->vruntime - b->vruntime) < 0;
}

inline void update_load_add(struct load_weight *lw, unsigned long inc)
{
	lw->weight += inc;
	lw->inv_weight = 0;
}

inline void update_load_sub(struct load_weight *lw, unsigned long dec)
{
	lw->weight -= dec;
	lw->inv_weight = 0;
}

inline void update_load_set(struct load_weight *lw, unsigned long w)
{
	lw->weight = w;
	lw->inv_weight = 0;
}

// How far ahead of floor an entity's time stands once its weight goes
// from old to weight.  The lead is service it had at the old weight, to be
// worn down at the old rate: kept as it is, a task reniced from 19 to -20
// would wait 5900 times longer than its lead was worth (seconds, for one
// tick run ahead), one reniced the other way would be let off its debt.
// Kept as run time, it scales by old / weight.  A time behind the floor is
// a sleeper's credit, bounded where it wakes: kept.
inline u64 lead_at_weight(u64 vruntime, u64 floor, unsigned long old, unsigned long weight)
{
	s64 lead = static_cast<s64>(vruntime - floor);
	if (lead <= 0 || old == weight || !old || !weight)
		return vruntime;
	return floor + mul_u64_u64_div_u64(static_cast<u64>(lead), old, weight);
}

// The run queue's frequency hook, at the points where a load average
// would change.
inline void cfs_rq_util_change(struct cfs_rq *cfs_rq, unsigned int flags)
{
	struct rq *rq = rq_of(cfs_rq);
	if (&rq->cfs == cfs_rq)
		cpufreq_update_util(rq, flags);
}

inline bool sched_idle_rq(struct rq *rq)
{
	return rq->nr_running && rq->nr_running == rq->cfs.idle_h_nr_running;
}

inline bool hrtick_enabled(struct rq *)
{
	return sched_feat(HRTICK);
}

// The class slots of a task's moves (fair_switch.cpp).
void task_change_group_fair(struct task_struct *p, int type);
void switched_from_fair(struct rq *rq, struct task_struct *p);
void switched_to_fair(struct rq *rq, struct task_struct *p);
void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio);

} // namespace sched_fair

__BEGIN_DECLS
// A group's entity weighs what its group's shares say.
void update_cfs_group(struct sched_entity *se);
// Puts the queue on the run queue's leaf list; true when the branch it
// joined is connected to the tree.
bool list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq);
// Adds the entity's ancestors' queues to the leaf list up to a connected one.
void propagate_entity_cfs_rq(struct sched_entity *se);
__END_DECLS

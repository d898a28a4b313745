// The fair class: processor time in proportion to load weight.  Each
// entity's virtual run time grows by its run time scaled by 1024 / weight;
// the queue runs the entity with the smallest, biased by the sleeper credit,
// the fork debit, the buddies and the wake-up granularity.  Task entities
// sit on their group's queue and group entities on their parent's, up to
// the run queue's own.
//
// One CPU: no balancing, no migration and no load averages; where an
// average would be updated only the frequency hook is called.  The
// tunables and the trace hooks are in fair_settings.cpp, the task groups'
// queues and shares in fair_group.cpp, a task's moves into, out of and
// within the class in fair_switch.cpp.
#include "fair.h"

#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/math64.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>

using namespace sched_fair;

namespace {

constexpr u64 WMULT_CONST = 0xffffffffu;
constexpr int WMULT_SHIFT = 32;
// A sleep this long makes the old virtual time meaningless.
constexpr s64 SLEEP_TOO_LONG = 1ll << 53;
constexpr unsigned int SCHED_CPUFREQ_IOWAIT = 1;

#define for_each_sched_entity(se) for (; se; se = se->parent)

u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = __calc_delta(delta, NICE_0_LOAD, &se->load);
	return delta;
}

// The period within which every runnable task runs once; computed in 64
// bits (n times the granularity passes 2^32 at five tasks with the largest
// allowed granularity).
u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return static_cast<u64>(nr_running) * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

__always_inline void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	struct rb_node *leftmost = rb_first_cached(&cfs_rq->tasks_timeline);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = nullptr;
	}
	if (leftmost) {
		struct sched_entity *se = rb_entry(leftmost, struct sched_entity, run_node);
		vruntime = curr ? min_vruntime(vruntime, se->vruntime) : se->vruntime;
	}
	cfs_rq->min_vruntime = max_vruntime(cfs_rq->min_vruntime, vruntime);
	cfs_rq->min_vruntime_copy = cfs_rq->min_vruntime;
}

__always_inline void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	// Equal virtual times queue behind the earlier ones.
	rb_add_cached(&se->run_node, &cfs_rq->tasks_timeline, [](struct rb_node *a, struct rb_node *b) {
		return entity_before(rb_entry(a, struct sched_entity, run_node),
				     rb_entry(b, struct sched_entity, run_node));
	});
}

__always_inline void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	rb_erase_cached(&se->run_node, &cfs_rq->tasks_timeline);
}

__always_inline struct sched_entity *first_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *left = rb_first_cached(&cfs_rq->tasks_timeline);
	return left ? rb_entry(left, struct sched_entity, run_node) : nullptr;
}

struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct rb_node *next = rb_next(&se->run_node);
	return next ? rb_entry(next, struct sched_entity, run_node) : nullptr;
}

void __update_curr(struct cfs_rq *cfs_rq, struct sched_entity *curr, u64 now)
{
	s64 delta_exec = static_cast<s64>(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;

	curr->exec_start = now;
	curr->sum_exec_runtime += delta_exec;
	curr->vruntime += calc_delta_fair(delta_exec, curr);
	update_min_vruntime(cfs_rq);

	if (entity_is_task(curr)) {
		struct task_struct *p = task_of(curr);
		trace_sched_stat_runtime(p, u64(delta_exec), curr->vruntime);
		// The group sums its run time only while a process CPU timer
		// is armed: the same test as the callee's, without the call.
		struct signal_struct *sig = p->signal;
		if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
			account_group_exec_runtime(p, u64(delta_exec));
		cpuacct_charge(p, delta_exec);
		cgroup_account_cputime(p, delta_exec);
	}
}

// The single place run time is charged; most calls find it charged already
// at this clock, and stop here.
__always_inline void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	if (unlikely(!curr))
		return;
	u64 now = rq_clock_task(rq_of(cfs_rq));
	if (now != curr->exec_start)
		__update_curr(cfs_rq, curr, now);
}

// A new weight for an entity, keeping its queue's total right: a queued
// entity leaves the total with its old weight (charged first when it is
// running) and comes back with the new one, its lead over the queue's
// floor kept as run time (and its place in the queue moved with it).  A
// group's entity off its queue sleeps, its time absolute: its lead is kept
// as well, or a group given ten thousand times its weight while its tasks
// slept would wake to a lead worth ten thousand times its run.
// A task's entity off its queue is the caller's (reweight_task).
void reweight_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, unsigned long weight, u32 inv_weight)
{
	bool queued = se->on_rq && cfs_rq->curr != se;
	if (se->on_rq) {
		if (!queued)
			update_curr(cfs_rq);
		else
			__dequeue_entity(cfs_rq, se);
		update_load_sub(&cfs_rq->load, se->load.weight);
		se->vruntime = lead_at_weight(se->vruntime, cfs_rq->min_vruntime, se->load.weight, weight);
	} else if (!entity_is_task(se)) {
		se->vruntime = lead_at_weight(se->vruntime, cfs_rq->min_vruntime, se->load.weight, weight);
	}
	update_load_set(&se->load, weight);
	se->load.inv_weight = inv_weight;
	if (se->on_rq) {
		update_load_add(&cfs_rq->load, se->load.weight);
		if (queued)
			__enqueue_entity(cfs_rq, se);
	}
}

inline void se_update_runnable(struct sched_entity *se)
{
	if (!entity_is_task(se))
		se->runnable_weight = se->my_q->h_nr_running;
}

} // namespace

// A group's entity weighs what its group's shares say.
extern "C" void update_cfs_group(struct sched_entity *se)
{
	struct cfs_rq *gcfs_rq = group_cfs_rq(se);
	if (!gcfs_rq)
		return;
	unsigned long shares = gcfs_rq->tg->shares;
	if (likely(se->load.weight == shares))
		return;
	reweight_entity(cfs_rq_of(se), se, shares, 0);
}

extern "C" bool list_add_leaf_cfs_rq(struct cfs_rq *cfs_rq)
{
	struct rq *rq = rq_of(cfs_rq);

	if (cfs_rq->on_list)
		return rq->tmp_alone_branch == &rq->leaf_cfs_rq_list;
	cfs_rq->on_list = 1;

	struct task_group *parent = cfs_rq->tg ? cfs_rq->tg->parent : nullptr;
	// The parent is already on the list: join it, which closes the branch.
	if (parent && parent->cfs_rq[0]->on_list) {
		list_add_tail(&cfs_rq->leaf_cfs_rq_list, &parent->cfs_rq[0]->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		return true;
	}
	if (!parent) {
		list_add_tail(&cfs_rq->leaf_cfs_rq_list, &rq->leaf_cfs_rq_list);
		rq->tmp_alone_branch = &rq->leaf_cfs_rq_list;
		return true;
	}
	// A branch of queues not yet connected to the tree.
	list_add(&cfs_rq->leaf_cfs_rq_list, rq->tmp_alone_branch);
	rq->tmp_alone_branch = &cfs_rq->leaf_cfs_rq_list;
	return false;
}

namespace {

void place_entity_at(struct cfs_rq *cfs_rq, struct sched_entity *se, u64 vruntime)
{
	u64 now = rq_clock_task(rq_of(cfs_rq));
	bool long_sleeper =
		se->exec_start && now > se->exec_start && static_cast<s64>(now - se->exec_start) > SLEEP_TOO_LONG;
	se->vruntime = long_sleeper ? vruntime : max_vruntime(se->vruntime, vruntime);
}

// place_entity's body, inline where a woken entity is queued.
__always_inline void __place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;

	// A new task starts one virtual slice late, so that forking does
	// not buy time.
	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);
	// A sleeper gets credit of at most half (or all) of the latency.
	if (!initial) {
		unsigned long thresh = sysctl_sched_latency;
		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	place_entity_at(cfs_rq, se, vruntime);
}

void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	bool renorm = !(flags & ENQUEUE_WAKEUP);
	bool curr = cfs_rq->curr == se;

	// The running entity lands at the present before the charge, the
	// others after it.
	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;

	cfs_rq_util_change(cfs_rq, 0);
	se_update_runnable(se);
	update_cfs_group(se);
	update_load_add(&cfs_rq->load, se->load.weight);
	cfs_rq->nr_running++;

	if (flags & ENQUEUE_WAKEUP)
		__place_entity(cfs_rq, se, 0);
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;

	if (cfs_rq->nr_running == 1)
		list_add_leaf_cfs_rq(cfs_rq);
}

// Clears one kind of buddy up the hierarchy, as long as each level's
// buddy is that level's entity.
template <struct sched_entity *cfs_rq::*buddy>
void __clear_buddies(struct sched_entity *se)
{
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		if (cfs_rq->*buddy != se)
			break;
		cfs_rq->*buddy = nullptr;
	}
}

__always_inline void clear_buddies(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (cfs_rq->last == se)
		__clear_buddies<&cfs_rq::last>(se);
	if (cfs_rq->next == se)
		__clear_buddies<&cfs_rq::next>(se);
	if (cfs_rq->skip == se)
		__clear_buddies<&cfs_rq::skip>(se);
}

void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	cfs_rq_util_change(cfs_rq, 0);
	se_update_runnable(se);

	clear_buddies(cfs_rq, se);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	update_load_sub(&cfs_rq->load, se->load.weight);
	cfs_rq->nr_running--;

	// Off the queue for a move: keep the time relative to the queue.
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;

	update_cfs_group(se);
	// A save without a move comes straight back: the floor stays.
	if ((flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE)
		update_min_vruntime(cfs_rq);
}

void set_next_buddy_kind(struct sched_entity *se, bool last)
{
	if (entity_is_task(se) && unlikely(task_has_idle_policy(task_of(se))))
		return;
	for_each_sched_entity(se) {
		if (WARN_ONCE(!se->on_rq, "!se->on_rq"))
			return;
		if (last)
			cfs_rq_of(se)->last = se;
		else
			cfs_rq_of(se)->next = se;
	}
}

void set_next_buddy(struct sched_entity *se)
{
	set_next_buddy_kind(se, false);
}

void set_last_buddy(struct sched_entity *se)
{
	set_next_buddy_kind(se, true);
}

void set_skip_buddy(struct sched_entity *se)
{
	for_each_sched_entity(se)
		cfs_rq_of(se)->skip = se;
}

// 1 when curr is ahead of se by more than the (weight-scaled) wake-up
// granularity, -1 when it is not ahead at all.
int wakeup_preempt_entity(struct sched_entity *curr, struct sched_entity *se)
{
	s64 vdiff = static_cast<s64>(curr->vruntime - se->vruntime);
	if (vdiff <= 0)
		return -1;
	if (vdiff > static_cast<s64>(calc_delta_fair(sysctl_sched_wakeup_granularity, se)))
		return 1;
	return 0;
}

__always_inline struct sched_entity *pick_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	struct sched_entity *left = first_entity(cfs_rq);
	if (!left || (curr && entity_before(curr, left)))
		left = curr;
	struct sched_entity *se = left;

	// Pass over the entity that yielded if another is close enough.
	if (cfs_rq->skip == se) {
		struct sched_entity *second;
		if (se == curr) {
			second = first_entity(cfs_rq);
		} else {
			second = __pick_next_entity(se);
			if (!second || (curr && entity_before(curr, second)))
				second = curr;
		}
		if (second && wakeup_preempt_entity(second, left) < 1)
			se = second;
	}

	if (cfs_rq->next && wakeup_preempt_entity(cfs_rq->next, left) < 1)
		se = cfs_rq->next;
	else if (cfs_rq->last && wakeup_preempt_entity(cfs_rq->last, left) < 1)
		se = cfs_rq->last;

	clear_buddies(cfs_rq, se);
	return se;
}

__always_inline void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (se->on_rq) {
		__dequeue_entity(cfs_rq, se);
		cfs_rq_util_change(cfs_rq, 0);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

__always_inline void put_prev_entity(struct cfs_rq *cfs_rq, struct sched_entity *prev)
{
	if (prev->on_rq) {
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, prev);
		cfs_rq_util_change(cfs_rq, 0);
	}
	cfs_rq->curr = nullptr;
}

void hrtick_start_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	WARN_ONCE(task_rq(p) != rq, "task_rq(p) != rq");
	if (rq->cfs.h_nr_running > 1) {
		u64 slice = sched_slice(cfs_rq, se);
		u64 ran = se->sum_exec_runtime - se->prev_sum_exec_runtime;
		s64 delta = static_cast<s64>(slice - ran);
		if (delta < 0) {
			if (task_running(rq, p))
				resched_curr(rq);
			return;
		}
		hrtick_start(rq, static_cast<u64>(delta));
	}
}

void hrtick_update(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	if (!hrtick_enabled(rq) || curr->sched_class != &fair_sched_class)
		return;
	if (cfs_rq_of(&curr->se)->nr_running < sched_nr_latency)
		hrtick_start_fair(rq, curr);
}

void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	// All three in 64 bits: a slice or a run of more than 4.29 s must
	// not wrap.
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;

	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		clear_buddies(cfs_rq, curr);
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;

	struct sched_entity *se = first_entity(cfs_rq);
	s64 delta = static_cast<s64>(curr->vruntime - se->vruntime);
	if (delta < 0)
		return;
	if (static_cast<u64>(delta) > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

void entity_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr, int queued)
{
	update_curr(cfs_rq);
	cfs_rq_util_change(cfs_rq, 0);
	update_cfs_group(curr);

	if (queued) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (!sched_feat(DOUBLE_TICK) && hrtimer_active(&rq_of(cfs_rq)->hrtick_timer))
		return;
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, curr);
}

// The queue both entities sit on, if any.
inline struct cfs_rq *is_same_group(struct sched_entity *se, struct sched_entity *pse)
{
	return se->cfs_rq == pse->cfs_rq ? se->cfs_rq : nullptr;
}

void find_matching_se(struct sched_entity **se, struct sched_entity **pse)
{
	int se_depth = (*se)->depth;
	int pse_depth = (*pse)->depth;

	while (se_depth > pse_depth) {
		se_depth--;
		*se = parent_entity(*se);
	}
	while (pse_depth > se_depth) {
		pse_depth--;
		*pse = parent_entity(*pse);
	}
	while (!is_same_group(*se, *pse)) {
		*se = parent_entity(*se);
		*pse = parent_entity(*pse);
		BUG_ON(!*se || !*pse);
	}
}

// --- Class slots ----------------------------------------------------------------

void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int idle = task_has_idle_policy(p);

	if (p->in_iowait)
		cpufreq_update_util(rq, SCHED_CPUFREQ_IOWAIT);

	for_each_sched_entity(se) {
		if (se->on_rq)
			break;
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle;
		flags = ENQUEUE_WAKEUP;
	}
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		cfs_rq_util_change(cfs_rq, 0);
		se_update_runnable(se);
		update_cfs_group(se);
		cfs_rq->h_nr_running++;
		cfs_rq->idle_h_nr_running += idle;
	}

	add_nr_running(rq, 1);

	// Close a branch of the leaf list an enqueue left open.
	for (se = &p->se; se; se = se->parent)
		if (list_add_leaf_cfs_rq(cfs_rq_of(se)))
			break;
	WARN_ONCE(rq->tmp_alone_branch != &rq->leaf_cfs_rq_list, "rq->tmp_alone_branch != &rq->leaf_cfs_rq_list");
	hrtick_update(rq);
}

void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	int task_sleep = flags & DEQUEUE_SLEEP;
	int idle = task_has_idle_policy(p);
	bool was_sched_idle = sched_idle_rq(rq);

	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle;

		// The group still has other entities: it stays queued.
		if (cfs_rq->load.weight) {
			se = parent_entity(se);
			if (task_sleep && se)
				set_next_buddy(se);
			break;
		}
		flags |= DEQUEUE_SLEEP;
	}
	for_each_sched_entity(se) {
		struct cfs_rq *cfs_rq = cfs_rq_of(se);
		cfs_rq_util_change(cfs_rq, 0);
		se_update_runnable(se);
		update_cfs_group(se);
		cfs_rq->h_nr_running--;
		cfs_rq->idle_h_nr_running -= idle;
	}

	sub_nr_running(rq, 1);
	if (!was_sched_idle && sched_idle_rq(rq))
		rq->next_balance = jiffies;
	hrtick_update(rq);
}

void yield_task_fair(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct cfs_rq *cfs_rq = cfs_rq_of(&curr->se);
	struct sched_entity *se = &curr->se;

	if (unlikely(rq->nr_running == 1))
		return;
	clear_buddies(cfs_rq, se);
	if (curr->policy != SCHED_BATCH) {
		update_rq_clock(rq);
		update_curr(cfs_rq);
		// The coming schedule needs no second clock read.
		rq_clock_skip_update(rq);
	}
	set_skip_buddy(se);
}

bool yield_to_task_fair(struct rq *rq, struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	if (!se->on_rq)
		return false;
	set_next_buddy(se);
	yield_task_fair(rq);
	return true;
}

void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	bool scale = cfs_rq->nr_running >= sched_nr_latency;
	bool next_buddy_marked = false;

	if (unlikely(se == pse))
		return;
	if (sched_feat(NEXT_BUDDY) && scale && !(wake_flags & WF_FORK)) {
		set_next_buddy(pse);
		next_buddy_marked = true;
	}
	if (test_tsk_need_resched(curr))
		return;

	if (unlikely(task_has_idle_policy(curr)) && likely(!task_has_idle_policy(p)))
		goto preempt;
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;

	find_matching_se(&se, &pse);
	update_curr(cfs_rq_of(se));
	if (wakeup_preempt_entity(se, pse) == 1) {
		if (!next_buddy_marked)
			set_next_buddy(pse);
		goto preempt;
	}
	return;

preempt:
	resched_curr(rq);
	if (unlikely(!se->on_rq || curr == rq->idle))
		return;
	if (sched_feat(LAST_BUDDY) && scale && entity_is_task(se))
		set_last_buddy(se);
}

struct task_struct *__pick_next_task_fair(struct rq *rq)
{
	return pick_next_task_fair(rq, nullptr, nullptr);
}

void put_prev_task_fair(struct rq *, struct task_struct *prev)
{
	struct sched_entity *se = &prev->se;
	for_each_sched_entity(se)
		put_prev_entity(cfs_rq_of(se), se);
}

void set_next_task_fair(struct rq *, struct task_struct *p, bool)
{
	struct sched_entity *se = &p->se;
	for_each_sched_entity(se)
		set_next_entity(cfs_rq_of(se), se);
}

void task_tick_fair(struct rq *, struct task_struct *curr, int queued)
{
	struct sched_entity *se = &curr->se;
	for_each_sched_entity(se)
		entity_tick(cfs_rq_of(se), se, queued);
}

void task_fork_fair(struct task_struct *p)
{
	struct rq *rq = this_rq();
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);

	// The parent's queue.
	struct cfs_rq *cfs_rq = current->se.cfs_rq ? cfs_rq_of(&current->se) : &rq->cfs;
	struct sched_entity *curr = cfs_rq->curr;
	struct sched_entity *se = &p->se;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
		// A child reset on fork weighs less than its parent: it starts
		// as far ahead as the parent in run time, not in the parent's
		// virtual time.
		if (unlikely(se->load.weight != curr->load.weight))
			se->vruntime =
				lead_at_weight(se->vruntime, cfs_rq->min_vruntime, curr->load.weight, se->load.weight);
	}
	place_entity(cfs_rq, se, 1);

	if (sysctl_sched_child_runs_first && curr && entity_before(curr, se)) {
		u64 v = curr->vruntime;
		curr->vruntime = se->vruntime;
		se->vruntime = v;
		resched_curr(rq);
	}
	se->vruntime -= cfs_rq->min_vruntime;
	rq_unlock_irqrestore(rq, &rf);
}

} // namespace

extern "C" void propagate_entity_cfs_rq(struct sched_entity *se)
{
	for (se = se->parent; se; se = se->parent)
		if (list_add_leaf_cfs_rq(cfs_rq_of(se)))
			break;
}

namespace {

unsigned int get_rr_interval_fair(struct rq *rq, struct task_struct *p)
{
	if (!rq->cfs.load.weight)
		return 0;
	// One jiffy is 4000000 ns at 250 Hz.
	return static_cast<unsigned int>(sched_slice(cfs_rq_of(&p->se), &p->se)) / 4000000u;
}

} // namespace

extern "C" void update_curr_fair(struct rq *rq)
{
	update_curr(cfs_rq_of(&rq->curr->se));
}

extern "C" u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw)
{
	if (!lw->inv_weight)
		lw->inv_weight =
			lw->weight ? static_cast<u32>(WMULT_CONST / lw->weight) : static_cast<u32>(WMULT_CONST);

	u64 fact = static_cast<u64>(static_cast<u32>(weight)) * lw->inv_weight;
	int shift = WMULT_SHIFT;
	while (fact >> 32) {
		fact >>= 1;
		shift--;
	}

	u32 lo = static_cast<u32>(delta_exec);
	u32 hi = static_cast<u32>(delta_exec >> 32);
	u64 ret = (static_cast<u64>(lo) * fact) >> shift;
	if (hi)
		ret += (static_cast<u64>(hi) * fact) << (32 - shift);
	return ret;
}

extern "C" u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	unsigned int nr_running = cfs_rq->nr_running;
	if (sched_feat(ALT_PERIOD))
		nr_running = rq_of(cfs_rq)->cfs.h_nr_running;
	u64 slice = __sched_period(nr_running + !se->on_rq);

	for_each_sched_entity(se) {
		struct cfs_rq *q = cfs_rq_of(se);
		struct load_weight *load = &q->load;
		struct load_weight lw;
		if (unlikely(!se->on_rq)) {
			lw = q->load;
			update_load_add(&lw, se->load.weight);
			load = &lw;
		}
		slice = __calc_delta(slice, se->load.weight, load);
	}
	if (sched_feat(BASE_SLICE) && slice < sysctl_sched_min_granularity)
		slice = sysctl_sched_min_granularity;
	return slice;
}

extern "C" void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	__place_entity(cfs_rq, se, initial);
}

extern "C" struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	return first_entity(cfs_rq);
}

extern "C" struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq)
{
	struct rb_node *last = rb_last(&cfs_rq->tasks_timeline.rb_root);
	return last ? rb_entry(last, struct sched_entity, run_node) : nullptr;
}

extern "C" struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se;
	struct task_struct *p;

	if (!cfs_rq->nr_running)
		return nullptr;

	if (!prev || prev->sched_class != &fair_sched_class) {
		if (prev)
			put_prev_task(rq, prev);
		do {
			se = pick_next_entity(cfs_rq, nullptr);
			set_next_entity(cfs_rq, se);
			cfs_rq = group_cfs_rq(se);
		} while (cfs_rq);
		p = task_of(se);
	} else {
		do {
			struct sched_entity *curr = cfs_rq->curr;
			if (curr) {
				if (curr->on_rq)
					update_curr(cfs_rq);
				else
					curr = nullptr;
			}
			se = pick_next_entity(cfs_rq, curr);
			cfs_rq = group_cfs_rq(se);
		} while (cfs_rq);
		p = task_of(se);

		// Touch only the levels where the two differ.
		if (prev != p) {
			struct sched_entity *pse = &prev->se;
			while (!(cfs_rq = is_same_group(se, pse))) {
				int se_depth = se->depth;
				int pse_depth = pse->depth;
				if (se_depth <= pse_depth) {
					put_prev_entity(cfs_rq_of(pse), pse);
					pse = parent_entity(pse);
				}
				if (se_depth >= pse_depth) {
					set_next_entity(cfs_rq_of(se), se);
					se = parent_entity(se);
				}
			}
			put_prev_entity(cfs_rq, pse);
			set_next_entity(cfs_rq, se);
		}
	}

	if (hrtick_enabled(rq))
		hrtick_start_fair(rq, p);
	return p;
}

// A new weight for a task in any class.  Out of the fair class its time is
// relative to the floor of the queue it left (switched_from_fair made it
// so) or 0 (it never ran there), and it comes back with that time: a task
// of nice 19 made real-time and then normal at nice 0 would otherwise come
// back 68 times as far ahead as its run.  A new task's time is relative
// until its first wake-up (0 before its class placed it).  In the class,
// off its queue, its time is relative while it is taken off for the change
// and absolute while it sleeps.
extern "C" void reweight_task(struct task_struct *p, const struct load_weight *lw)
{
	struct sched_entity *se = &p->se;
	if (p->sched_class != &fair_sched_class || p->state == TASK_NEW) {
		se->vruntime = lead_at_weight(se->vruntime, 0, se->load.weight, lw->weight);
		se->load = *lw;
		return;
	}
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	if (!se->on_rq)
		se->vruntime =
			lead_at_weight(se->vruntime, p->on_rq ? 0 : cfs_rq->min_vruntime, se->load.weight, lw->weight);
	reweight_entity(cfs_rq, se, lw->weight, lw->inv_weight);
}

// No per-entity load tracking and no group bandwidth on one CPU.
extern "C" void init_entity_runnable_average(struct sched_entity *)
{
}
extern "C" void post_init_entity_util_avg(struct task_struct *)
{
}
extern "C" void init_cfs_bandwidth(void *)
{
}
extern "C" void init_sched_fair_class(void)
{
}

extern "C" {
DEFINE_SCHED_CLASS(fair) = {
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.yield_to_task = yield_to_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = __pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = nullptr,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.get_rr_interval = get_rr_interval_fair,
	.update_curr = update_curr_fair,
	.task_change_group = task_change_group_fair,
};
}

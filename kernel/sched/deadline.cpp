// The deadline class: each task reserves dl_runtime in every dl_period,
// due dl_deadline after the period starts; the earliest absolute deadline
// runs.  A task that uses up its runtime is throttled until a timer
// replenishes it at its next period; admission keeps the reservations
// within the real-time limit.  Bandwidths are fractions of 2^20.
//
// One CPU: no migration, the admission domain is the one run queue.  A
// task that owns a lock a deadline task waits on runs here on the
// waiter's parameters (pi_se) and is replenished, never throttled, while
// so boosted.  Everything runs under the run-queue lock.
#include "sched.h"

#include <ovrin/cgroup.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/math64.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/sched_signal.h>
#include <ovrin/task.h>

#include <uapi/ovrin/sched.h>

extern "C" {
// Periods are taken from 100 µs to 2^22 µs (about 4.19 s).
constinit unsigned int sysctl_sched_dl_period_max = 1u << 22;
constinit unsigned int sysctl_sched_dl_period_min = 100;
constinit struct dl_bandwidth def_dl_bandwidth;
}

namespace {

constexpr u64 BW_UNIT = 1ull << 20;
constexpr u64 SCHED_FLAG_SUGOV = 0x10000000;
constexpr unsigned int DL_FLAGS_KEPT = SCHED_FLAG_SUGOV | SCHED_FLAG_RECLAIM | SCHED_FLAG_DL_OVERRUN;

inline struct task_struct *dl_task_of(struct sched_dl_entity *dl_se)
{
	return container_of(dl_se, struct task_struct, dl);
}

inline struct rq *rq_of_dl_rq(struct dl_rq *dl_rq)
{
	return container_of(dl_rq, struct rq, dl);
}

inline u64 global_rt_period()
{
	return u64(sysctl_sched_rt_period) * NSEC_PER_USEC;
}

inline u64 global_rt_runtime()
{
	return sysctl_sched_rt_runtime < 0 ? ~0ull : u64(sysctl_sched_rt_runtime) * NSEC_PER_USEC;
}

inline bool on_dl_rq(struct sched_dl_entity *dl_se)
{
	return !RB_EMPTY_NODE(&dl_se->rb_node);
}

inline bool dl_entity_is_special(const struct sched_dl_entity *dl_se)
{
	return dl_se->flags & SCHED_FLAG_SUGOV;
}

// The active and assigned bandwidth sums, with the warnings that catch a
// bookkeeping slip.
void add_running_bw(u64 bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw += bw;
	WARN_ONCE(dl_rq->running_bw < old, "dl_rq->running_bw < old");
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
	cpufreq_update_util(rq_of_dl_rq(dl_rq), 0);
}

void sub_running_bw(u64 bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->running_bw;
	dl_rq->running_bw -= bw;
	if (WARN_ONCE(dl_rq->running_bw > old, "dl_rq->running_bw > old"))
		dl_rq->running_bw = 0;
	cpufreq_update_util(rq_of_dl_rq(dl_rq), 0);
}

void add_rq_bw(u64 bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw += bw;
	WARN_ONCE(dl_rq->this_bw < old, "dl_rq->this_bw < old");
}

void sub_rq_bw(u64 bw, struct dl_rq *dl_rq)
{
	u64 old = dl_rq->this_bw;
	dl_rq->this_bw -= bw;
	if (WARN_ONCE(dl_rq->this_bw > old, "dl_rq->this_bw > old"))
		dl_rq->this_bw = 0;
	WARN_ONCE(dl_rq->running_bw > dl_rq->this_bw, "dl_rq->running_bw > dl_rq->this_bw");
}

// Admission: the bandwidth a task holds from entering the class until it
// leaves or dies.
void dl_admit(struct dl_rq *dl_rq, u64 bw)
{
	dl_rq->total_bw += bw;
	dl_rq->extra_bw -= static_cast<u64>(static_cast<s64>(static_cast<s32>(bw)));
}

void dl_release(struct dl_rq *dl_rq, u64 bw)
{
	dl_rq->total_bw -= bw;
	dl_rq->extra_bw += static_cast<u64>(static_cast<s64>(static_cast<s32>(bw)));
}

bool dl_overflow(struct dl_rq *dl_rq, u64 old_bw, u64 new_bw)
{
	return dl_rq->bw != ~0ull && ((dl_rq->bw * 1024) >> 10) < dl_rq->total_bw - old_bw + new_bw;
}

void init_dl_rq_bw_ratio(struct dl_rq *dl_rq)
{
	if (global_rt_runtime() == ~0ull) {
		dl_rq->bw_ratio = 1 << 8;
		dl_rq->extra_bw = BW_UNIT;
	} else {
		dl_rq->bw_ratio = to_ratio(global_rt_runtime(), global_rt_period()) >> 12;
		dl_rq->extra_bw = to_ratio(global_rt_period(), global_rt_runtime());
	}
}

void cancel_inactive_timer(struct sched_dl_entity *dl_se)
{
	if (hrtimer_try_to_cancel(&dl_se->inactive_timer) == 1)
		put_task_struct(dl_task_of(dl_se));
}

// Gives p's admission back and forgets its reservation.  What p runs on
// stays: a boost it has goes on without the reservation.  A task blocked on
// a real-time mutex may be lending its entity to the owner it waits for
// (and the owners behind that one) until the chain walk that follows its
// change moves them: it keeps the reservation's times for them, and only
// its bandwidth stops counting.
void dl_release_task(struct dl_rq *dl_rq, struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct sched_dl_entity *pi_se = dl_se->pi_se;
	dl_release(dl_rq, dl_se->dl_bw);
	if (p->pi_blocked_on) {
		dl_se->dl_bw = 0;
		dl_se->dl_density = 0;
		dl_se->flags = 0;
	} else {
		__dl_clear_params(p);
	}
	dl_se->pi_se = pi_se;
}

// A blocked task's bandwidth leaves the run queue's sums: the active part
// while it is before its zero-lag time, and the assigned part.
void unassign_blocked(struct dl_rq *dl_rq, struct sched_dl_entity *dl_se)
{
	if (dl_se->dl_non_contending)
		sub_running_bw(dl_se->dl_bw, dl_rq);
	sub_rq_bw(dl_se->dl_bw, dl_rq);
}

// A blocked task's bandwidth stays active until its zero-lag time, when
// the remaining runtime would have been used at its reserved rate.
void task_non_contending(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct rq *rq = task_rq(p);
	struct dl_rq *dl_rq = &rq->dl;

	if (dl_se->dl_runtime == 0)
		return;
	WARN_ON(dl_se->dl_non_contending);

	s64 zerolag = dl_zero_lag(dl_se, rq_clock(rq));
	if (zerolag < 0 || hrtimer_active(&dl_se->inactive_timer)) {
		if (task_has_dl_policy(p))
			sub_running_bw(dl_se->dl_bw, dl_rq);
		if (!task_has_dl_policy(p) || p->state == TASK_DEAD) {
			if (p->state == TASK_DEAD)
				sub_rq_bw(dl_se->dl_bw, dl_rq);
			dl_release_task(dl_rq, p);
		}
		return;
	}
	dl_se->dl_non_contending = 1;
	get_task_struct(p);
	hrtimer_start(&dl_se->inactive_timer, static_cast<ktime_t>(zerolag), HRTIMER_MODE_REL_HARD);
}

void task_contending(struct sched_dl_entity *dl_se, int)
{
	struct dl_rq *dl_rq = &task_rq(dl_task_of(dl_se))->dl;
	if (dl_se->dl_runtime == 0)
		return;
	if (dl_se->dl_non_contending) {
		dl_se->dl_non_contending = 0;
		cancel_inactive_timer(dl_se);
	} else {
		add_running_bw(dl_se->dl_bw, dl_rq);
	}
}

void replenish_dl_entity(struct sched_dl_entity *dl_se)
{
	struct sched_dl_entity *pi_se = dl_se->pi_se;
	struct rq *rq = task_rq(dl_task_of(dl_se));
	BUG_ON(pi_se->dl_runtime == 0);

	// A boosted task of another class starts its first instance here.
	if (dl_se->dl_deadline == 0) {
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = static_cast<s64>(pi_se->dl_runtime);
	}
	if (dl_se->dl_yielded && dl_se->runtime > 0)
		dl_se->runtime = 0;
	while (dl_se->runtime <= 0) {
		dl_se->deadline += pi_se->dl_period;
		dl_se->runtime += static_cast<s64>(pi_se->dl_runtime);
	}
	if (dl_time_before(dl_se->deadline, rq_clock(rq))) {
		static bool told;
		if (!told) {
			told = true;
			printk_deferred("sched: DL replenish lagged too much\n");
		}
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = static_cast<s64>(pi_se->dl_runtime);
	}
	dl_se->dl_yielded = 0;
	dl_se->dl_throttled = 0;
}

// Whether the remaining runtime, run from now, would go past the rate
// pi_se reserves before the deadline (the test in units of about 1 µs).
bool dl_entity_overflow(struct sched_dl_entity *dl_se, struct sched_dl_entity *pi_se, u64 t)
{
	u64 left = (pi_se->dl_deadline >> 10) * static_cast<u64>(dl_se->runtime >> 10);
	u64 right = ((dl_se->deadline - t) >> 10) * (pi_se->dl_runtime >> 10);
	return dl_time_before(right, left);
}

void update_dl_entity(struct sched_dl_entity *dl_se)
{
	struct sched_dl_entity *pi_se = dl_se->pi_se;
	struct rq *rq = task_rq(dl_task_of(dl_se));
	if (dl_time_before(dl_se->deadline, rq_clock(rq)) || dl_entity_overflow(dl_se, pi_se, rq_clock(rq))) {
		if (dl_se->dl_deadline != dl_se->dl_period && !is_dl_boosted(dl_se) &&
		    !dl_time_before(dl_se->deadline, rq_clock(rq))) {
			dl_se->runtime = static_cast<s64>((dl_se->dl_density * (dl_se->deadline - rq_clock(rq))) >> 20);
			return;
		}
		dl_se->deadline = rq_clock(rq) + pi_se->dl_deadline;
		dl_se->runtime = static_cast<s64>(pi_se->dl_runtime);
	}
}

inline u64 dl_next_period(struct sched_dl_entity *dl_se)
{
	return dl_se->deadline - dl_se->dl_deadline + dl_se->dl_period;
}

// Arms the replenishment for the next period start; 0 when that is
// already past (the caller replenishes at once).
int start_dl_timer(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	struct hrtimer *timer = &dl_se->dl_timer;
	struct rq *rq = task_rq(p);

	ktime_t now = hrtimer_cb_get_time(timer);
	s64 act = static_cast<s64>(dl_next_period(dl_se));
	act += now - static_cast<s64>(rq_clock(rq));
	if ((act - now) / static_cast<s64>(NSEC_PER_USEC) < 0)
		return 0;
	if (!hrtimer_is_queued(timer)) {
		get_task_struct(p);
		hrtimer_start(timer, act, HRTIMER_MODE_ABS_HARD);
	}
	return 1;
}

void __enqueue_dl_entity(struct dl_rq *dl_rq, struct sched_dl_entity *dl_se)
{
	struct rb_node **link = &dl_rq->root.rb_root.rb_node;
	struct rb_node *parent = nullptr;
	bool leftmost = true;

	BUG_ON(on_dl_rq(dl_se));
	while (*link) {
		parent = *link;
		struct sched_dl_entity *entry = rb_entry(parent, struct sched_dl_entity, rb_node);
		if (dl_time_before(dl_se->deadline, entry->deadline)) {
			link = &parent->rb_left;
		} else {
			link = &parent->rb_right;
			leftmost = false;
		}
	}
	rb_link_node(&dl_se->rb_node, parent, link);
	rb_insert_color_cached(&dl_se->rb_node, &dl_rq->root, leftmost);

	WARN_ON(!dl_prio(dl_task_of(dl_se)->prio));
	dl_rq->dl_nr_running++;
	add_nr_running(rq_of_dl_rq(dl_rq), 1);
}

void __dequeue_dl_entity(struct dl_rq *dl_rq, struct sched_dl_entity *dl_se)
{
	if (!on_dl_rq(dl_se))
		return;
	rb_erase_cached(&dl_se->rb_node, &dl_rq->root);
	RB_CLEAR_NODE(&dl_se->rb_node);
	WARN_ON(!dl_rq->dl_nr_running);
	dl_rq->dl_nr_running--;
	sub_nr_running(rq_of_dl_rq(dl_rq), 1);
}

void enqueue_dl_entity(struct sched_dl_entity *dl_se, int flags)
{
	struct dl_rq *dl_rq = &task_rq(dl_task_of(dl_se))->dl;
	BUG_ON(on_dl_rq(dl_se));
	if (flags & ENQUEUE_WAKEUP) {
		task_contending(dl_se, flags);
		update_dl_entity(dl_se);
	} else if (flags & ENQUEUE_REPLENISH) {
		replenish_dl_entity(dl_se);
	} else if ((flags & ENQUEUE_RESTORE) && dl_time_before(dl_se->deadline, rq_clock(rq_of_dl_rq(dl_rq)))) {
		// A boosted task of another class has no parameters of its own.
		dl_se->deadline = rq_clock(rq_of_dl_rq(dl_rq)) + dl_se->pi_se->dl_deadline;
		dl_se->runtime = static_cast<s64>(dl_se->pi_se->dl_runtime);
	}
	__enqueue_dl_entity(dl_rq, dl_se);
}

bool is_leftmost(struct sched_dl_entity *dl_se, struct dl_rq *dl_rq)
{
	return rb_first_cached(&dl_rq->root) == &dl_se->rb_node;
}

// The reclaiming rule: a task may also use what blocked tasks and the
// unreserved bandwidth leave, so its runtime drains more slowly.
u64 grub_reclaim(u64 delta, struct rq *rq, struct sched_dl_entity *dl_se)
{
	u64 u_inact = rq->dl.this_bw - rq->dl.running_bw;
	u64 u_act_min = (dl_se->dl_bw * rq->dl.bw_ratio) >> 8;
	u64 u_act;
	if (u_inact + rq->dl.extra_bw > BW_UNIT - u_act_min)
		u_act = u_act_min;
	else
		u_act = BW_UNIT - u_inact - rq->dl.extra_bw;
	return (delta * u_act) >> 20;
}

void update_curr_dl(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	struct sched_dl_entity *dl_se = &curr->dl;

	if (!dl_prio(curr->prio) || !on_dl_rq(dl_se))
		return;
	u64 now = rq_clock_task(rq);
	s64 delta = static_cast<s64>(now - curr->se.exec_start);
	if (delta <= 0) {
		if (!dl_se->dl_yielded)
			return;
		delta = 0;
	} else {
		curr->se.sum_exec_runtime += static_cast<u64>(delta);
		struct signal_struct *sig = curr->signal;
		if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
			account_group_exec_runtime(curr, static_cast<u64>(delta));
		curr->se.exec_start = now;
		cpuacct_charge(curr, static_cast<u64>(delta));
		cgroup_account_cputime(curr, static_cast<u64>(delta));

		u64 scaled = static_cast<u64>(delta);
		if (dl_se->flags & SCHED_FLAG_RECLAIM)
			scaled = grub_reclaim(scaled, rq, dl_se);
		dl_se->runtime -= static_cast<s64>(scaled);
	}

	if (dl_se->runtime <= 0 || dl_se->dl_yielded) {
		dl_se->dl_throttled = 1;
		if (dl_se->runtime <= 0 && (dl_se->flags & SCHED_FLAG_DL_OVERRUN))
			dl_se->dl_overrun = 1;
		__dequeue_dl_entity(&rq->dl, dl_se);
		// A boosted owner runs on until it gives the lock back.
		if (is_dl_boosted(dl_se) || !start_dl_timer(curr))
			enqueue_dl_entity(dl_se, ENQUEUE_REPLENISH);
		if (!on_dl_rq(dl_se) || !is_leftmost(dl_se, &rq->dl))
			resched_curr(rq);
	}

	// Deadline time counts against the real-time throttle too.
	if (sysctl_sched_rt_runtime >= 0 && sched_rt_bandwidth_account(&rq->rt))
		rq->rt.rt_time += static_cast<u64>(delta);
}

void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int)
{
	if (dl_time_before(p->dl.deadline, rq->curr->dl.deadline))
		resched_curr(rq);
}

enum hrtimer_restart dl_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, dl_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	// A boost ended the throttle already.
	if (task_has_dl_policy(p) && !is_dl_boosted(dl_se) && dl_se->dl_throttled) {
		update_rq_clock(rq);
		if (!task_on_rq_queued(p)) {
			replenish_dl_entity(dl_se);
		} else {
			enqueue_dl_entity(dl_se, ENQUEUE_REPLENISH);
			if (dl_prio(rq->curr->prio))
				check_preempt_curr_dl(rq, p, 0);
			else
				resched_curr(rq);
		}
	}
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

enum hrtimer_restart inactive_task_timer(struct hrtimer *timer)
{
	struct sched_dl_entity *dl_se = container_of(timer, struct sched_dl_entity, inactive_timer);
	struct task_struct *p = dl_task_of(dl_se);
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	if (!dl_prio(p->prio) || p->state == TASK_DEAD) {
		if (p->state == TASK_DEAD && dl_se->dl_non_contending) {
			sub_running_bw(dl_se->dl_bw, &rq->dl);
			sub_rq_bw(dl_se->dl_bw, &rq->dl);
			dl_se->dl_non_contending = 0;
		}
		dl_release_task(&rq->dl, p);
	} else if (dl_se->dl_non_contending) {
		sub_running_bw(dl_se->dl_bw, &rq->dl);
		dl_se->dl_non_contending = 0;
	}
	task_rq_unlock(rq, p, &rf);
	put_task_struct(p);
	return HRTIMER_NORESTART;
}

void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_dl_entity *dl_se = &p->dl;

	if (is_dl_boosted(dl_se)) {
		// Throttled before it blocked on the lock: the boost overrides
		// that (the timer's callback leaves boosted tasks alone).
		if (dl_se->dl_throttled) {
			if (hrtimer_try_to_cancel(&dl_se->dl_timer) == 1)
				put_task_struct(p);
			dl_se->dl_throttled = 0;
		}
	} else if (!dl_prio(p->normal_prio)) {
		// Of another class and no longer boosted: on its way out of
		// the class, it is not queued here; coming here without the
		// replenish flag is a slip, reported once.
		dl_se->dl_throttled = 0;
		if (!(flags & ENQUEUE_REPLENISH)) {
			static bool told;
			if (!told) {
				told = true;
				printk_deferred("sched: DL de-boosted task PID %d: REPLENISH flag missing\n",
						task_pid_nr(p));
			}
		}
		return;
	}
	if (dl_se->dl_deadline != dl_se->dl_period && !dl_se->dl_throttled &&
	    dl_time_before(dl_se->deadline, rq_clock(rq)) && dl_time_before(rq_clock(rq), dl_next_period(dl_se))) {
		if (!is_dl_boosted(dl_se) && start_dl_timer(p)) {
			dl_se->dl_throttled = 1;
			if (dl_se->runtime > 0)
				dl_se->runtime = 0;
		}
	}
	if (p->on_rq == 2 || (flags & ENQUEUE_RESTORE)) {
		add_rq_bw(dl_se->dl_bw, &rq->dl);
		add_running_bw(dl_se->dl_bw, &rq->dl);
	}
	if (dl_se->dl_throttled && !(flags & ENQUEUE_REPLENISH)) {
		if (flags & ENQUEUE_WAKEUP)
			task_contending(dl_se, flags);
		return;
	}
	enqueue_dl_entity(dl_se, flags);
}

void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_dl(rq);
	__dequeue_dl_entity(&rq->dl, &p->dl);
	if (p->on_rq == 2 || (flags & DEQUEUE_SAVE)) {
		sub_running_bw(p->dl.dl_bw, &rq->dl);
		sub_rq_bw(p->dl.dl_bw, &rq->dl);
	}
	if (flags & DEQUEUE_SLEEP)
		task_non_contending(p);
}

void yield_task_dl(struct rq *rq)
{
	rq->curr->dl.dl_yielded = 1;
	update_rq_clock(rq);
	update_curr_dl(rq);
	rq_clock_skip_update(rq);
}

void set_next_task_dl(struct rq *rq, struct task_struct *p, bool first)
{
	p->se.exec_start = rq_clock_task(rq);
	if (first && sched_feat(HRTICK) && p->dl.runtime > 0)
		hrtick_start(rq, static_cast<u64>(p->dl.runtime));
}

struct task_struct *pick_next_task_dl(struct rq *rq)
{
	if (!rq->dl.dl_nr_running)
		return nullptr;
	struct rb_node *left = rb_first_cached(&rq->dl.root);
	BUG_ON(!left);
	struct task_struct *p = dl_task_of(rb_entry(left, struct sched_dl_entity, rb_node));
	set_next_task_dl(rq, p, true);
	return p;
}

void put_prev_task_dl(struct rq *rq, struct task_struct *)
{
	update_curr_dl(rq);
}

void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
{
	update_curr_dl(rq);
	if (sched_feat(HRTICK) && queued && p->dl.runtime > 0 && is_leftmost(&p->dl, &rq->dl))
		hrtick_start(rq, static_cast<u64>(p->dl.runtime));
}

void task_fork_dl(struct task_struct *)
{
}

// The admission goes back at the zero-lag time.  A queued task's is
// reckoned here (now, or by the timer it arms); a blocked one's timer is
// armed already, or it has fired: then the time has passed and nothing
// else would give the admission back, so it goes now.
void switched_from_dl(struct rq *rq, struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	if (task_on_rq_queued(p)) {
		if (dl_se->dl_runtime)
			task_non_contending(p);
	} else {
		unassign_blocked(&rq->dl, dl_se);
		if (!hrtimer_active(&dl_se->inactive_timer))
			dl_release_task(&rq->dl, p);
	}
	dl_se->dl_non_contending = 0;
}

void switched_to_dl(struct rq *rq, struct task_struct *p)
{
	cancel_inactive_timer(&p->dl);
	if (!task_on_rq_queued(p)) {
		add_rq_bw(p->dl.dl_bw, &rq->dl);
		return;
	}
	if (rq->curr != p) {
		if (dl_prio(rq->curr->prio))
			check_preempt_curr_dl(rq, p, 0);
		else
			resched_curr(rq);
	}
}

void prio_changed_dl(struct rq *rq, struct task_struct *p, int)
{
	if (task_on_rq_queued(p) || task_running(rq, p))
		resched_curr(rq);
}

} // namespace

extern "C" void dl_policy_changed_boosted(struct rq *rq, struct task_struct *p, bool was_dl)
{
	struct sched_dl_entity *dl_se = &p->dl;
	bool queued = task_on_rq_queued(p);
	if (task_has_dl_policy(p) == was_dl)
		return;
	if (!was_dl) {
		// Admitted already; a pending release of an earlier reservation
		// was reckoned with at the admission.  The restore of a queued
		// task assigns it here; a blocked one is assigned now.
		cancel_inactive_timer(dl_se);
		if (!queued)
			add_rq_bw(dl_se->dl_bw, &rq->dl);
		return;
	}
	// The save of a queued task took it out of both sums already.
	if (!queued)
		unassign_blocked(&rq->dl, dl_se);
	dl_se->dl_non_contending = 0;
	cancel_inactive_timer(dl_se);
	dl_release_task(&rq->dl, p);
}

extern "C" void dl_drop_pending_release(struct rq *rq, struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	// Out of the class, its sums took it out already.
	if (task_has_dl_policy(p) || !dl_se->dl_runtime)
		return;
	cancel_inactive_timer(dl_se);
	dl_release_task(&rq->dl, p);
}

extern "C" s64 dl_zero_lag(const struct sched_dl_entity *dl_se, u64 now)
{
	// runtime × period passes 2^63 for reservations the class admits
	// (periods up to 4.19 s), and runtimes from 2^31 ns on are no 32-bit
	// divisor: the quotient comes from the full product and the whole
	// 64-bit runtime.
	s64 runtime = dl_se->runtime;
	u64 mag = runtime < 0 ? 0 - static_cast<u64>(runtime) : static_cast<u64>(runtime);
	u64 lag = mul_u64_u64_div_u64(mag, dl_se->dl_period, dl_se->dl_runtime);
	u64 start = runtime < 0 ? dl_se->deadline + lag : dl_se->deadline - lag;
	return static_cast<s64>(start - now);
}

extern "C" void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

extern "C" void init_dl_rq(struct dl_rq *dl_rq)
{
	dl_rq->root = RB_ROOT_CACHED;
	dl_rq->dl_nr_running = 0;
	dl_rq->bw = global_rt_runtime() == ~0ull ? ~0ull : to_ratio(global_rt_period(), global_rt_runtime());
	dl_rq->total_bw = 0;
	dl_rq->running_bw = 0;
	dl_rq->this_bw = 0;
	init_dl_rq_bw_ratio(dl_rq);
}

extern "C" void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->dl_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->dl_timer.function = dl_task_timer;
}

extern "C" void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->inactive_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	dl_se->inactive_timer.function = inactive_task_timer;
}

extern "C" void __dl_clear_params(struct task_struct *p)
{
	struct sched_dl_entity *dl_se = &p->dl;
	dl_se->dl_runtime = 0;
	dl_se->dl_deadline = 0;
	dl_se->dl_period = 0;
	dl_se->flags = 0;
	dl_se->dl_bw = 0;
	dl_se->dl_density = 0;
	dl_se->dl_throttled = 0;
	dl_se->dl_yielded = 0;
	dl_se->dl_non_contending = 0;
	dl_se->dl_overrun = 0;
	dl_se->pi_se = dl_se;
}

extern "C" bool __checkparam_dl(const struct sched_attr *attr)
{
	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return true;
	if (attr->sched_deadline == 0 || attr->sched_runtime < (1ull << 10))
		return false;
	if ((attr->sched_deadline | attr->sched_period) & (1ull << 63))
		return false;
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	if (attr->sched_runtime > attr->sched_deadline || attr->sched_deadline > period)
		return false;
	return period >= u64(sysctl_sched_dl_period_min) * NSEC_PER_USEC &&
	       period <= u64(sysctl_sched_dl_period_max) * NSEC_PER_USEC;
}

extern "C" int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr)
{
	struct dl_rq *dl_rq = &task_rq(p)->dl;
	u64 period = attr->sched_period ? attr->sched_period : attr->sched_deadline;
	u64 new_bw = dl_policy(static_cast<unsigned>(policy)) ? to_ratio(period, attr->sched_runtime) : 0;

	if (attr->sched_flags & SCHED_FLAG_SUGOV)
		return 0;
	if (new_bw == p->dl.dl_bw && task_has_dl_policy(p))
		return 0;
	// No reservation either way: a task of another class that a
	// deadline waiter boosts changes its own parameters.
	if (!dl_policy(static_cast<unsigned>(policy)) && !task_has_dl_policy(p))
		return 0;

	if (dl_policy(static_cast<unsigned>(policy)) && !task_has_dl_policy(p) && !dl_overflow(dl_rq, 0, new_bw)) {
		if (hrtimer_active(&p->dl.inactive_timer))
			dl_release(dl_rq, p->dl.dl_bw);
		dl_admit(dl_rq, new_bw);
		return 0;
	}
	if (dl_policy(static_cast<unsigned>(policy)) && task_has_dl_policy(p) &&
	    !dl_overflow(dl_rq, p->dl.dl_bw, new_bw)) {
		dl_release(dl_rq, p->dl.dl_bw);
		dl_admit(dl_rq, new_bw);
		BUG_ON(dl_entity_is_special(&p->dl));
		if (!task_on_rq_queued(p)) {
			if (p->dl.dl_non_contending) {
				sub_running_bw(p->dl.dl_bw, dl_rq);
				p->dl.dl_non_contending = 0;
				cancel_inactive_timer(&p->dl);
			}
			sub_rq_bw(p->dl.dl_bw, dl_rq);
			add_rq_bw(new_bw, dl_rq);
		}
		return 0;
	}
	// Leaving: released at the zero-lag time.
	if (!dl_policy(static_cast<unsigned>(policy)) && task_has_dl_policy(p))
		return 0;
	return -1;
}

extern "C" void __setparam_dl(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	dl_se->dl_runtime = attr->sched_runtime;
	dl_se->dl_deadline = attr->sched_deadline;
	dl_se->dl_period = attr->sched_period ? attr->sched_period : dl_se->dl_deadline;
	dl_se->flags = static_cast<unsigned int>(attr->sched_flags & DL_FLAGS_KEPT);
	dl_se->dl_bw = to_ratio(dl_se->dl_period, dl_se->dl_runtime);
	dl_se->dl_density = to_ratio(dl_se->dl_deadline, dl_se->dl_runtime);
}

extern "C" void __getparam_dl(struct task_struct *p, struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	attr->sched_priority = p->rt_priority;
	attr->sched_runtime = dl_se->dl_runtime;
	attr->sched_deadline = dl_se->dl_deadline;
	attr->sched_period = dl_se->dl_period;
	attr->sched_flags &= ~u64(DL_FLAGS_KEPT);
	attr->sched_flags |= dl_se->flags;
}

extern "C" bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr)
{
	struct sched_dl_entity *dl_se = &p->dl;
	return dl_se->dl_runtime != attr->sched_runtime || dl_se->dl_deadline != attr->sched_deadline ||
	       dl_se->dl_period != attr->sched_period || dl_se->flags != (attr->sched_flags & DL_FLAGS_KEPT);
}

extern "C" int sched_dl_global_validate(void)
{
	u64 new_bw = global_rt_runtime() == ~0ull ? ~0ull : to_ratio(global_rt_period(), global_rt_runtime());
	unsigned long flags = arch_local_irq_save();
	bool busy = new_bw < this_rq()->dl.total_bw;
	arch_local_irq_restore(flags);
	return busy ? -EBUSY : 0;
}

extern "C" void sched_dl_do_global(void)
{
	init_dl_bandwidth(&def_dl_bandwidth, global_rt_period(), global_rt_runtime());
	u64 new_bw = global_rt_runtime() == ~0ull ? ~0ull : to_ratio(global_rt_period(), global_rt_runtime());
	unsigned long flags = arch_local_irq_save();
	this_rq()->dl.bw = new_bw;
	init_dl_rq_bw_ratio(&this_rq()->dl);
	arch_local_irq_restore(flags);
}

extern "C" {
DEFINE_SCHED_CLASS(dl) = {
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = yield_task_dl,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_dl,
	.pick_next_task = pick_next_task_dl,
	.put_prev_task = put_prev_task_dl,
	.set_next_task = set_next_task_dl,
	.task_tick = task_tick_dl,
	.task_fork = task_fork_dl,
	.task_dead = nullptr,
	.switched_from = switched_from_dl,
	.switched_to = switched_to_dl,
	.prio_changed = prio_changed_dl,
	.get_rr_interval = nullptr,
	.update_curr = update_curr_dl,
	.task_change_group = nullptr,
};
}

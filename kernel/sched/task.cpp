// New tasks, the scheduler's share of the tick, priorities and load
// weights: a forked task gets its scheduling state and class, is bound to
// its task group and becomes runnable once; the tick charges the running
// task through its class; nice values map to priorities and weights.
#include "sched.h"

#include <ovrin/bug.h>
#include <ovrin/cgroup.h>
#include <ovrin/cred.h>
#include <ovrin/delayacct.h>
#include <ovrin/errno.h>
#include <ovrin/math64.h>
#include <ovrin/perf_event.h>
#include <ovrin/psi.h>
#include <ovrin/resource.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>
#include <ovrin/uaccess.h>

extern "C" {
// Nice -20 at index 0 to nice 19 at index 39; one nice level is a factor
// of about 1.25.
constinit const int sched_prio_to_weight[40] = {
	88761, 71755, 56483, 46273, 36291, 29154, 23254, 18705, 14949, 11916, 9548, 7620, 6100, 4904,
	3906,  3121,  2501,  1991,  1586,  1277,  1024,	 820,	655,   526,   423,  335,  272,	215,
	172,   137,   110,   87,    70,	   56,	  45,	 36,	29,    23,    18,   15,
};

// 2^32 / weight, for scaling without a division.
constinit const u32 sched_prio_to_wmult[40] = {
	48388,	  59856,    76040,    92818,	118348,	  147320,    184698,	229616,	   287308,    360437,
	449829,	  563644,   704093,   875809,	1099582,  1376151,   1717300,	2157191,   2708050,   3363326,
	4194304,  5237765,  6557202,  8165337,	10153587, 12820798,  15790321,	19976592,  24970740,  31350126,
	39045157, 49367440, 61356676, 76695844, 95443717, 119304647, 148102320, 186737708, 238609294, 286331153,
};
}

namespace {

int normal_prio(struct task_struct *p)
{
	if (task_has_dl_policy(p))
		return MAX_DL_PRIO - 1;
	if (task_has_rt_policy(p))
		return MAX_RT_PRIO - 1 - static_cast<int>(p->rt_priority);
	return p->static_prio;
}

// A priority-inheritance boost (a real-time prio) is kept.
int effective_prio(struct task_struct *p)
{
	p->normal_prio = normal_prio(p);
	if (!rt_prio(p->prio))
		return p->normal_prio;
	return p->prio;
}

} // namespace

// The reset a fork (and the idle task's set-up) starts from.
extern "C" void sched_reset_entities(struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	p->se.cfs_rq = nullptr;

	RB_CLEAR_NODE(&p->dl.rb_node);
	init_dl_task_timer(&p->dl);
	init_dl_inactive_task_timer(&p->dl);
	__dl_clear_params(p);

	INIT_LIST_HEAD(&p->rt.run_list);
	p->rt.timeout = 0;
	p->rt.time_slice = static_cast<unsigned>(sched_rr_timeslice);
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
}

extern "C" void set_load_weight(struct task_struct *p)
{
	struct load_weight lw;
	if (idle_policy(p->policy))
		lw = {WEIGHT_IDLEPRIO, WMULT_IDLEPRIO};
	else
		lw = prio_load_weight(p->static_prio - MAX_RT_PRIO);

	// A task out of the fair class, or not yet woken, keeps its lead
	// there too.
	if (p->sched_class)
		reweight_task(p, &lw);
	else
		p->se.load = lw;
}

extern "C" int sched_fork(unsigned long, struct task_struct *p)
{
	sched_reset_entities(p);
	p->state = TASK_NEW;
	// The copy holds the parent's pressure states; the child is counted
	// from its first enqueue.
	p->psi_flags = 0;
	// A boost of the parent is not inherited.
	p->prio = current->normal_prio;

	if (unlikely(p->sched_reset_on_fork)) {
		if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
			p->policy = SCHED_NORMAL;
			p->static_prio = NICE_TO_PRIO(0);
			p->rt_priority = 0;
		} else if (PRIO_TO_NICE(p->static_prio) < 0) {
			p->static_prio = NICE_TO_PRIO(0);
		}
		p->prio = p->normal_prio = p->static_prio;
		set_load_weight(p);
		p->sched_reset_on_fork = 0;
	}

	if (dl_prio(p->prio))
		return -EAGAIN;
	p->sched_class = rt_prio(p->prio) ? &rt_sched_class : &fair_sched_class;

	init_entity_runnable_average(&p->se);
	if (delayacct_on)
		p->sched_info = {};
	task_thread_info(p)->preempt_count = 0;
	return 0;
}

extern "C" void sched_post_fork(struct task_struct *p, struct kernel_clone_args *kargs)
{
	unsigned long flags = arch_local_irq_save();
	// The child has joined its css set by now (cgroup_post_fork).
	struct css_set *cset = kargs && kargs->cset ? kargs->cset : READ_ONCE(p->cgroups);
	p->sched_task_group = autogroup_task_group(p, css_set_task_group(cset));
	p->rseq_event_mask |= 1u << RSEQ_EVENT_MIGRATE_BIT;
	if (p->rseq)
		task_thread_info(p)->flags |= _TIF_NOTIFY_RESUME;
	set_task_rq(p, 0);
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	arch_local_irq_restore(flags);
}

extern "C" void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	rf.flags = arch_local_irq_save();
	p->state = TASK_RUNNING;
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	trace_sched_wakeup_new(p);
	check_preempt_curr(rq, p, WF_FORK);
	task_rq_unlock(rq, p, &rf);
}

extern "C" void __sched schedule_tail(struct task_struct *prev)
{
	finish_task_switch(prev);
	if (current->set_child_tid)
		put_user(task_pid_nr(current), current->set_child_tid);
	calculate_sigpending();
}

extern "C" void scheduler_tick(void)
{
	struct rq *rq = this_rq();
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct task_struct *curr = rq->curr;
	curr->sched_class->task_tick(rq, curr, 0);
	calc_global_load_tick(rq);
	if (!psi_disabled && curr->in_memstall)
		psi_memstall_tick(curr, 0);
	rq_unlock(rq, &rf);
	perf_event_task_tick();
}

extern "C" enum hrtimer_restart hrtick(struct hrtimer *)
{
	struct rq *rq = this_rq();
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	rq->curr->sched_class->task_tick(rq, rq->curr, 1);
	rq_unlock(rq, &rf);
	return HRTIMER_NORESTART;
}

extern "C" void hrtick_start(struct rq *rq, u64 delay)
{
	// Not much sense arming it for less than this.
	u64 delta = delay > 10000 ? delay : 10000;
	hrtimer_start(&rq->hrtick_timer, static_cast<ktime_t>(delta), HRTIMER_MODE_REL_PINNED_HARD);
}

extern "C" void set_user_nice(struct task_struct *p, long nice)
{
	if (task_nice(p) == nice || nice < MIN_NICE || nice > MAX_NICE)
		return;

	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	if (task_has_dl_policy(p) || task_has_rt_policy(p)) {
		// Takes effect if the task goes back to a normal policy.
		p->static_prio = NICE_TO_PRIO(static_cast<int>(nice));
		task_rq_unlock(rq, p, &rf);
		return;
	}

	bool queued = task_on_rq_queued(p);
	bool running = task_running(rq, p);
	if (queued)
		dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
	if (running)
		put_prev_task(rq, p);

	p->static_prio = NICE_TO_PRIO(static_cast<int>(nice));
	set_load_weight(p);
	int old_prio = p->prio;
	p->prio = effective_prio(p);

	if (queued)
		enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
	if (running)
		set_next_task(rq, p);
	p->sched_class->prio_changed(rq, p, old_prio);
	task_rq_unlock(rq, p, &rf);
}

extern "C" int can_nice(const struct task_struct *p, const int nice)
{
	// The limit is kept as 20 - nice: 20 allows nice 0, 40 nice -20.
	unsigned long nice_rlim = static_cast<unsigned long>(20 - nice);
	return nice_rlim <= task_rlimit(p, RLIMIT_NICE) || capable(CAP_SYS_NICE);
}

extern "C" int task_prio(const struct task_struct *p)
{
	return p->prio - MAX_RT_PRIO;
}

extern "C" unsigned long to_ratio(u64 period, u64 runtime)
{
	if (runtime == ~0ull)
		return 1ul << 20;
	if (period == 0)
		return 0;
	return static_cast<unsigned long>(div64_u64(runtime << 20, period));
}

extern "C" void set_task_rq(struct task_struct *p, unsigned int cpu)
{
	struct task_group *tg = p->sched_task_group ? p->sched_task_group : &root_task_group;
	p->se.cfs_rq = tg->cfs_rq[cpu];
	p->se.parent = tg->se[cpu];
}

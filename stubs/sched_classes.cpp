// Stand-in for the scheduler's parts not built yet: the real-time and
// deadline classes (their tables in the class array, their run queues and
// default bandwidths; nothing runs in them, so their picks find nothing),
// the policy calls' task report (sched_show_task prints nothing), autogroups
// (a task runs in the group its cgroup gives) and the frequency governors'
// hook (none registered).
#include "../kernel/sched/sched.h"

#include <ovrin/errno.h>
#include <ovrin/sched_debug.h>

extern "C" {
constinit struct rt_bandwidth def_rt_bandwidth;
constinit struct dl_bandwidth def_dl_bandwidth;
// 100 ms at 250 Hz.
constinit int sched_rr_timeslice = 25;
constinit struct update_util_data *cpufreq_update_util_data;
}

extern "C" void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = period;
	rt_b->rt_runtime = runtime;
}

extern "C" void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime)
{
	dl_b->dl_period = period;
	dl_b->dl_runtime = runtime;
}

extern "C" void init_rt_rq(struct rt_rq *rt_rq)
{
	*rt_rq = {};
}

extern "C" void init_dl_rq(struct dl_rq *dl_rq)
{
	*dl_rq = {};
	dl_rq->root = RB_ROOT_CACHED;
}

extern "C" void init_dl_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->dl_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
}

extern "C" void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se)
{
	hrtimer_init(&dl_se->inactive_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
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
}

extern "C" void autogroup_init(struct task_struct *) {}

extern "C" struct task_group *autogroup_task_group(struct task_struct *, struct task_group *tg)
{
	return tg;
}

extern "C" int autogroup_path(struct task_group *, char *, int)
{
	return 0;
}

extern "C" void sched_show_task(struct task_struct *) {}

// Every task stays in the root group, which has no autogroup line and no
// nice value of its own to set.
extern "C" void proc_sched_autogroup_show_task(struct task_struct *, struct seq_file *) {}

extern "C" int proc_sched_autogroup_set_nice(struct task_struct *, int nice)
{
	if (nice < MIN_NICE || nice > MAX_NICE)
		return -EINVAL;
	if (nice < 0 && !can_nice(current, nice))
		return -EPERM;
	return 0;
}

namespace {
void enqueue_none(struct rq *, struct task_struct *, int) {}
void dequeue_none(struct rq *, struct task_struct *, int) {}
void yield_none(struct rq *) {}
void check_preempt_none(struct rq *, struct task_struct *, int) {}
struct task_struct *pick_none(struct rq *)
{
	return nullptr;
}
void put_prev_none(struct rq *, struct task_struct *) {}
void set_next_none(struct rq *, struct task_struct *, bool) {}
void task_tick_none(struct rq *, struct task_struct *, int) {}
void switched_to_none(struct rq *, struct task_struct *) {}
void prio_changed_none(struct rq *, struct task_struct *, int) {}
void update_curr_none(struct rq *) {}
} // namespace

#define EMPTY_CLASS                                     \
	{                                               \
		.enqueue_task = enqueue_none,           \
		.dequeue_task = dequeue_none,           \
		.yield_task = yield_none,               \
		.yield_to_task = nullptr,               \
		.check_preempt_curr = check_preempt_none, \
		.pick_next_task = pick_none,            \
		.put_prev_task = put_prev_none,         \
		.set_next_task = set_next_none,         \
		.task_tick = task_tick_none,            \
		.task_fork = nullptr,                   \
		.task_dead = nullptr,                   \
		.switched_from = nullptr,               \
		.switched_to = switched_to_none,        \
		.prio_changed = prio_changed_none,      \
		.get_rr_interval = nullptr,             \
		.update_curr = update_curr_none,        \
		.task_change_group = nullptr,           \
	}

extern "C" {
DEFINE_SCHED_CLASS(rt) = EMPTY_CLASS;
DEFINE_SCHED_CLASS(dl) = EMPTY_CLASS;
}

// The policy calls' yield: the class gives way (the fair class marks the
// task to be skipped), then one pass of the scheduler.
extern "C" void yield(void)
{
	struct rq_flags rf;
	struct rq *rq = this_rq();
	__set_current_state(TASK_RUNNING);
	rq_lock_irqsave(rq, &rf);
	if (rq->curr->sched_class->yield_task)
		rq->curr->sched_class->yield_task(rq);
	rq_unlock_irqrestore(rq, &rf);
	schedule();
}

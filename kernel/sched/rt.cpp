// The real-time class: FIFO and round-robin tasks run strictly by
// priority, one queue per priority; round-robin tasks rotate after a slice
// of ticks.  Together they may use rt_runtime of every rt_period: past it
// the queue is throttled (its tasks stop counting in the run queue) until
// the period timer refills it, so that lower classes get the rest.
//
// One CPU: no pushing or pulling between run queues, and no real-time
// queues of task groups.  Everything runs under the run-queue lock
// (interrupts off), which also covers the bandwidth fields.
#include "sched.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/cgroup.h>
#include <ovrin/hrtimer.h>
#include <ovrin/jiffies.h>
#include <ovrin/mutex.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/sysctl.h>

extern "C" {
// 100 ms at 250 Hz: the slice in ticks, and as the sysctl shows it.
constinit int sched_rr_timeslice = 25;
constinit int sysctl_sched_rr_timeslice = 100;
constinit struct rt_bandwidth def_rt_bandwidth;
}

namespace {

constexpr unsigned int RT_DELIMITER = MAX_RT_PRIO;
// 100 ms in ticks.
constexpr int RR_TIMESLICE = 100 * HZ / 1000;
constexpr u64 RUNTIME_INF = ~0ull;

inline struct task_struct *rt_task_of(struct sched_rt_entity *rt_se)
{
	return container_of(rt_se, struct task_struct, rt);
}

inline bool rt_bandwidth_enabled()
{
	return sysctl_sched_rt_runtime >= 0;
}

// Queue off: the queue's tasks no longer count in the run queue.
void dequeue_top_rt_rq(struct rt_rq *rt_rq, unsigned int count)
{
	struct rq *rq = container_of(rt_rq, struct rq, rt);
	if (!rt_rq->rt_queued)
		return;
	BUG_ON(!rq->nr_running);
	sub_nr_running(rq, count);
	rt_rq->rt_queued = 0;
}

// Queue on: they count again, unless throttled.
void enqueue_top_rt_rq(struct rt_rq *rt_rq)
{
	struct rq *rq = container_of(rt_rq, struct rq, rt);
	if (rt_rq->rt_queued || rt_rq->rt_throttled)
		return;
	if (rt_rq->rt_nr_running) {
		add_nr_running(rq, rt_rq->rt_nr_running);
		rt_rq->rt_queued = 1;
	}
	cpufreq_update_util(rq, 0);
}

void do_start_rt_bandwidth(struct rt_bandwidth *rt_b)
{
	if (rt_b->rt_period_active)
		return;
	rt_b->rt_period_active = 1;
	// Expires at once: the first pass sets the next period boundary.
	hrtimer_forward_now(&rt_b->rt_period_timer, 0);
	hrtimer_start_expires(&rt_b->rt_period_timer, HRTIMER_MODE_ABS_PINNED_HARD);
}

void start_rt_bandwidth(struct rt_bandwidth *rt_b)
{
	if (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF)
		return;
	do_start_rt_bandwidth(rt_b);
}

// Whether the queue ran past its runtime: throttles it (and tells once).
bool sched_rt_runtime_exceeded(struct rt_rq *rt_rq)
{
	if (rt_rq->rt_throttled)
		return true;
	u64 runtime = rt_rq->rt_runtime;
	if (runtime >= def_rt_bandwidth.rt_period)
		return false;
	if (rt_rq->rt_time > runtime) {
		if (likely(def_rt_bandwidth.rt_runtime)) {
			rt_rq->rt_throttled = 1;
			static bool told;
			if (!told) {
				told = true;
				printk_deferred("sched: RT throttling activated\n");
			}
		} else {
			// No runtime at all is not a throttle: forget the time.
			rt_rq->rt_time = 0;
		}
		if (rt_rq->rt_throttled) {
			dequeue_top_rt_rq(rt_rq, rt_rq->rt_nr_running);
			return true;
		}
	}
	return false;
}

void update_curr_rt(struct rq *rq)
{
	struct task_struct *curr = rq->curr;
	if (curr->sched_class != &rt_sched_class)
		return;
	u64 now = rq_clock_task(rq);
	s64 delta = static_cast<s64>(now - curr->se.exec_start);
	if (delta <= 0)
		return;

	curr->se.sum_exec_runtime += static_cast<u64>(delta);
	struct signal_struct *sig = curr->signal;
	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		account_group_exec_runtime(curr, static_cast<u64>(delta));
	curr->se.exec_start = now;
	cpuacct_charge(curr, static_cast<u64>(delta));
	cgroup_account_cputime(curr, static_cast<u64>(delta));

	if (!rt_bandwidth_enabled() || rq->rt.rt_runtime == RUNTIME_INF)
		return;
	rq->rt.rt_time += static_cast<u64>(delta);
	if (sched_rt_runtime_exceeded(&rq->rt)) {
		resched_curr(rq);
		do_start_rt_bandwidth(&def_rt_bandwidth);
	}
}

void enqueue_rt_entity(struct rq *rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = &rq->rt;
	struct task_struct *p = rt_task_of(rt_se);
	unsigned int prio = static_cast<unsigned int>(p->prio);

	if (!(flags & ENQUEUE_RESTORE) || (flags & ENQUEUE_MOVE)) {
		WARN_ON_ONCE(rt_se->on_list);
		struct list_head *queue = &rt_rq->active.queue[prio];
		if (flags & ENQUEUE_HEAD)
			list_add(&rt_se->run_list, queue);
		else
			list_add_tail(&rt_se->run_list, queue);
		__set_bit(prio, rt_rq->active.bitmap);
		rt_se->on_list = 1;
	}
	rt_se->on_rq = 1;
	WARN_ON(prio >= MAX_RT_PRIO);
	rt_rq->rt_nr_running++;
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running++;
	start_rt_bandwidth(&def_rt_bandwidth);
}

void dequeue_rt_entity(struct rq *rq, struct sched_rt_entity *rt_se, unsigned int flags)
{
	struct rt_rq *rt_rq = &rq->rt;
	struct task_struct *p = rt_task_of(rt_se);
	unsigned int prio = static_cast<unsigned int>(p->prio);

	if (!rt_se->on_rq)
		return;
	if (!((flags & DEQUEUE_SAVE) && !(flags & DEQUEUE_MOVE))) {
		WARN_ON_ONCE(!rt_se->on_list);
		list_del_init(&rt_se->run_list);
		if (list_empty(&rt_rq->active.queue[prio]))
			__clear_bit(prio, rt_rq->active.bitmap);
		rt_se->on_list = 0;
	}
	rt_se->on_rq = 0;
	WARN_ON(prio >= MAX_RT_PRIO);
	WARN_ON(!rt_rq->rt_nr_running);
	rt_rq->rt_nr_running--;
	if (p->policy == SCHED_RR)
		rt_rq->rr_nr_running--;
}

void enqueue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_rt_entity *rt_se = &p->rt;
	if (flags & ENQUEUE_WAKEUP)
		rt_se->timeout = 0;
	unsigned int count = rq->rt.rt_nr_running;
	dequeue_rt_entity(rq, rt_se, static_cast<unsigned>(flags));
	dequeue_top_rt_rq(&rq->rt, count);
	enqueue_rt_entity(rq, rt_se, static_cast<unsigned>(flags));
	enqueue_top_rt_rq(&rq->rt);
}

void dequeue_task_rt(struct rq *rq, struct task_struct *p, int flags)
{
	update_curr_rt(rq);
	unsigned int count = rq->rt.rt_nr_running;
	dequeue_rt_entity(rq, &p->rt, static_cast<unsigned>(flags));
	dequeue_top_rt_rq(&rq->rt, count);
	enqueue_top_rt_rq(&rq->rt);
}

void requeue_task_rt(struct rq *rq, struct task_struct *p)
{
	struct sched_rt_entity *rt_se = &p->rt;
	if (rt_se->on_rq)
		list_move_tail(&rt_se->run_list, &rq->rt.active.queue[p->prio]);
}

void yield_task_rt(struct rq *rq)
{
	requeue_task_rt(rq, rq->curr);
}

void check_preempt_curr_rt(struct rq *rq, struct task_struct *p, int)
{
	if (p->prio < rq->curr->prio)
		resched_curr(rq);
}

void set_next_task_rt(struct rq *rq, struct task_struct *p, bool)
{
	p->se.exec_start = rq_clock_task(rq);
}

struct task_struct *pick_next_task_rt(struct rq *rq)
{
	struct rt_rq *rt_rq = &rq->rt;
	if (rt_rq->rt_queued <= 0)
		return nullptr;
	unsigned int idx = static_cast<unsigned int>(find_first_bit(rt_rq->active.bitmap, MAX_RT_PRIO + 1));
	BUG_ON(idx >= MAX_RT_PRIO);
	struct list_head *queue = &rt_rq->active.queue[idx];
	if (WARN_ONCE(list_empty(queue), "list_empty(queue)"))
		return nullptr;
	struct task_struct *p = rt_task_of(list_first_entry(queue, struct sched_rt_entity, run_list));
	set_next_task_rt(rq, p, true);
	return p;
}

void put_prev_task_rt(struct rq *rq, struct task_struct *)
{
	update_curr_rt(rq);
}

// The real-time CPU-time limit is checked by the CPU timers; past it, they
// are asked to look at once.
void watchdog(struct task_struct *p)
{
	unsigned long soft = task_rlimit(p, RLIMIT_RTTIME);
	if (soft == RLIM_INFINITY)
		return;
	unsigned long hard = task_rlimit_max(p, RLIMIT_RTTIME);
	if (p->rt.watchdog_stamp != jiffies) {
		p->rt.timeout++;
		p->rt.watchdog_stamp = jiffies;
	}
	unsigned long next = DIV_ROUND_UP(soft < hard ? soft : hard, USEC_PER_SEC / HZ);
	if (p->rt.timeout > next)
		p->posix_cputimers.bases[CPUTIME_KIND_SCHED].nextevt = p->se.sum_exec_runtime;
}

void task_tick_rt(struct rq *rq, struct task_struct *p, int)
{
	struct sched_rt_entity *rt_se = &p->rt;
	update_curr_rt(rq);
	watchdog(p);

	if (p->policy != SCHED_RR)
		return;
	if (--rt_se->time_slice)
		return;
	rt_se->time_slice = static_cast<unsigned>(sched_rr_timeslice);
	if (rt_se->run_list.prev != rt_se->run_list.next) {
		requeue_task_rt(rq, p);
		resched_curr(rq);
	}
}

void switched_to_rt(struct rq *rq, struct task_struct *p)
{
	if (task_running(rq, p))
		return;
	if (task_on_rq_queued(p) && p->prio < rq->curr->prio)
		resched_curr(rq);
}

void prio_changed_rt(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (task_running(rq, p)) {
		if (oldprio < p->prio)
			resched_curr(rq);
	} else if (p->prio < rq->curr->prio) {
		resched_curr(rq);
	}
}

unsigned int get_rr_interval_rt(struct rq *, struct task_struct *p)
{
	return p->policy == SCHED_RR ? static_cast<unsigned>(sched_rr_timeslice) : 0;
}

} // namespace

extern "C" void init_rt_rq(struct rt_rq *rt_rq)
{
	for (unsigned int i = 0; i < MAX_RT_PRIO; i++)
		INIT_LIST_HEAD(&rt_rq->active.queue[i]);
	bitmap_zero(rt_rq->active.bitmap, MAX_RT_PRIO + 1);
	__set_bit(RT_DELIMITER, rt_rq->active.bitmap);
	rt_rq->rt_nr_running = 0;
	rt_rq->rr_nr_running = 0;
	rt_rq->rt_queued = 0;
	rt_rq->rt_time = 0;
	rt_rq->rt_throttled = 0;
	rt_rq->rt_runtime = 0;
}

extern "C" void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime)
{
	rt_b->rt_period = period;
	rt_b->rt_runtime = runtime;
	rt_b->rt_period_active = 0;
	hrtimer_init(&rt_b->rt_period_timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	rt_b->rt_period_timer.function = sched_rt_period_timer;
}

extern "C" bool sched_rt_bandwidth_account(struct rt_rq *rt_rq)
{
	return hrtimer_active(&def_rt_bandwidth.rt_period_timer) || rt_rq->rt_time < def_rt_bandwidth.rt_runtime;
}

extern "C" bool do_sched_rt_period_timer(struct rt_bandwidth *rt_b, int overrun)
{
	struct rq *rq = this_rq();
	struct rt_rq *rt_rq = &rq->rt;
	bool idle = true;
	int throttled = 0;

	if (!sched_feat(RT_RUNTIME_SHARE) && rt_rq->rt_runtime != RUNTIME_INF)
		rt_rq->rt_runtime = rt_b->rt_runtime;
	if (!rt_rq->rt_time && !rt_rq->rt_nr_running)
		return true;

	struct rq_flags rf;
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	bool enqueue = false;
	if (rt_rq->rt_time) {
		u64 runtime = rt_rq->rt_runtime;
		u64 refill = u64(overrun) * runtime;
		if (runtime && refill / runtime != u64(overrun))
			refill = RUNTIME_INF;
		rt_rq->rt_time -= rt_rq->rt_time < refill ? rt_rq->rt_time : refill;
		if (rt_rq->rt_throttled && rt_rq->rt_time < runtime) {
			rt_rq->rt_throttled = 0;
			enqueue = true;
			// The idle task sees no clock update on its own.
			if (rt_rq->rt_nr_running && rq->curr == rq->idle)
				rq->clock_update_flags &= ~RQCF_ACT_SKIP;
		}
		if (rt_rq->rt_time || rt_rq->rt_nr_running)
			idle = false;
	} else if (rt_rq->rt_nr_running) {
		idle = false;
		if (!rt_rq->rt_throttled)
			enqueue = true;
	}
	if (rt_rq->rt_throttled)
		throttled = 1;
	if (enqueue && rt_rq->rt_nr_running) {
		enqueue_top_rt_rq(rt_rq);
		resched_curr(rq);
	}
	rq_unlock(rq, &rf);

	if (!throttled && (!rt_bandwidth_enabled() || rt_b->rt_runtime == RUNTIME_INF))
		return true;
	return idle;
}

extern "C" enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer)
{
	struct rt_bandwidth *rt_b = container_of(timer, struct rt_bandwidth, rt_period_timer);
	bool idle = false;
	for (;;) {
		u64 overrun = hrtimer_forward_now(timer, static_cast<ktime_t>(rt_b->rt_period));
		if (!overrun)
			break;
		idle = do_sched_rt_period_timer(rt_b, static_cast<int>(overrun));
	}
	if (idle)
		rt_b->rt_period_active = 0;
	return idle ? HRTIMER_NORESTART : HRTIMER_RESTART;
}

extern "C" {
DEFINE_SCHED_CLASS(rt) = {
	.enqueue_task = enqueue_task_rt,
	.dequeue_task = dequeue_task_rt,
	.yield_task = yield_task_rt,
	.yield_to_task = nullptr,
	.check_preempt_curr = check_preempt_curr_rt,
	.pick_next_task = pick_next_task_rt,
	.put_prev_task = put_prev_task_rt,
	.set_next_task = set_next_task_rt,
	.task_tick = task_tick_rt,
	.task_fork = nullptr,
	.task_dead = nullptr,
	.switched_from = nullptr,
	.switched_to = switched_to_rt,
	.prio_changed = prio_changed_rt,
	.get_rr_interval = get_rr_interval_rt,
	.update_curr = update_curr_rt,
	.task_change_group = nullptr,
};
}

extern "C" int rt_task(struct task_struct *p)
{
	return rt_prio(p->prio);
}

namespace {

DEFINE_MUTEX(rt_sysctl_mutex);
DEFINE_MUTEX(rr_sysctl_mutex);

// The largest runtime a period may give, in ns.
constexpr u64 MAX_BW_RUNTIME = (1ull << 44) - 1;

int sched_rt_global_validate()
{
	if (sysctl_sched_rt_runtime != -1 &&
	    (static_cast<unsigned int>(sysctl_sched_rt_runtime) > sysctl_sched_rt_period ||
	     u64(sysctl_sched_rt_runtime) * NSEC_PER_USEC > MAX_BW_RUNTIME))
		return -EINVAL;
	return 0;
}

void sched_rt_do_global()
{
	u64 runtime = sysctl_sched_rt_runtime < 0 ? RUNTIME_INF : u64(sysctl_sched_rt_runtime) * NSEC_PER_USEC;
	unsigned long flags = arch_local_irq_save();
	this_rq()->rt.rt_runtime = runtime;
	arch_local_irq_restore(flags);
	flags = arch_local_irq_save();
	def_rt_bandwidth.rt_runtime = runtime;
	def_rt_bandwidth.rt_period = u64(sysctl_sched_rt_period) * NSEC_PER_USEC;
	arch_local_irq_restore(flags);
}

} // namespace

extern "C" __cold int sched_rt_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ovrin::mutex_guard guard(rt_sysctl_mutex);
	unsigned int old_period = sysctl_sched_rt_period;
	int old_runtime = sysctl_sched_rt_runtime;

	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	ret = sched_rt_global_validate();
	if (!ret)
		ret = sched_dl_global_validate();
	if (ret) {
		sysctl_sched_rt_period = old_period;
		sysctl_sched_rt_runtime = old_runtime;
		return ret;
	}
	sched_rt_do_global();
	sched_dl_do_global();
	return 0;
}

extern "C" __cold int sched_rr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ovrin::mutex_guard guard(rr_sysctl_mutex);
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	if (!ret && write) {
		if (sysctl_sched_rr_timeslice <= 0) {
			sched_rr_timeslice = RR_TIMESLICE;
			sysctl_sched_rr_timeslice = static_cast<int>(jiffies_to_msecs(RR_TIMESLICE));
		} else {
			sched_rr_timeslice = static_cast<int>(
				msecs_to_jiffies(static_cast<unsigned int>(sysctl_sched_rr_timeslice)));
		}
	}
	return ret;
}

extern "C" bool current_is_rt(void)
{
	return rt_task(current);
}

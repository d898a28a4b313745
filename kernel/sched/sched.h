// The scheduler's own view: the one run queue, the class interface and the
// class tables' order, the class run queues, task groups, the enqueue,
// dequeue and wake flag words, and the primitives the classes share.
//
// One CPU, no kernel preemption: the run-queue lock and a task's pi_lock
// take no storage; holding either means interrupts are disabled.
#pragma once

#include <asm/irqflags.h>
#include <ovrin/sched_cpufreq.h>
#include <ovrin/bug.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/compiler.h>
#include <ovrin/delayacct.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/hrtimer.h>
#include <ovrin/list.h>
#include <ovrin/loadavg.h>
#include <ovrin/psi.h>
#include <ovrin/rbtree.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/trace_sched.h>
#include <ovrin/types.h>
#include <ovrin/wait_bit.h>

struct mm_struct;
struct rq;
struct ctl_table;
struct cpuidle_state;
struct autogroup;
struct kmem_cache;

// Enqueue and dequeue flags.
#define DEQUEUE_SLEEP 0x01
#define DEQUEUE_SAVE 0x02
#define DEQUEUE_MOVE 0x04
#define DEQUEUE_NOCLOCK 0x08
#define ENQUEUE_WAKEUP 0x01
#define ENQUEUE_RESTORE 0x02
#define ENQUEUE_MOVE 0x04
#define ENQUEUE_NOCLOCK 0x08
#define ENQUEUE_HEAD 0x10
#define ENQUEUE_REPLENISH 0x20

// Wake flags.
#define WF_SYNC 0x01
#define WF_FORK 0x02

// The run-queue clock's bookkeeping bits.
#define RQCF_SKIP_ASKED 0x01
#define RQCF_ACT_SKIP 0x02
#define RQCF_UPDATED 0x04

// Scheduler features, one bit each in sysctl_sched_features.
enum {
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_SIS_AVG_CPU,
	__SCHED_FEAT_SIS_PROP,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_UTIL_EST_FASTUP,
	__SCHED_FEAT_ALT_PERIOD,
	__SCHED_FEAT_BASE_SLICE,
	__SCHED_FEAT_NR,
};
#define SCHED_FEAT_DEFAULT 0x7f8b3bu
#define sched_feat(x) ((sysctl_sched_features >> __SCHED_FEAT_##x) & 1u)

// Nothing to store: taking the lock is masking interrupts.
struct rq_lock_t {};

struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

// The fair class's queue of one task group.
struct cfs_rq {
	struct load_weight load;
	unsigned int nr_running;
	unsigned int h_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	u64 min_vruntime_copy;
	struct rb_root_cached tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	unsigned int nr_spread_over;
	struct rq *rq;
	int on_list;
	struct list_head leaf_cfs_rq_list;
	struct task_group *tg;
};

// The real-time class's queues: one FIFO list per priority, a bitmap of
// the non-empty ones (bit 100 set as the search's end mark).
struct rt_prio_array {
	unsigned long bitmap[4];
	struct list_head queue[MAX_RT_PRIO];
};

// The real-time class's queue.  Its tasks count in the run queue's
// nr_running only while rt_queued: never while throttled.
struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	unsigned int rr_nr_running;
	int rt_queued;
	int rt_throttled;
	u64 rt_time;
	// Per period, ns; all ones for no limit.
	u64 rt_runtime;
};

// The deadline class's queue: tasks by absolute deadline, and the
// bandwidth admitted (total_bw) and active (running_bw, this_bw).
struct dl_rq {
	struct rb_root_cached root;
	unsigned long dl_nr_running;
	u64 running_bw;
	u64 this_bw;
	u64 extra_bw;
	u64 bw_ratio;
	// The admission limit (2^20 = all of the CPU; all ones: none) and the
	// bandwidth admitted so far.
	u64 bw;
	u64 total_bw;
};

// Run time allowed per period (ns) to the real-time class together; the
// timer refills it every period.
struct rt_bandwidth {
	u64 rt_period;
	u64 rt_runtime;
	struct hrtimer rt_period_timer;
	unsigned int rt_period_active;
};

struct dl_bandwidth {
	u64 dl_period;
	u64 dl_runtime;
};

// A group of tasks sharing a weight: one fair entity and queue per CPU.
// The cpu controller's state of a cgroup, or an autogroup's group.
struct task_group {
	struct cgroup_subsys_state css;
	struct sched_entity **se;
	struct cfs_rq **cfs_rq;
	unsigned long shares;
	struct rcu_head rcu;
	struct list_head list;
	struct task_group *parent;
	struct list_head siblings;
	struct list_head children;
	struct autogroup *autogroup;
};

// The cpuacct controller's state of a cgroup: run time and the time
// classes charged to it and its descendants.  The root's time classes are
// the system's own (kernel_cpustat); its `cpustat` is unused.
struct cpuacct {
	struct cgroup_subsys_state css;
	u64 cpuusage;
	struct kernel_cpustat cpustat;
};

// The limits of a group's weight.
#define MIN_SHARES (1UL << 1)
#define MAX_SHARES (1UL << 18)

// The one run queue.
struct rq {
	struct rq_lock_t lock;
	unsigned int nr_running;
	unsigned int nohz_tick_stopped;
	int nohz_flags;
	u64 nr_switches;
	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;
	struct list_head leaf_cfs_rq_list;
	struct list_head *tmp_alone_branch;
	unsigned long nr_uninterruptible;
	struct task_struct *curr;
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance;
	struct mm_struct *prev_mm;
	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	unsigned long lost_idle_time;
	int nr_iowait;
	int membarrier_state;
	unsigned long calc_load_update;
	long calc_load_active;
	struct hrtimer hrtick_timer;
	ktime_t hrtick_time;
	struct cpuidle_state *idle_state;
};

// The interface of a scheduling class.  The four tables lie in one
// read-only array, idle < fair < rt < dl, at a fixed stride: the address
// order is the precedence.
struct alignas(128) sched_class {
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	bool (*yield_to_task)(struct rq *rq, struct task_struct *p);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p, bool first);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *rq, struct task_struct *p);
	void (*switched_to)(struct rq *rq, struct task_struct *p);
	void (*prio_changed)(struct rq *rq, struct task_struct *p, int oldprio);
	unsigned int (*get_rr_interval)(struct rq *rq, struct task_struct *p);
	void (*update_curr)(struct rq *rq);
	void (*task_change_group)(struct task_struct *p, int type);
};
// What task_change_group is asked: place a forked task in its group, or
// move a task between groups.
enum { TASK_SET_GROUP = 0, TASK_MOVE_GROUP = 1 };
static_assert(sizeof(struct sched_class) == 128, "class tables lie at a 128-byte stride");

// Places a class table in its slot of the array.
#define DEFINE_SCHED_CLASS(name) const struct sched_class name##_sched_class __section("__" #name "_sched_class") __used

// The classes from the most to the least urgent.
#define sched_class_highest (&dl_sched_class)
#define for_each_class(class) for (class = sched_class_highest; class >= &idle_sched_class; class --)
#define sched_class_above(a, b) ((a) > (b))

// Fair-class tunables.
extern "C" {
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern unsigned int sched_nr_latency;
extern unsigned int normalized_sysctl_sched_latency;
extern unsigned int normalized_sysctl_sched_min_granularity;
extern unsigned int normalized_sysctl_sched_wakeup_granularity;
extern unsigned int sysctl_sched_child_runs_first;
extern unsigned int sysctl_sched_tunable_scaling;
extern int sched_thermal_decay_shift;
}

__BEGIN_DECLS
extern const struct sched_class idle_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class dl_sched_class;
extern const char __begin_sched_classes[], __end_sched_classes[];
extern const char __sched_text_start[], __sched_text_end[];
extern const char __cpuidle_text_start[], __cpuidle_text_end[];

extern struct rq runqueues;
extern unsigned int sysctl_sched_features;
extern int scheduler_running;
extern unsigned int sysctl_sched_nr_migrate;
extern unsigned int sysctl_sched_rt_period;
extern int sysctl_sched_rt_runtime;
extern struct task_group root_task_group;
extern struct list_head task_groups;
extern struct kmem_cache *task_group_cache;
extern const int sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];
extern int cpu_idle_force_poll;

// Run-queue primitives; the caller holds the run-queue lock.
void update_rq_clock(struct rq *rq);
void enqueue_task(struct rq *rq, struct task_struct *p, int flags);
void dequeue_task(struct rq *rq, struct task_struct *p, int flags);
void activate_task(struct rq *rq, struct task_struct *p, int flags);
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void put_prev_task(struct rq *rq, struct task_struct *prev);
void set_next_task(struct rq *rq, struct task_struct *next);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void resched_curr(struct rq *rq);
void check_class_changed(struct rq *rq, struct task_struct *p, const struct sched_class *prev_class, int oldprio);
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf);
void __task_rq_unlock(struct rq *rq, struct rq_flags *rf);
struct rq *finish_task_switch(struct task_struct *prev);
void set_task_rq(struct task_struct *p, unsigned int cpu);
unsigned long to_ratio(u64 period, u64 runtime);
void hrtick_start(struct rq *rq, u64 delay);
enum hrtimer_restart hrtick(struct hrtimer *timer);

// The fair class.
struct task_struct *pick_next_task_fair(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
void reweight_task(struct task_struct *p, const struct load_weight *lw);
void init_cfs_rq(struct cfs_rq *cfs_rq);
void init_tg_cfs_entry(struct task_group *tg, struct cfs_rq *cfs_rq, struct sched_entity *se, int cpu,
		       struct sched_entity *parent);
void init_entity_runnable_average(struct sched_entity *se);
// A group's own fair queue and entity: allocated (1, or 0 out of memory;
// free_fair_sched_group frees what a failure left), made visible to the
// leaf list, taken off it, and freed.
int alloc_fair_sched_group(struct task_group *tg, struct task_group *parent);
void online_fair_sched_group(struct task_group *tg);
void unregister_fair_sched_group(struct task_group *tg);
void free_fair_sched_group(struct task_group *tg);
// A group's weight, clamped to MIN_SHARES..MAX_SHARES; -EINVAL for the
// root group.
int sched_group_set_shares(struct task_group *tg, unsigned long shares);
void post_init_entity_util_avg(struct task_struct *p);
void init_cfs_bandwidth(void *cfs_b);
void init_sched_fair_class(void);
void sched_init_granularity(void);
u64 __calc_delta(u64 delta_exec, unsigned long weight, struct load_weight *lw);
u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se);
void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial);
struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_last_entity(struct cfs_rq *cfs_rq);
void update_curr_fair(struct rq *rq);
int sched_proc_update_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
struct root_domain;
const void *sched_trace_cfs_rq_avg(struct cfs_rq *cfs_rq);
const void *sched_trace_rq_avg_rt(struct rq *rq);
const void *sched_trace_rq_avg_dl(struct rq *rq);
const void *sched_trace_rq_avg_irq(struct rq *rq);
const void *sched_trace_rd_span(struct root_domain *rd);
int sched_trace_cfs_rq_cpu(struct cfs_rq *cfs_rq);
int sched_trace_rq_cpu(struct rq *rq);
int sched_trace_rq_cpu_capacity(struct rq *rq);
int sched_trace_rq_nr_running(struct rq *rq);
char *sched_trace_cfs_rq_path(struct cfs_rq *cfs_rq, char *str, int len);

// The idle class.
struct task_struct *pick_next_task_idle(struct rq *rq);

// Task groups: made (an error pointer when out of memory), linked below
// their parent, unlinked, and freed at once or after a grace period.
struct task_group *sched_create_group(struct task_group *parent);
void sched_online_group(struct task_group *tg, struct task_group *parent);
void sched_offline_group(struct task_group *tg);
void sched_free_group(struct task_group *tg);
void sched_destroy_group(struct task_group *tg);
// The task's group taken again from its cgroup (or its autogroup), and the
// task moved to it; the run-queue lock held for the second.
void sched_move_task(struct task_struct *tsk);
void sched_change_group(struct task_struct *tsk, int type);

// The real-time and deadline classes' start-up.
extern struct rt_bandwidth def_rt_bandwidth;
extern struct dl_bandwidth def_dl_bandwidth;
void init_rt_bandwidth(struct rt_bandwidth *rt_b, u64 period, u64 runtime);
void init_dl_bandwidth(struct dl_bandwidth *dl_b, u64 period, u64 runtime);
void init_rt_rq(struct rt_rq *rt_rq);
void init_dl_rq(struct dl_rq *dl_rq);
void init_dl_task_timer(struct sched_dl_entity *dl_se);
void init_dl_inactive_task_timer(struct sched_dl_entity *dl_se);
void __dl_clear_params(struct task_struct *p);
extern int sched_rr_timeslice;
extern int sysctl_sched_rr_timeslice;

// The real-time class.
enum hrtimer_restart sched_rt_period_timer(struct hrtimer *timer);
// One pass of the period timer over overrun elapsed periods: true when
// the timer may stop (nothing to refill any more).
bool do_sched_rt_period_timer(struct rt_bandwidth *rt_b, int overrun);
bool sched_rt_bandwidth_account(struct rt_rq *rt_rq);
// /proc/sys/kernel's sched_rt_period_us and sched_rt_runtime_us (checked
// together, both restored on a refusal), and sched_rr_timeslice_ms.
int sched_rt_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int sched_rr_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// The deadline class: parameter checks, admission and the attribute
// moves of the policy calls.
extern unsigned int sysctl_sched_dl_period_max;
extern unsigned int sysctl_sched_dl_period_min;
struct sched_attr;
bool __checkparam_dl(const struct sched_attr *attr);
int sched_dl_overflow(struct task_struct *p, int policy, const struct sched_attr *attr);
bool dl_param_changed(struct task_struct *p, const struct sched_attr *attr);
// A new real-time limit against the admitted deadline bandwidth (-EBUSY
// below it), and its taking effect for the deadline class.
int sched_dl_global_validate(void);
void sched_dl_do_global(void);
void __setparam_dl(struct task_struct *p, const struct sched_attr *attr);
void __getparam_dl(struct task_struct *p, struct sched_attr *attr);
// The time from now at which a blocked deadline task's bandwidth may be
// released (negative: already), from its deadline, remaining runtime and
// reservation.
s64 dl_zero_lag(const struct sched_dl_entity *dl_se, u64 now);
// p, in the deadline class through a boost, stays there while its own
// policy enters the deadline policy or leaves it (was_dl): no class change
// counts its own reservation in or out, so this does.  One that leaves
// gives its reservation back at once (it runs on the lender's).  Between
// the dequeue and the enqueue of the change, with the new policy and
// parameters in place.
void dl_policy_changed_boosted(struct rq *rq, struct task_struct *p, bool was_dl);
// p, of another policy, is about to enter the class on a lock waiter's
// reservation: a reservation of its own still waiting for its zero-lag
// time is given back first, so that it enters with none.
void dl_drop_pending_release(struct rq *rq, struct task_struct *p);

// Load average.
void calc_global_load_tick(struct rq *rq);
long calc_load_fold_active(struct rq *rq, long adjust);
// Folds a remote run queue's tickless idle into the global count.
void calc_load_nohz_remote(struct rq *rq);
// Pressure stalls: averaging runs every PSI_FREQ ticks (2 s + 1 tick)
// while there is activity; the poll timer wakes "psimon" after delay ticks.
#define PSI_FREQ (2 * HZ + 1)
void psi_avgs_work(struct work_struct *work);
void psi_schedule_poll_work(struct psi_group *group, unsigned long delay);
// One step of an exponential average toward active, with 11 fractional
// bits; calc_load_n takes n steps at once.
unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active);
unsigned long fixed_power_int(unsigned long x, unsigned int frac_bits, unsigned int n);
unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n);

// The scheduler clock: 0 until start-up has set it up.
extern bool sched_clock_running;
__END_DECLS

#define this_rq() (&runqueues)
#define cpu_rq(cpu) (&runqueues)
#define task_rq(p) (&runqueues)

// Whether a signal ends a sleep in state for p: the flag test inline, the
// full rule only when some signal is pending at all.
inline bool sleep_interrupted(unsigned int state, struct task_struct *p)
{
	if (likely(!(task_thread_info(p)->flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL))))
		return false;
	return signal_pending_state(state, p);
}

inline bool task_on_rq_queued(const struct task_struct *p)
{
	return p->on_rq == 1;
}

inline int task_running(struct rq *rq, const struct task_struct *p)
{
	return rq->curr == p;
}

inline bool fair_policy(unsigned int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_BATCH;
}

inline bool idle_policy(unsigned int policy)
{
	return policy == SCHED_IDLE;
}

inline bool rt_policy(unsigned int policy)
{
	return policy == SCHED_FIFO || policy == SCHED_RR;
}

inline bool dl_policy(unsigned int policy)
{
	return policy == SCHED_DEADLINE;
}

inline bool task_has_rt_policy(const struct task_struct *p)
{
	return rt_policy(p->policy);
}

inline bool task_has_dl_policy(const struct task_struct *p)
{
	return dl_policy(p->policy);
}

inline bool dl_prio(int prio)
{
	return prio < MAX_DL_PRIO;
}

// Deadlines compared on the run-queue clock, across its wrap.
inline bool dl_time_before(u64 a, u64 b)
{
	return static_cast<s64>(a - b) < 0;
}

// The entity runs on a lock waiter's deadline parameters, not its own.
inline bool is_dl_boosted(const struct sched_dl_entity *dl_se)
{
	return dl_se->pi_se != dl_se;
}

inline bool rt_prio(int prio)
{
	return prio < MAX_RT_PRIO;
}

inline u64 rq_clock(struct rq *rq)
{
	return rq->clock;
}

inline u64 rq_clock_task(struct rq *rq)
{
	return rq->clock_task;
}

// The run-queue lock: masks interrupts, saving their state in rf.
inline void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf)
{
	rf->flags = arch_local_irq_save();
	rq->clock_update_flags &= RQCF_SKIP_ASKED | RQCF_ACT_SKIP;
	rf->clock_update_flags = 0;
}

inline void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
	arch_local_irq_restore(rf->flags);
}

// The same with interrupts already disabled (the tick).
inline void rq_lock(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= RQCF_SKIP_ASKED | RQCF_ACT_SKIP;
	rf->clock_update_flags = 0;
}

inline void rq_unlock(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

inline void rq_clock_skip_update(struct rq *rq)
{
	rq->clock_update_flags |= RQCF_SKIP_ASKED;
}

inline void add_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running += count;
	if (arch_static_branch(&__tracepoint_sched_update_nr_running_tp.key, false))
		call_trace_sched_update_nr_running(rq, int(count));
}

inline void sub_nr_running(struct rq *rq, unsigned int count)
{
	rq->nr_running -= count;
	if (arch_static_branch(&__tracepoint_sched_update_nr_running_tp.key, false))
		call_trace_sched_update_nr_running(rq, -int(count));
}

// The weight pair of a nice level (static_prio - MAX_RT_PRIO).
inline struct load_weight prio_load_weight(int index)
{
	return {static_cast<unsigned long>(sched_prio_to_weight[index]), sched_prio_to_wmult[index]};
}

#define WEIGHT_IDLEPRIO 3
#define WMULT_IDLEPRIO 0x55555555u
#define NICE_0_LOAD 1024

__BEGIN_DECLS
// The reset of a task's scheduling state that fork and the idle task's
// set-up start from.
void sched_reset_entities(struct task_struct *p);
// Autogroups: the group a task really runs in when its cgroup is the root.
void autogroup_init(struct task_struct *init_task);
struct task_group *autogroup_task_group(struct task_struct *p, struct task_group *tg);
// The autogroup's part of a task group being freed.
void autogroup_free(struct task_group *tg);
// An autogroup's task group is named "/autogroup-N": written into buf, its
// length returned; 0 and nothing written for any other group.
int autogroup_path(struct task_group *tg, char *buf, int buflen);
__END_DECLS

inline void cpufreq_update_util(struct rq *rq, unsigned int flags)
{
	struct update_util_data *data = READ_ONCE(cpufreq_update_util_data);
	if (data)
		data->func(data, rq_clock(rq), flags);
}

// The clock bookkeeping of taking and leaving the run-queue lock.
inline void rq_lock_bookkeeping(struct rq *rq, struct rq_flags *rf)
{
	rq->clock_update_flags &= RQCF_SKIP_ASKED | RQCF_ACT_SKIP;
	rf->clock_update_flags = 0;
}

// The bodies of __task_rq_lock and __task_rq_unlock, inline on the
// wake-up path.
static __always_inline struct rq *task_rq_hold(struct task_struct *p, struct rq_flags *rf)
{
	struct rq *rq = task_rq(p);
	// A task is marked migrating only while it moves between CPUs.
	WARN_ON_ONCE(p->on_rq == 2);
	rq_lock_bookkeeping(rq, rf);
	return rq;
}

static __always_inline void task_rq_release(struct rq *rq, struct rq_flags *rf)
{
	if (rq->clock_update_flags > RQCF_ACT_SKIP)
		rf->clock_update_flags = RQCF_UPDATED;
}

// The run-queue clock update and the queue moves, inline on the switch
// and wake-up paths (update_rq_clock, enqueue_task and dequeue_task are
// the same for other callers).
static __always_inline void __update_rq_clock(struct rq *rq)
{
	if (rq->clock_update_flags & RQCF_ACT_SKIP)
		return;
	if (sched_feat(WARN_DOUBLE_CLOCK))
		WARN_ONCE(rq->clock_update_flags & RQCF_UPDATED, "rq->clock_update_flags & RQCF_UPDATED");
	rq->clock_update_flags |= RQCF_UPDATED;

	s64 delta = static_cast<s64>((sched_clock_running ? sched_clock() : 0) - rq->clock);
	if (delta < 0)
		return;
	rq->clock += delta;
	rq->clock_task += delta;
}

// Pressure-stall hooks of an enqueue and a dequeue.
inline void psi_enqueue(struct task_struct *p, bool wakeup)
{
	int clear = 0, set = TSK_RUNNING;

	if (!wakeup || p->sched_psi_wake_requeue) {
		if (p->in_memstall)
			set |= TSK_MEMSTALL;
		p->sched_psi_wake_requeue = 0;
	} else if (p->in_iowait) {
		clear |= TSK_IOWAIT;
	}
	psi_task_change(p, clear, set);
}

inline void psi_dequeue(struct task_struct *p, bool sleep)
{
	// A task going to sleep leaves its groups in the switch that follows,
	// in one change with its CPU (psi_task_switch).
	if (sleep)
		return;
	int clear = TSK_RUNNING;
	if (p->in_memstall)
		clear |= TSK_MEMSTALL;
	psi_task_change(p, clear, 0);
}

// The switch's hook.  Two tasks of one set of cgroups share every group:
// each keeps one task on the CPU, so only the tasks' own flags move, here
// and without a call; anything else (a sleeping prev, the idle task,
// other cgroups, flags gone wrong) takes the full hook.
__always_inline void psi_sched_switch(struct task_struct *prev, struct task_struct *next, bool sleep)
{
	if (likely(!sleep && prev->cgroups == next->cgroups && prev->pid && next->pid &&
		   (prev->psi_flags & TSK_ONCPU) && !(next->psi_flags & TSK_ONCPU))) {
		prev->psi_flags = prev->psi_flags & ~TSK_ONCPU;
		next->psi_flags = next->psi_flags | TSK_ONCPU;
		return;
	}
	psi_task_switch(prev, next, sleep);
}

static __always_inline void __enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & ENQUEUE_NOCLOCK))
		__update_rq_clock(rq);
	if (!(flags & ENQUEUE_RESTORE)) {
		if (delayacct_on && !p->sched_info.last_queued)
			p->sched_info.last_queued = rq_clock(rq);
		if (!psi_disabled)
			psi_enqueue(p, flags & ENQUEUE_WAKEUP);
	}
	p->sched_class->enqueue_task(rq, p, flags);
}

static __always_inline void __dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQUEUE_NOCLOCK))
		__update_rq_clock(rq);
	if (!(flags & DEQUEUE_SAVE)) {
		// A task going to sleep was not queued: nothing to add.
		if (u64 queued = p->sched_info.last_queued) {
			if (delayacct_on)
				p->sched_info.run_delay += rq_clock(rq) - queued;
			p->sched_info.last_queued = 0;
		}
		if (!psi_disabled)
			psi_dequeue(p, flags & DEQUEUE_SLEEP);
	}
	p->sched_class->dequeue_task(rq, p, flags);
}

// Whether a woken task should run at once, inline on the wake-up path
// (check_preempt_curr for other callers).
static __always_inline void __check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	if (p->sched_class == rq->curr->sched_class)
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
	else if (sched_class_above(p->sched_class, rq->curr->sched_class))
		resched_curr(rq);

	// The coming schedule reads the clock anyway: skip the next update.
	if (task_on_rq_queued(rq->curr) && test_tsk_need_resched(rq->curr))
		rq_clock_skip_update(rq);
}

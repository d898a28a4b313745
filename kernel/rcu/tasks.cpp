// Task-based RCU: flavours whose grace period is not a pass through the
// scheduler of the current CPU alone.  "RCU Tasks Rude" ends a grace period
// by forcing a task switch on every CPU (a work item on each), for readers
// that run with preemption off in places the scheduler never sees.  "RCU
// Tasks Trace" serves readers that may sleep: each counts its sections in
// its own task record, and a grace period inspects every task, waiting for
// those found inside a section to leave it.  Each flavour has a kernel
// thread that takes the queued callbacks, waits for one grace period and
// invokes them.
#define MODULE_PARAM_PREFIX "rcupdate."

#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/atomic.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq_work.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate_trace.h>
#include <ovrin/rcupdate_wait.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/start_kernel.h>
#include <ovrin/swait.h>
#include <ovrin/workqueue.h>

namespace {

// Stall reports and inspection interrupts of the trace flavour.
int rcu_task_stall_timeout = 150000;
int rcu_task_ipi_delay = 0;
int rcu_cpu_stall_suppress_at_boot = 0;

} // namespace

module_param(rcu_task_stall_timeout, int, 0644);
module_param(rcu_task_ipi_delay, int, 0644);
module_param(rcu_cpu_stall_suppress_at_boot, int, 0444);

namespace {

struct rcu_tasks;
typedef void (*rcu_tasks_gp_func_t)(struct rcu_tasks *rtp);
typedef void (*pregp_func_t)(void);
typedef void (*pertask_func_t)(struct task_struct *t, struct list_head *hop);
typedef void (*postscan_func_t)(struct list_head *hop);
typedef void (*holdouts_func_t)(struct list_head *hop, bool ndrpt, bool *frptp);
typedef void (*postgp_func_t)(struct rcu_tasks *rtp);

struct rcu_tasks {
	struct callback_head *cbs_head;
	struct callback_head **cbs_tail;
	struct swait_queue_head cbs_wq;
	int gp_state;
	int gp_sleep;
	int init_fract;
	unsigned long gp_jiffies;
	unsigned long gp_start;
	unsigned long n_gps;
	unsigned long n_ipis;
	unsigned long n_ipis_fails;
	struct task_struct *kthread_ptr;
	rcu_tasks_gp_func_t gp_func;
	pregp_func_t pregp_func;
	pertask_func_t pertask_func;
	postscan_func_t postscan_func;
	holdouts_func_t holdouts_func;
	postgp_func_t postgp_func;
	call_rcu_func_t call_func;
	const char *name;
	const char *kname;
};

// Diagnostic states of a flavour's thread.
enum {
	RTGS_WAIT_WAIT_CBS = 1,
	RTGS_WAIT_GP = 2,
	RTGS_PRE_WAIT_GP = 3,
	RTGS_SCAN_TASKLIST = 4,
	RTGS_POST_SCAN_TASKLIST = 5,
	RTGS_WAIT_SCAN_HOLDOUTS = 6,
	RTGS_SCAN_HOLDOUTS = 7,
	RTGS_POST_GP = 8,
	RTGS_WAIT_READERS = 9,
	RTGS_INVOKE_CBS = 10,
	RTGS_WAIT_CBS = 11,
};

void set_tasks_gp_state(struct rcu_tasks *rtp, int newstate)
{
	rtp->gp_state = newstate;
	rtp->gp_jiffies = jiffies;
}

void rcu_tasks_be_rude(struct work_struct *)
{
}

void rcu_tasks_rude_wait_gp(struct rcu_tasks *rtp)
{
	rtp->n_ipis += 1; // the online CPUs
	schedule_on_each_cpu(rcu_tasks_be_rude);
}

constinit struct rcu_tasks rcu_tasks_rude = {
	.cbs_head = nullptr,
	.cbs_tail = &rcu_tasks_rude.cbs_head,
	.cbs_wq = __SWAIT_QUEUE_HEAD_INITIALIZER(rcu_tasks_rude.cbs_wq),
	.gp_sleep = 25,
	.gp_func = rcu_tasks_rude_wait_gp,
	.call_func = call_rcu_tasks_rude,
	.name = "RCU Tasks Rude",
	.kname = "rcu_tasks_rude",
};

// --- The generic grace period over the task list -----------------------------

// Waits until every task has been seen outside a read-side section: a scan
// of the task list, then rescans of the holdouts at a slowing pace (fract
// shrinks towards one, so the interval grows towards 250 jiffies), with a
// stall report at most every rcu_task_stall_timeout jiffies.
void rcu_tasks_wait_gp(struct rcu_tasks *rtp)
{
	LIST_HEAD(holdouts);

	set_tasks_gp_state(rtp, RTGS_PRE_WAIT_GP);
	rtp->pregp_func();

	set_tasks_gp_state(rtp, RTGS_SCAN_TASKLIST);
	{
		struct task_struct *g, *t;
		rcu_read_lock();
		for_each_process(g)
			for_each_thread(g, t)
				rtp->pertask_func(t, &holdouts);
		rcu_read_unlock();
	}

	set_tasks_gp_state(rtp, RTGS_POST_SCAN_TASKLIST);
	rtp->postscan_func(&holdouts);

	unsigned long lastreport = jiffies;
	int fract = rtp->init_fract > 250 ? 250 : rtp->init_fract;
	if (fract < 1)
		fract = 1;
	while (!list_empty(&holdouts)) {
		set_tasks_gp_state(rtp, RTGS_WAIT_SCAN_HOLDOUTS);
		schedule_timeout_idle(250 / fract);
		if (fract > 1)
			fract--;
		int rtst = READ_ONCE(rcu_task_stall_timeout);
		bool needreport = rtst > 0 && time_after(jiffies, lastreport + rtst);
		if (needreport)
			lastreport = jiffies;
		bool firstreport = true;
		WARN_ON(signal_pending(current));
		set_tasks_gp_state(rtp, RTGS_SCAN_HOLDOUTS);
		rtp->holdouts_func(&holdouts, needreport, &firstreport);
	}

	set_tasks_gp_state(rtp, RTGS_POST_GP);
	rtp->postgp_func(rtp);
}

// --- The trace flavour -----------------------------------------------------------

// Readers the grace period waits for, plus one while it scans.
atomic_t trc_n_readers_need_end = ATOMIC_INIT(0);
DECLARE_WAIT_QUEUE_HEAD(trc_wait);
// An inspection interrupt is outstanding on the (one) CPU.
bool trc_ipi_to_cpu_pending;

void rcu_read_unlock_iw(struct irq_work *)
{
	wake_up(&trc_wait);
}
DEFINE_IRQ_WORK(rcu_tasks_trace_iw, rcu_read_unlock_iw);

extern struct rcu_tasks rcu_tasks_trace;

void trc_add_holdout(struct task_struct *t, struct list_head *bhp)
{
	if (list_empty(&t->trc_holdout_list)) {
		get_task_struct(t);
		list_add(&t->trc_holdout_list, bhp);
	}
}

void trc_del_holdout(struct task_struct *t)
{
	if (!list_empty(&t->trc_holdout_list)) {
		list_del_init(&t->trc_holdout_list);
		put_task_struct(t);
	}
}

// A reader found inside its section is told (need_qs) to report its exit.
void trc_mark_reader(struct task_struct *t)
{
	atomic_inc(&trc_n_readers_need_end);
	WARN_ON_ONCE(READ_ONCE(t->trc_reader_special.b.need_qs));
	WRITE_ONCE(t->trc_reader_special.b.need_qs, true);
}

// The inspection interrupt: the running task reads its own depth.
void trc_read_check_handler(void *arg)
{
	auto *t = static_cast<struct task_struct *>(arg);
	if (t == current) {
		int nesting = READ_ONCE(t->trc_reader_nesting);
		if (nesting >= 0) {
			WRITE_ONCE(t->trc_reader_checked, true);
			if (nesting > 0)
				trc_mark_reader(t);
		}
	}
	WRITE_ONCE(trc_ipi_to_cpu_pending, false);
	WRITE_ONCE(t->trc_ipi_to_cpu, -1);
}

// Reads a task that is not running; false when it must be looked at again
// (running, or caught leaving its outermost section).
bool trc_inspect_reader(struct task_struct *t)
{
	if (task_curr(t))
		return false;
	int nesting = READ_ONCE(t->trc_reader_nesting);
	WRITE_ONCE(t->trc_reader_checked, nesting >= 0);
	if (nesting <= 0)
		return !nesting;
	trc_mark_reader(t);
	return true;
}

void trc_wait_for_one_reader(struct task_struct *t, struct list_head *bhp)
{
	if (READ_ONCE(t->trc_ipi_to_cpu) != -1)
		return;
	if (t == current) {
		// The grace-period thread is never inside a section it waits
		// for.
		WRITE_ONCE(t->trc_reader_checked, true);
		WARN_ON_ONCE(READ_ONCE(t->trc_reader_nesting));
		return;
	}
	get_task_struct(t);
	bool seen;
	{
		// Interrupts off hold the task still on one CPU.
		ovrin::irq_save_guard irqs;
		seen = trc_inspect_reader(t);
	}
	put_task_struct(t);
	if (seen)
		return;
	trc_add_holdout(t, bhp);
	if (task_curr(t) && time_after(jiffies + 1, rcu_tasks_trace.gp_start + rcu_task_ipi_delay)) {
		if (READ_ONCE(trc_ipi_to_cpu_pending) || READ_ONCE(t->trc_ipi_to_cpu) >= 0)
			return;
		WRITE_ONCE(trc_ipi_to_cpu_pending, true);
		WRITE_ONCE(t->trc_ipi_to_cpu, 0);
		rcu_tasks_trace.n_ipis++;
		// A call on the one CPU runs at once, with interrupts off; it
		// cannot fail.
		ovrin::irq_save_guard irqs;
		trc_read_check_handler(t);
	}
}

void rcu_tasks_trace_pregp_step(void)
{
	atomic_set(&trc_n_readers_need_end, 1);
	WARN_ON_ONCE(READ_ONCE(trc_ipi_to_cpu_pending));
}

void rcu_tasks_trace_pertask(struct task_struct *t, struct list_head *hop)
{
	if (unlikely(!t))
		return;
	WRITE_ONCE(t->trc_reader_special.b.need_qs, false);
	WRITE_ONCE(t->trc_reader_checked, false);
	t->trc_ipi_to_cpu = -1;
	trc_wait_for_one_reader(t, hop);
}

void rcu_tasks_trace_postscan(struct list_head *hop)
{
	// The idle task is on no task list.
	rcu_tasks_trace_pertask(idle_task(0), hop);
	synchronize_rcu();
}

void show_stalled_task_trace(struct task_struct *t, bool *firstreport)
{
	if (*firstreport) {
		pr_err("INFO: rcu_tasks_trace detected stalls on tasks:\n");
		*firstreport = false;
	}
	pr_alert("P%d: %c%c%c nesting: %d%c cpu: %d\n", t->pid, READ_ONCE(t->trc_ipi_to_cpu) >= 0 ? 'I' : '.',
		 is_idle_task(t) ? 'i' : '.', '.', READ_ONCE(t->trc_reader_nesting),
		 READ_ONCE(t->trc_reader_special.b.need_qs) ? 'N' : ' ', 0);
	sched_show_task(t);
}

void show_stalled_ipi_trace(void)
{
	if (READ_ONCE(trc_ipi_to_cpu_pending))
		pr_alert("\tIPI outstanding to CPU %d\n", 0);
}

void check_all_holdout_tasks_trace(struct list_head *hop, bool needreport, bool *firstreport)
{
	struct task_struct *g, *t;
	list_for_each_entry_safe(t, g, hop, trc_holdout_list) {
		if (READ_ONCE(t->trc_ipi_to_cpu) == -1 && !READ_ONCE(t->trc_reader_checked))
			trc_wait_for_one_reader(t, hop);
		if (READ_ONCE(t->trc_reader_checked))
			trc_del_holdout(t);
		else if (needreport)
			show_stalled_task_trace(t, firstreport);
	}
	if (needreport) {
		if (*firstreport)
			pr_err("INFO: rcu_tasks_trace detected stalls? (Late IPI?)\n");
		show_stalled_ipi_trace();
	}
}

// The stall report of the wait for readers: every task still told to
// report its exit.
void show_stalled_tasks_trace(void)
{
	LIST_HEAD(holdouts);
	bool firstreport = true;
	struct task_struct *g, *t;
	rcu_read_lock();
	for_each_process(g)
		for_each_thread(g, t)
			if (READ_ONCE(t->trc_reader_special.b.need_qs))
				trc_add_holdout(t, &holdouts);
	rcu_read_unlock();
	if (READ_ONCE(idle_task(0)->trc_reader_special.b.need_qs))
		trc_add_holdout(idle_task(0), &holdouts);
	list_for_each_entry_safe(t, g, &holdouts, trc_holdout_list) {
		if (READ_ONCE(t->trc_reader_special.b.need_qs))
			show_stalled_task_trace(t, &firstreport);
		trc_del_holdout(t);
	}
	if (firstreport)
		pr_err("INFO: rcu_tasks_trace detected stalls? (Counter/taskslist mismatch?)\n");
	show_stalled_ipi_trace();
	pr_err("\t%d holdouts\n", atomic_read(&trc_n_readers_need_end));
}

// Sleeps (not counted as load) until no reader is left or the timeout
// passed: 0 then, else the jiffies left.
long trc_wait_for_readers(long timeout)
{
	if (!atomic_read(&trc_n_readers_need_end))
		return timeout;
	return ___wait_event(trc_wait, ___wait_cond_timeout(!atomic_read(&trc_n_readers_need_end)), TASK_IDLE, 1,
			     timeout, __ret = schedule_timeout(__ret));
}

void rcu_tasks_trace_postgp(struct rcu_tasks *rtp)
{
	// On one CPU an inspection interrupt has always run by now: there is
	// no outstanding one to drain.
	atomic_dec(&trc_n_readers_need_end);
	set_tasks_gp_state(rtp, RTGS_WAIT_READERS);
	for (;;) {
		int rtst = READ_ONCE(rcu_task_stall_timeout);
		// Without an interval, wait without stall reports rather than
		// report in a busy loop.
		if (trc_wait_for_readers(rtst > 0 ? rtst : MAX_SCHEDULE_TIMEOUT))
			break;
		show_stalled_tasks_trace();
	}
}

constinit struct rcu_tasks rcu_tasks_trace = {
	.cbs_head = nullptr,
	.cbs_tail = &rcu_tasks_trace.cbs_head,
	.cbs_wq = __SWAIT_QUEUE_HEAD_INITIALIZER(rcu_tasks_trace.cbs_wq),
	.gp_sleep = 1,
	.init_fract = 50,
	.gp_func = rcu_tasks_wait_gp,
	.pregp_func = rcu_tasks_trace_pregp_step,
	.pertask_func = rcu_tasks_trace_pertask,
	.postscan_func = rcu_tasks_trace_postscan,
	.holdouts_func = check_all_holdout_tasks_trace,
	.postgp_func = rcu_tasks_trace_postgp,
	.call_func = call_rcu_tasks_trace,
	.name = "RCU Tasks Trace",
	.kname = "rcu_tasks_trace",
};

void call_rcu_tasks_generic(struct callback_head *rhp, rcu_callback_t func, struct rcu_tasks *rtp)
{
	rhp->next = nullptr;
	rhp->func = func;
	unsigned long flags;
	local_irq_save(flags);
	bool needwake = !rtp->cbs_head;
	*rtp->cbs_tail = rhp;
	rtp->cbs_tail = &rhp->next;
	local_irq_restore(flags);
	if (needwake && READ_ONCE(rtp->kthread_ptr))
		swake_up_one(&rtp->cbs_wq);
}

void synchronize_rcu_tasks_generic(struct rcu_tasks *rtp)
{
	if (WARN_ONCE(rcu_scheduler_active == RCU_SCHEDULER_INACTIVE, "synchronize_%s() called too soon", rtp->name))
		return;
	call_rcu_func_t crcu[] = {rtp->call_func};
	struct rcu_synchronize rs[1];
	__wait_rcu_gp(false, 1, crcu, rs);
}

// Sleeps interruptibly until the flavour has callbacks.
void wait_for_callbacks(struct rcu_tasks *rtp)
{
	struct swait_queue wait;
	INIT_LIST_HEAD(&wait.task_list);
	for (;;) {
		prepare_to_swait_exclusive(&rtp->cbs_wq, &wait, TASK_INTERRUPTIBLE);
		if (READ_ONCE(rtp->cbs_head) || signal_pending(current))
			break;
		schedule();
	}
	finish_swait(&rtp->cbs_wq, &wait);
}

int rcu_tasks_kthread(void *arg)
{
	auto *rtp = static_cast<struct rcu_tasks *>(arg);
	WRITE_ONCE(rtp->kthread_ptr, current);
	for (;;) {
		set_tasks_gp_state(rtp, RTGS_WAIT_CBS);
		local_irq_disable();
		struct callback_head *list = rtp->cbs_head;
		rtp->cbs_head = nullptr;
		rtp->cbs_tail = &rtp->cbs_head;
		local_irq_enable();

		if (!list) {
			wait_for_callbacks(rtp);
			if (!rtp->cbs_head) {
				WARN_ON(signal_pending(current));
				set_tasks_gp_state(rtp, RTGS_WAIT_WAIT_CBS);
				schedule_timeout_idle(25);
			}
			continue;
		}

		set_tasks_gp_state(rtp, RTGS_WAIT_GP);
		rtp->gp_start = jiffies;
		rtp->gp_func(rtp);
		rtp->n_gps++;

		set_tasks_gp_state(rtp, RTGS_INVOKE_CBS);
		while (list) {
			struct callback_head *next = list->next;
			local_bh_disable();
			list->func(list);
			local_bh_enable();
			list = next;
			cond_resched();
		}
		schedule_timeout_idle(rtp->gp_sleep);
	}
}

void rcu_spawn_tasks_kthread_generic(struct rcu_tasks *rtp)
{
	struct task_struct *t = kthread_run(rcu_tasks_kthread, rtp, "%s_kthread", rtp->kname);
	WARN_ONCE(IS_ERR(t), "%s: Could not start %s grace-period kthread, OOM is now expected behavior\n",
		  "rcu_spawn_tasks_kthread_generic", rtp->name);
}

} // namespace

extern "C" void call_rcu_tasks_rude(struct callback_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks_rude);
}

extern "C" void synchronize_rcu_tasks_rude(void)
{
	synchronize_rcu_tasks_generic(&rcu_tasks_rude);
}

extern "C" void rcu_barrier_tasks_rude(void)
{
	synchronize_rcu_tasks_rude();
}

extern "C" void call_rcu_tasks_trace(struct callback_head *rhp, rcu_callback_t func)
{
	call_rcu_tasks_generic(rhp, func, &rcu_tasks_trace);
}

extern "C" void synchronize_rcu_tasks_trace(void)
{
	synchronize_rcu_tasks_generic(&rcu_tasks_trace);
}

extern "C" void rcu_barrier_tasks_trace(void)
{
	synchronize_rcu_tasks_trace();
}

extern "C" void rcu_read_unlock_trace_special(struct task_struct *t, int nesting)
{
	bool nq = READ_ONCE(t->trc_reader_special.b.need_qs);
	if (nq)
		WRITE_ONCE(t->trc_reader_special.b.need_qs, false);
	WRITE_ONCE(t->trc_reader_nesting, nesting);
	if (nq && atomic_dec_and_test(&trc_n_readers_need_end))
		irq_work_queue(&rcu_tasks_trace_iw);
}

extern "C" void exit_tasks_rcu_finish(void)
{
	struct task_struct *t = current;
	WRITE_ONCE(t->trc_reader_checked, true);
	WARN_ON_ONCE(READ_ONCE(t->trc_reader_nesting));
	WRITE_ONCE(t->trc_reader_nesting, 0);
	if (WARN_ON_ONCE(READ_ONCE(t->trc_reader_special.b.need_qs)))
		rcu_read_unlock_trace_special(t, 0);
}

extern "C" void exit_tasks_rcu_start(void)
{
}

extern "C" void exit_tasks_rcu_stop(void)
{
}

extern "C" void __init rcu_init_tasks_generic(void)
{
	rcu_tasks_rude.gp_sleep = 25;
	rcu_spawn_tasks_kthread_generic(&rcu_tasks_rude);
	rcu_tasks_trace.gp_sleep = 1;
	rcu_tasks_trace.init_fract = 50;
	rcu_tasks_trace.pregp_func = rcu_tasks_trace_pregp_step;
	rcu_tasks_trace.pertask_func = rcu_tasks_trace_pertask;
	rcu_tasks_trace.postscan_func = rcu_tasks_trace_postscan;
	rcu_tasks_trace.holdouts_func = check_all_holdout_tasks_trace;
	rcu_tasks_trace.postgp_func = rcu_tasks_trace_postgp;
	rcu_spawn_tasks_kthread_generic(&rcu_tasks_trace);
}

// Task-based RCU: a flavour whose grace period is not a pass through the
// scheduler of the current CPU alone.  "RCU Tasks Rude" ends a grace period
// by forcing a task switch on every CPU (a work item on each), for readers
// that run with preemption off in places the scheduler never sees.  Each
// flavour has a kernel thread that takes the queued callbacks, waits for
// one grace period and invokes them.
#define MODULE_PARAM_PREFIX "rcupdate."

#include <ovrin/bug.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate_wait.h>
#include <ovrin/sched.h>
#include <ovrin/start_kernel.h>
#include <ovrin/swait.h>
#include <ovrin/workqueue.h>

namespace {

// Stall reports and inspection interrupts belong to the trace flavour; the
// values are accepted and kept.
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
	call_rcu_func_t call_func;
	const char *name;
	const char *kname;
};

// Diagnostic states of a flavour's thread.
enum {
	RTGS_WAIT_WAIT_CBS = 1,
	RTGS_WAIT_GP = 2,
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
	nullptr,
	&rcu_tasks_rude.cbs_head,
	__SWAIT_QUEUE_HEAD_INITIALIZER(rcu_tasks_rude.cbs_wq),
	0,
	25,
	0,
	0,
	0,
	0,
	0,
	0,
	nullptr,
	rcu_tasks_rude_wait_gp,
	call_rcu_tasks_rude,
	"RCU Tasks Rude",
	"rcu_tasks_rude",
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
	if (WARN_ONCE(rcu_scheduler_active == RCU_SCHEDULER_INACTIVE, "synchronize_%s() called too soon",
		      rtp->name))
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
}

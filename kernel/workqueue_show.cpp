// The workqueue state dump (SysRq, a stalled freeze, a busy workqueue being
// destroyed): every workqueue with work in its pool workqueues, then every
// pool that has busy workers, with what runs, waits and sleeps there.
#include <ovrin/idr.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/nmi.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>

#include "workqueue_internal.h"

namespace {

void pr_cont_pool_info(struct worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", NR_CPUS, pool->attrs->cpumask.bits);
	if (pool->node != -1)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

// A flush barrier names the task waiting behind it, any other item its
// function.
void pr_cont_work(bool comma, struct work_struct *work)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
		pr_cont("%s BAR(%d)", comma ? "," : "", task_pid_nr(barr->task));
	} else {
		pr_cont("%s %ps", comma ? "," : "", reinterpret_cast<void *>(work->func));
	}
}

bool work_of_pwq(struct work_struct *work, struct pool_workqueue *pwq)
{
	return (work->data & WORK_STRUCT_PWQ) &&
	       reinterpret_cast<struct pool_workqueue *>(work->data & WORK_STRUCT_WQ_DATA_MASK) == pwq;
}

// The workers of the pool busy with an item of pwq, each with the items
// scheduled behind the one it runs.
void show_in_flight(struct worker_pool *pool, struct pool_workqueue *pwq)
{
	bool comma = false;
	for (auto &bucket : pool->busy_hash) {
		struct worker *worker;
		hlist_for_each_entry(worker, &bucket, hentry) {
			if (worker->current_pwq != pwq)
				continue;
			if (!comma)
				pr_info("    in-flight:");
			pr_cont("%s %d%s:%ps", comma ? "," : "", task_pid_nr(worker->task),
				worker->rescue_wq ? "(RESCUER)" : "", reinterpret_cast<void *>(worker->current_func));
			struct work_struct *work;
			list_for_each_entry(work, &worker->scheduled, entry)
				pr_cont_work(false, work);
			comma = true;
		}
	}
	if (comma)
		pr_cont("\n");
}

void show_pool(struct worker_pool *pool)
{
	if (pool->nr_workers == pool->nr_idle)
		return;
	pr_info("pool %d:", pool->id);
	pr_cont_pool_info(pool);
	unsigned long hung = 0;
	if (!list_empty(&pool->worklist))
		hung = jiffies_to_msecs(jiffies - pool->watchdog_ts) / 1000;
	pr_cont(" hung=%lus workers=%d", hung, pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", task_pid_nr(pool->manager->task));
	bool first = true;
	struct worker *worker;
	list_for_each_entry(worker, &pool->idle_list, entry) {
		pr_cont(" %s%d", first ? "idle: " : "", task_pid_nr(worker->task));
		first = false;
	}
	pr_cont("\n");
}

bool pwq_has_work(struct pool_workqueue *pwq)
{
	return pwq->nr_active || !list_empty(&pwq->inactive_works);
}

} // namespace

extern "C" void show_pwq(struct pool_workqueue *pwq)
{
	struct worker_pool *pool = pwq->pool;
	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");
	show_in_flight(pool, pwq);
	struct work_struct *work;
	bool comma = false;
	list_for_each_entry(work, &pool->worklist, entry) {
		if (!work_of_pwq(work, pwq))
			continue;
		if (!comma)
			pr_info("    pending:");
		pr_cont_work(comma, work);
		comma = !(work->data & WORK_STRUCT_LINKED);
	}
	if (comma)
		pr_cont("\n");
	if (!list_empty(&pwq->inactive_works)) {
		pr_info("    inactive:");
		comma = false;
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work);
			comma = !(work->data & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

extern "C" void show_workqueue_state(void)
{
	pr_info("Showing busy workqueues and worker pools:\n");
	struct workqueue_struct *wq;
	list_for_each_entry(wq, &workqueues, list) {
		struct pool_workqueue *pwq;
		bool idle = true;
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node)
			if (pwq_has_work(pwq))
				idle = false;
		if (idle)
			continue;
		pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
		list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
			{
				pool_lock lock;
				if (pwq_has_work(pwq))
					show_pwq(pwq);
			}
			touch_softlockup_watchdog();
		}
	}
	void *entry;
	int id;
	idr_for_each_entry(&worker_pool_idr, entry, id) {
		auto *pool = static_cast<struct worker_pool *>(entry);
		{
			pool_lock lock;
			show_pool(pool);
		}
		touch_softlockup_watchdog();
	}
}

// Workqueues: work items, the pools of worker threads that run them, and
// waiting for and taking back queued work.
//
// One CPU, no kernel preemption: disabling interrupts is the pool lock and
// excludes every other path.  A pool keeps one of its workers running
// whenever it has work; the scheduler tells it when that worker blocks
// (wq_worker_sleeping), and the pool wakes another, so a blocking item does
// not hold back the ones behind it.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/hardirq.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kthread.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/trace_workqueue.h>
#include <ovrin/wait.h>

#include "workqueue_internal.h"

extern "C" {
constinit struct idr worker_pool_idr = IDR_INIT(worker_pool_idr);
constinit struct worker_pool cpu_worker_pools[NR_STD_WORKER_POOLS] = {};
constinit bool wq_online = false;
}

// The idle task never sleeps (the test images run their cases on it): it
// lets every other task run until c is done.
extern "C" void wait_done(struct completion *c)
{
	if (is_idle_task(current)) {
		unsigned long flags;
		local_irq_save(flags);
		while (!try_wait_for_completion(c))
			schedule();
		local_irq_restore(flags);
		return;
	}
	wait_for_completion(c);
}

// --- The work data word --------------------------------------------------------

extern "C" int work_color_of(unsigned long data)
{
	return (data >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1);
}

extern "C" int work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

namespace {

void set_work_data(struct work_struct *work, unsigned long data, unsigned long flags)
{
	WARN_ON_ONCE(!work_pending(work));
	WRITE_ONCE(work->data, data | flags);
}

void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, reinterpret_cast<unsigned long>(pwq), WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

} // namespace

extern "C" void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id)
{
	set_work_data(work, static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

extern "C" void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	barrier();
	set_work_data(work, static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT, 0);
}

extern "C" void clear_work_data(struct work_struct *work)
{
	barrier();
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

extern "C" struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<struct pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

extern "C" int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<struct pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK)->pool->id;
	return static_cast<int>(data >> WORK_OFFQ_POOL_SHIFT);
}

extern "C" void mark_work_canceling(struct work_struct *work)
{
	unsigned long pool_id = static_cast<unsigned long>(get_work_pool_id(work)) << WORK_OFFQ_POOL_SHIFT;
	set_work_data(work, pool_id | WORK_OFFQ_CANCELING, WORK_STRUCT_PENDING);
}

extern "C" bool work_is_canceling(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

namespace {

bool test_and_set_pending(struct work_struct *work)
{
	pool_lock g;
	bool was = work->data & WORK_STRUCT_PENDING;
	work->data |= WORK_STRUCT_PENDING;
	return was;
}

// --- Pools -----------------------------------------------------------------------

bool __need_more_worker(struct worker_pool *pool)
{
	return !pool->nr_running;
}

} // namespace

extern "C" bool need_more_worker(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && __need_more_worker(pool);
}

extern "C" bool may_start_working(struct worker_pool *pool)
{
	return pool->nr_idle;
}

extern "C" bool keep_working(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && pool->nr_running <= 1;
}

extern "C" bool need_to_create_worker(struct worker_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

extern "C" bool too_many_workers(struct worker_pool *pool)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing;
	int nr_busy = pool->nr_workers - nr_idle;
	return nr_idle > 2 && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

namespace {

struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

} // namespace

extern "C" void wake_up_worker(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);
	if (likely(worker))
		wake_up_process(worker->task);
}

extern "C" unsigned int busy_hash_bucket(struct work_struct *work)
{
	return (static_cast<u32>(reinterpret_cast<unsigned long>(work)) * 0x61c88647u) >> (32 - BUSY_WORKER_HASH_ORDER);
}

extern "C" struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work)
{
	struct worker *worker;
	hlist_for_each_entry(worker, &pool->busy_hash[busy_hash_bucket(work)], hentry)
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	return nullptr;
}

// --- Pool workqueues ---------------------------------------------------------------

extern "C" void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

extern "C" void put_pwq(struct pool_workqueue *pwq)
{
	if (--pwq->refcnt)
		return;
	if (WARN_ON_ONCE(!(pwq->wq->flags & WQ_UNBOUND)))
		return;
	// The release takes sleeping locks: it runs on the system workqueue.
	work_struct *w = &pwq->unbound_release_work;
	w->data |= WORK_STRUCT_PENDING;
	__queue_work(WORK_CPU_UNBOUND, system_wq, w);
}

extern "C" void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (!pwq)
		return;
	pool_lock g;
	put_pwq(pwq);
}

extern "C" void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp)
{
	struct work_struct *n;
	list_for_each_entry_safe_from(work, n, nullptr, entry) {
		list_move_tail(&work->entry, head);
		if (!(work->data & WORK_STRUCT_LINKED))
			break;
	}
	if (nextp)
		*nextp = n;
}

extern "C" void pwq_activate_inactive_work(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	trace_workqueue_activate_work(work);
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	work->data &= ~static_cast<unsigned long>(WORK_STRUCT_INACTIVE);
	pwq->nr_active++;
}

namespace {

void pwq_activate_first_inactive(struct pool_workqueue *pwq)
{
	struct work_struct *work = list_first_entry(&pwq->inactive_works, struct work_struct, entry);
	pwq_activate_inactive_work(work);
}

} // namespace

extern "C" void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, int color)
{
	if (color == WORK_NO_COLOR)
		goto out_put;
	pwq->nr_in_flight[color]--;
	pwq->nr_active--;
	if (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active)
		pwq_activate_first_inactive(pwq);
	if (likely(pwq->flush_color != color))
		goto out_put;
	if (pwq->nr_in_flight[color])
		goto out_put;
	pwq->flush_color = -1;
	if (--pwq->wq->nr_pwqs_to_flush == 0)
		complete(&pwq->wq->first_flusher->done);
out_put:
	put_pwq(pwq);
}

extern "C" void pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	struct workqueue_struct *wq = pwq->wq;
	bool freezable = wq->flags & WQ_FREEZABLE;
	if (!freezable && pwq->max_active == wq->saved_max_active)
		return;
	pool_lock g;
	if (freezable && workqueue_freezing) {
		pwq->max_active = 0;
		return;
	}
	bool kick = false;
	pwq->max_active = wq->saved_max_active;
	while (!list_empty(&pwq->inactive_works) && pwq->nr_active < pwq->max_active) {
		pwq_activate_first_inactive(pwq);
		kick = true;
	}
	if (kick)
		wake_up_worker(pwq->pool);
}

extern "C" void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
			    unsigned int extra_flags)
{
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	if (__need_more_worker(pwq->pool))
		wake_up_worker(pwq->pool);
}

extern "C" bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();
	return worker && worker->current_pwq && worker->current_pwq->wq == wq;
}

namespace {

int wq_select_unbound_cpu(int cpu)
{
	static bool printed_dbg_warning;
	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu(cpu, &wq_unbound_cpumask))
			return cpu;
	} else if (!printed_dbg_warning) {
		pr_warn("workqueue: round-robin CPU selection forced, expect performance impact\n");
		printed_dbg_warning = true;
	}
	if (cpumask_empty(&wq_unbound_cpumask))
		return cpu;
	return 0;
}

} // namespace

extern "C" void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	unsigned int req_cpu = static_cast<unsigned int>(cpu);
	if (unlikely(wq->flags & __WQ_DRAINING) && WARN_ON_ONCE(!is_chained_work(wq)))
		return;

	struct pool_workqueue *pwq;
retry:
	if (wq->flags & WQ_UNBOUND) {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = wq_select_unbound_cpu(0);
		pwq = wq->numa_pwq_tbl[0];
	} else {
		if (req_cpu == WORK_CPU_UNBOUND)
			cpu = 0;
		pwq = wq->cpu_pwqs;
	}

	// An instance still running elsewhere keeps the new one behind it.
	struct worker_pool *last_pool = get_work_pool(work);
	if (last_pool && last_pool != pwq->pool) {
		struct worker *worker = find_worker_executing_work(last_pool, work);
		if (worker && worker->current_pwq->wq == wq)
			pwq = worker->current_pwq;
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND)
			goto retry;
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}

	trace_workqueue_queue_work(req_cpu, pwq, work);

	if (WARN_ON(!list_empty(&work->entry)))
		return;

	pwq->nr_in_flight[pwq->work_color]++;
	unsigned int work_flags = static_cast<unsigned int>(pwq->work_color) << WORK_STRUCT_COLOR_SHIFT;
	struct list_head *worklist;
	if (likely(pwq->nr_active < pwq->max_active)) {
		trace_workqueue_activate_work(work);
		pwq->nr_active++;
		worklist = &pwq->pool->worklist;
		if (list_empty(worklist))
			pwq->pool->watchdog_ts = jiffies;
	} else {
		work_flags |= WORK_STRUCT_INACTIVE;
		worklist = &pwq->inactive_works;
	}
	insert_work(pwq, work, worklist, work_flags);
}

extern "C" void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				     unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct work_struct *work = &dwork->work;
	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->function != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));
	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu != WORK_CPU_UNBOUND)
		add_timer_on(timer, cpu);
	else
		add_timer(timer);
}

namespace {

void rcu_work_rcufn(struct callback_head *rcu)
{
	struct rcu_work *rwork = container_of(rcu, struct rcu_work, rcu);
	pool_lock g;
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
}

} // namespace

extern "C" struct worker_pool *get_work_pool(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<struct pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK)->pool;
	unsigned long pool_id = data >> WORK_OFFQ_POOL_SHIFT;
	if (pool_id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return static_cast<struct worker_pool *>(idr_find(&worker_pool_idr, pool_id));
}

extern "C" struct worker *current_wq_worker(void)
{
	if (in_task() && (current->flags & PF_WQ_WORKER))
		return static_cast<struct worker *>(kthread_data(current));
	return nullptr;
}

// --- Queueing -----------------------------------------------------------------------

extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	pool_lock g;
	if (work->data & WORK_STRUCT_PENDING)
		return false;
	work->data |= WORK_STRUCT_PENDING;
	__queue_work(cpu, wq, work);
	return true;
}

extern "C" bool queue_work_node(int, struct workqueue_struct *wq, struct work_struct *work)
{
	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

extern "C" void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = from_timer(dwork, t, timer);
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

extern "C" bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				      unsigned long delay)
{
	pool_lock g;
	struct work_struct *work = &dwork->work;
	if (work->data & WORK_STRUCT_PENDING)
		return false;
	work->data |= WORK_STRUCT_PENDING;
	__queue_delayed_work(cpu, wq, dwork, delay);
	return true;
}

extern "C" bool queue_rcu_work(struct workqueue_struct *wq, struct rcu_work *rwork)
{
	struct work_struct *work = &rwork->work;
	if (test_and_set_pending(work))
		return false;
	rwork->wq = wq;
	call_rcu(&rwork->rcu, rcu_work_rcufn);
	return true;
}

extern "C" int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	schedule_work(&ew->work);
	return 1;
}

extern "C" int schedule_on_each_cpu(work_func_t func)
{
	auto *work = static_cast<struct work_struct *>(kmalloc(sizeof(struct work_struct), GFP_KERNEL));
	if (!work)
		return -ENOMEM;
	INIT_WORK(work, func);
	schedule_work_on(0, work);
	flush_work(work);
	kfree(work);
	return 0;
}

extern "C" unsigned int work_busy(struct work_struct *work)
{
	unsigned int ret = 0;
	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	pool_lock g;
	struct worker_pool *pool = get_work_pool(work);
	if (pool && find_worker_executing_work(pool, work))
		ret |= WORK_BUSY_RUNNING;
	return ret;
}

extern "C" bool workqueue_congested(int, struct workqueue_struct *wq)
{
	pool_lock g;
	struct pool_workqueue *pwq = (wq->flags & WQ_UNBOUND) ? wq->numa_pwq_tbl[0] : wq->cpu_pwqs;
	return !list_empty(&pwq->inactive_works);
}

extern "C" struct work_struct *current_work(void)
{
	struct worker *worker = current_wq_worker();
	return worker ? worker->current_work : nullptr;
}

EXPORT_SYMBOL(delayed_work_timer_fn);

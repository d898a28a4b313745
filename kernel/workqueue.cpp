// Workqueues: work items, the pools of worker threads that run them, and
// waiting for and taking back queued work.
//
// One CPU, no kernel preemption: disabling interrupts is the pool lock and
// excludes every other path.  A pool keeps one of its workers running
// whenever it has work; the scheduler tells it when that worker blocks
// (wq_worker_sleeping), and the pool wakes another, so a blocking item does
// not hold back the ones behind it.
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
#include <ovrin/wait.h>

#include "workqueue_internal.h"

extern "C" {
constinit struct worker_pool cpu_worker_pools[NR_STD_WORKER_POOLS] = {};
constinit bool wq_online = false;
}

namespace {

constinit struct idr worker_pool_idr = IDR_INIT(worker_pool_idr);
constinit DEFINE_MUTEX(wq_pool_attach_mutex);
constinit struct rcuwait_slot {
	struct task_struct *task;
} manager_wait = {nullptr};
constinit DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

// --- The pool lock -----------------------------------------------------------

class pool_lock {
public:
	pool_lock() { local_irq_save(flags_); }
	~pool_lock() { local_irq_restore(flags_); }
	pool_lock(const pool_lock &) = delete;
	pool_lock &operator=(const pool_lock &) = delete;

private:
	unsigned long flags_;
};

// The idle task never sleeps (the test images run their cases on it): it
// lets every other task run until c is done.
void wait_done(struct completion *c)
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

int work_color_of(unsigned long data)
{
	return (data >> WORK_STRUCT_COLOR_SHIFT) & ((1 << WORK_STRUCT_COLOR_BITS) - 1);
}

int work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

void set_work_data(struct work_struct *work, unsigned long data, unsigned long flags)
{
	WARN_ON_ONCE(!work_pending(work));
	WRITE_ONCE(work->data, data | flags);
}

void set_work_pwq(struct work_struct *work, struct pool_workqueue *pwq, unsigned long extra_flags)
{
	set_work_data(work, reinterpret_cast<unsigned long>(pwq),
		      WORK_STRUCT_PENDING | WORK_STRUCT_PWQ | extra_flags);
}

void set_work_pool_and_keep_pending(struct work_struct *work, int pool_id)
{
	set_work_data(work, static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT, WORK_STRUCT_PENDING);
}

void set_work_pool_and_clear_pending(struct work_struct *work, int pool_id)
{
	barrier();
	set_work_data(work, static_cast<unsigned long>(pool_id) << WORK_OFFQ_POOL_SHIFT, 0);
}

void clear_work_data(struct work_struct *work)
{
	barrier();
	set_work_data(work, WORK_STRUCT_NO_POOL, 0);
}

struct pool_workqueue *get_work_pwq(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<struct pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK);
	return nullptr;
}

int get_work_pool_id(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	if (data & WORK_STRUCT_PWQ)
		return reinterpret_cast<struct pool_workqueue *>(data & WORK_STRUCT_WQ_DATA_MASK)->pool->id;
	return static_cast<int>(data >> WORK_OFFQ_POOL_SHIFT);
}

void mark_work_canceling(struct work_struct *work)
{
	unsigned long pool_id = static_cast<unsigned long>(get_work_pool_id(work)) << WORK_OFFQ_POOL_SHIFT;
	set_work_data(work, pool_id | WORK_OFFQ_CANCELING, WORK_STRUCT_PENDING);
}

bool work_is_canceling(struct work_struct *work)
{
	unsigned long data = READ_ONCE(work->data);
	return !(data & WORK_STRUCT_PWQ) && (data & WORK_OFFQ_CANCELING);
}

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

bool need_more_worker(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && __need_more_worker(pool);
}

bool may_start_working(struct worker_pool *pool)
{
	return pool->nr_idle;
}

bool keep_working(struct worker_pool *pool)
{
	return !list_empty(&pool->worklist) && pool->nr_running <= 1;
}

bool need_to_create_worker(struct worker_pool *pool)
{
	return need_more_worker(pool) && !may_start_working(pool);
}

bool too_many_workers(struct worker_pool *pool)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing;
	int nr_busy = pool->nr_workers - nr_idle;
	return nr_idle > 2 && (nr_idle - 2) * MAX_IDLE_WORKERS_RATIO >= nr_busy;
}

struct worker *first_idle_worker(struct worker_pool *pool)
{
	if (list_empty(&pool->idle_list))
		return nullptr;
	return list_first_entry(&pool->idle_list, struct worker, entry);
}

void wake_up_worker(struct worker_pool *pool)
{
	struct worker *worker = first_idle_worker(pool);
	if (likely(worker))
		wake_up_process(worker->task);
}

unsigned int busy_hash_bucket(struct work_struct *work)
{
	return (static_cast<u32>(reinterpret_cast<unsigned long>(work)) * 0x61c88647u) >> (32 - BUSY_WORKER_HASH_ORDER);
}

struct worker *find_worker_executing_work(struct worker_pool *pool, struct work_struct *work)
{
	struct worker *worker;
	hlist_for_each_entry(worker, &pool->busy_hash[busy_hash_bucket(work)], hentry)
		if (worker->current_work == work && worker->current_func == work->func)
			return worker;
	return nullptr;
}

// --- Pool workqueues ---------------------------------------------------------------

void get_pwq(struct pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work);

void put_pwq(struct pool_workqueue *pwq)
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

void put_pwq_unlocked(struct pool_workqueue *pwq)
{
	if (!pwq)
		return;
	pool_lock g;
	put_pwq(pwq);
}

void move_linked_works(struct work_struct *work, struct list_head *head, struct work_struct **nextp)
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

void pwq_activate_inactive_work(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	if (list_empty(&pwq->pool->worklist))
		pwq->pool->watchdog_ts = jiffies;
	move_linked_works(work, &pwq->pool->worklist, nullptr);
	work->data &= ~static_cast<unsigned long>(WORK_STRUCT_INACTIVE);
	pwq->nr_active++;
}

void pwq_activate_first_inactive(struct pool_workqueue *pwq)
{
	struct work_struct *work = list_first_entry(&pwq->inactive_works, struct work_struct, entry);
	pwq_activate_inactive_work(work);
}

void pwq_dec_nr_in_flight(struct pool_workqueue *pwq, int color)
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

void pwq_adjust_max_active(struct pool_workqueue *pwq)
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

void insert_work(struct pool_workqueue *pwq, struct work_struct *work, struct list_head *head,
		 unsigned int extra_flags)
{
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
	if (__need_more_worker(pwq->pool))
		wake_up_worker(pwq->pool);
}

bool is_chained_work(struct workqueue_struct *wq)
{
	struct worker *worker = current_wq_worker();
	return worker && worker->current_pwq && worker->current_pwq->wq == wq;
}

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

void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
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

	if (WARN_ON(!list_empty(&work->entry)))
		return;

	pwq->nr_in_flight[pwq->work_color]++;
	unsigned int work_flags = static_cast<unsigned int>(pwq->work_color) << WORK_STRUCT_COLOR_SHIFT;
	struct list_head *worklist;
	if (likely(pwq->nr_active < pwq->max_active)) {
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

void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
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

// --- Workers ---------------------------------------------------------------------------

namespace {

void worker_set_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	WARN_ON_ONCE(worker->task != current);
	if ((flags & WORKER_NOT_RUNNING) && !(worker->flags & WORKER_NOT_RUNNING))
		pool->nr_running--;
	worker->flags |= flags;
}

void worker_clr_flags(struct worker *worker, unsigned int flags)
{
	struct worker_pool *pool = worker->pool;
	unsigned int oflags = worker->flags;
	WARN_ON_ONCE(worker->task != current);
	worker->flags &= ~flags;
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING))
		if (!(worker->flags & WORKER_NOT_RUNNING))
			pool->nr_running++;
}

void idle_timer_arm(struct worker_pool *pool)
{
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
}

void worker_enter_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (WARN_ON_ONCE(worker->flags & WORKER_IDLE) ||
	    WARN_ON_ONCE(!list_empty(&worker->entry) && (worker->hentry.next || worker->hentry.pprev)))
		return;
	worker->flags |= WORKER_IDLE;
	pool->nr_idle++;
	worker->last_active = jiffies;
	list_add(&worker->entry, &pool->idle_list);
	idle_timer_arm(pool);
	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->nr_workers == pool->nr_idle && pool->nr_running);
}

void worker_leave_idle(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (WARN_ON_ONCE(!(worker->flags & WORKER_IDLE)))
		return;
	worker->flags &= ~WORKER_IDLE;
	pool->nr_idle--;
	list_del_init(&worker->entry);
}

struct worker *alloc_worker()
{
	auto *worker = static_cast<struct worker *>(kzalloc(sizeof(struct worker), GFP_KERNEL));
	if (worker) {
		INIT_LIST_HEAD(&worker->entry);
		INIT_LIST_HEAD(&worker->scheduled);
		INIT_LIST_HEAD(&worker->node);
		worker->flags = WORKER_PREP;
	}
	return worker;
}

void worker_attach_to_pool(struct worker *worker, struct worker_pool *pool)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED)
		worker->flags |= WORKER_UNBOUND;
	list_add_tail(&worker->node, &pool->workers);
	worker->pool = pool;
	mutex_unlock(&wq_pool_attach_mutex);
}

void worker_detach_from_pool(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	struct completion *detach_completion = nullptr;
	mutex_lock(&wq_pool_attach_mutex);
	list_del(&worker->node);
	worker->pool = nullptr;
	if (list_empty(&pool->workers))
		detach_completion = pool->detach_completion;
	mutex_unlock(&wq_pool_attach_mutex);
	worker->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	if (detach_completion)
		complete(detach_completion);
}

int worker_thread(void *arg);

struct worker *create_worker(struct worker_pool *pool)
{
	int id = ida_alloc(&pool->worker_ida, GFP_KERNEL);
	if (id < 0)
		return nullptr;
	struct worker *worker = alloc_worker();
	if (!worker) {
		ida_free(&pool->worker_ida, id);
		return nullptr;
	}
	worker->id = id;

	char id_buf[16];
	if (pool->cpu >= 0)
		snprintf(id_buf, sizeof(id_buf), "%d:%d%s", pool->cpu, id, pool->attrs->nice < 0 ? "H" : "");
	else
		snprintf(id_buf, sizeof(id_buf), "u%d:%d", pool->id, id);
	worker->task = kthread_create_on_node(worker_thread, worker, pool->node, "kworker/%s", id_buf);
	if (IS_ERR(worker->task)) {
		ida_free(&pool->worker_ida, id);
		kfree(worker);
		return nullptr;
	}
	set_user_nice(worker->task, pool->attrs->nice);
	kthread_bind_mask(worker->task, &pool->attrs->cpumask);
	worker_attach_to_pool(worker, pool);

	pool_lock g;
	worker->pool->nr_workers++;
	worker_enter_idle(worker);
	wake_up_process(worker->task);
	return worker;
}

void destroy_worker(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (WARN_ON(worker->current_work) || WARN_ON(!list_empty(&worker->scheduled)) ||
	    WARN_ON(!(worker->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	list_del_init(&worker->entry);
	worker->flags |= WORKER_DIE;
	wake_up_process(worker->task);
}

void idle_worker_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, idle_timer);
	pool_lock g;
	while (too_many_workers(pool)) {
		struct worker *worker = list_last_entry(&pool->idle_list, struct worker, entry);
		unsigned long expires = worker->last_active + IDLE_WORKER_TIMEOUT;
		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		destroy_worker(worker);
	}
}

void send_mayday(struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct workqueue_struct *wq = pwq->wq;
	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
	}
}

void pool_mayday_timeout(struct timer_list *t)
{
	struct worker_pool *pool = from_timer(pool, t, mayday_timer);
	{
		pool_lock g;
		if (need_to_create_worker(pool)) {
			struct work_struct *work;
			list_for_each_entry(work, &pool->worklist, entry)
				send_mayday(work);
		}
	}
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

// Entered and left with interrupts disabled; enables them inside.
void maybe_create_worker(struct worker_pool *pool)
{
restart:
	local_irq_enable();
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	del_timer_sync(&pool->mayday_timer);
	local_irq_disable();
	if (need_to_create_worker(pool))
		goto restart;
}

bool manage_workers(struct worker *worker)
{
	struct worker_pool *pool = worker->pool;
	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = worker;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	if (manager_wait.task)
		wake_up_process(manager_wait.task);
	return true;
}

void process_one_work(struct worker *worker, struct work_struct *work);

void process_scheduled_works(struct worker *worker)
{
	while (!list_empty(&worker->scheduled)) {
		struct work_struct *work = list_first_entry(&worker->scheduled, struct work_struct, entry);
		process_one_work(worker, work);
	}
}

// Interrupts disabled on entry and exit (the pool lock).
void process_one_work(struct worker *worker, struct work_struct *work)
{
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker_pool *pool = worker->pool;
	bool cpu_intensive = pwq->wq->flags & WQ_CPU_INTENSIVE;

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->cpu != 0);

	// Never twice at once: the running instance's worker takes it next.
	struct worker *collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nullptr);
		return;
	}

	hlist_add_head(&worker->hentry, &pool->busy_hash[busy_hash_bucket(work)]);
	worker->current_work = work;
	worker->current_func = work->func;
	worker->current_pwq = pwq;
	int work_color = work_color_of(work->data);
	strscpy(worker->desc, pwq->wq->name, WORKER_DESC_LEN);

	list_del_init(&work->entry);
	if (unlikely(cpu_intensive))
		worker_set_flags(worker, WORKER_CPU_INTENSIVE);
	if (need_more_worker(pool))
		wake_up_worker(pool);

	set_work_pool_and_clear_pending(work, pool->id);
	local_irq_enable();

	worker->current_func(work);

	if (unlikely(preempt_count())) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n", "kworker",
		       static_cast<unsigned int>(preempt_count()), task_pid_nr(current), reinterpret_cast<void *>(worker->current_func));
		dump_stack();
	}
	cond_resched();

	local_irq_disable();
	if (unlikely(cpu_intensive))
		worker_clr_flags(worker, WORKER_CPU_INTENSIVE);
	worker->last_func = worker->current_func;
	hlist_del_init(&worker->hentry);
	worker->current_work = nullptr;
	worker->current_func = nullptr;
	worker->current_pwq = nullptr;
	pwq_dec_nr_in_flight(pwq, work_color);
}

void set_pf_worker(bool val)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (val)
		current->flags |= PF_WQ_WORKER;
	else
		current->flags &= ~PF_WQ_WORKER;
	mutex_unlock(&wq_pool_attach_mutex);
}

int worker_thread(void *arg)
{
	auto *worker = static_cast<struct worker *>(arg);
	struct worker_pool *pool = worker->pool;
	set_pf_worker(true);
woke_up:
	local_irq_disable();
	if (unlikely(worker->flags & WORKER_DIE)) {
		local_irq_enable();
		WARN_ON_ONCE(!list_empty(&worker->entry));
		set_pf_worker(false);
		ida_free(&pool->worker_ida, worker->id);
		worker_detach_from_pool(worker);
		kfree(worker);
		return 0;
	}
	worker_leave_idle(worker);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(worker))
		goto recheck;

	WARN_ON_ONCE(!list_empty(&worker->scheduled));
	worker_clr_flags(worker, WORKER_PREP | WORKER_REBOUND);
	do {
		struct work_struct *work = list_first_entry(&pool->worklist, struct work_struct, entry);
		pool->watchdog_ts = jiffies;
		if (likely(!(work->data & WORK_STRUCT_LINKED))) {
			process_one_work(worker, work);
			if (unlikely(!list_empty(&worker->scheduled)))
				process_scheduled_works(worker);
		} else {
			move_linked_works(work, &worker->scheduled, nullptr);
			process_scheduled_works(worker);
		}
	} while (keep_working(pool));
	worker_set_flags(worker, WORKER_PREP);
sleep:
	worker_enter_idle(worker);
	__set_current_state(TASK_IDLE);
	local_irq_enable();
	schedule();
	goto woke_up;
}

bool need_rescue(struct pool_workqueue *pwq)
{
	return pwq->nr_active && need_to_create_worker(pwq->pool);
}

int rescuer_thread(void *arg)
{
	auto *rescuer = static_cast<struct worker *>(arg);
	struct workqueue_struct *wq = rescuer->rescue_wq;
	set_user_nice(current, RESCUER_NICE_LEVEL);
	set_pf_worker(true);
repeat:
	set_current_state(TASK_IDLE);
	bool should_stop = kthread_should_stop();
	local_irq_disable();
	while (!list_empty(&wq->maydays)) {
		struct pool_workqueue *pwq = list_first_entry(&wq->maydays, struct pool_workqueue, mayday_node);
		struct worker_pool *pool = pwq->pool;
		__set_current_state(TASK_RUNNING);
		list_del_init(&pwq->mayday_node);
		local_irq_enable();

		worker_attach_to_pool(rescuer, pool);
		local_irq_disable();
		WARN_ON_ONCE(!list_empty(&rescuer->scheduled));
		struct work_struct *work, *n;
		bool first = true;
		list_for_each_entry_safe(work, n, &pool->worklist, entry) {
			if (get_work_pwq(work) == pwq) {
				if (first)
					pool->watchdog_ts = jiffies;
				move_linked_works(work, &rescuer->scheduled, &n);
			}
			first = false;
		}
		if (!list_empty(&rescuer->scheduled)) {
			process_scheduled_works(rescuer);
			if (need_rescue(pwq) && wq->rescuer && list_empty(&pwq->mayday_node)) {
				get_pwq(pwq);
				list_add_tail(&pwq->mayday_node, &wq->maydays);
			}
		}
		put_pwq(pwq);
		if (need_more_worker(pool))
			wake_up_worker(pool);
		local_irq_enable();
		worker_detach_from_pool(rescuer);
		local_irq_disable();
	}
	local_irq_enable();
	if (should_stop) {
		__set_current_state(TASK_RUNNING);
		set_pf_worker(false);
		return 0;
	}
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

} // namespace

extern "C" void wq_worker_running(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));
	if (!worker || !worker->sleeping)
		return;
	pool_lock g;
	if (!(worker->flags & WORKER_NOT_RUNNING))
		worker->pool->nr_running++;
	worker->sleeping = 0;
}

extern "C" void wq_worker_sleeping(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));
	if (!worker || !worker->pool)
		return;
	if (worker->flags & WORKER_NOT_RUNNING)
		return;
	if (WARN_ON_ONCE(worker->sleeping))
		return;
	worker->sleeping = 1;
	pool_lock g;
	struct worker_pool *pool = worker->pool;
	if (--pool->nr_running == 0 && !list_empty(&pool->worklist))
		wake_up_worker(pool);
}

extern "C" work_func_t wq_worker_last_func(struct task_struct *task)
{
	auto *worker = static_cast<struct worker *>(kthread_data(task));
	return worker ? worker->last_func : nullptr;
}

extern "C" void set_worker_desc(const char *fmt, ...)
{
	struct worker *worker = current_wq_worker();
	if (!worker)
		return;
	va_list args;
	va_start(args, fmt);
	vsnprintf(worker->desc, sizeof(worker->desc), fmt, args);
	va_end(args);
}

extern "C" bool current_is_workqueue_rescuer(void)
{
	struct worker *worker = current_wq_worker();
	return worker && worker->rescue_wq;
}

extern "C" void wq_worker_comm(char *buf, size_t size, struct task_struct *task)
{
	__get_task_comm(buf, size, task);
	mutex_lock(&wq_pool_attach_mutex);
	if (task->flags & PF_WQ_WORKER) {
		auto *worker = static_cast<struct worker *>(kthread_data(task));
		if (worker && worker->pool) {
			pool_lock g;
			if (worker->desc[0]) {
				size_t off = strnlen(buf, size);
				snprintf(buf + off, size - off, "%c%s", worker->current_work ? '+' : '-', worker->desc);
			}
		}
	}
	mutex_unlock(&wq_pool_attach_mutex);
}

extern "C" void print_worker_info(const char *log_lvl, struct task_struct *task)
{
	if (!(task->flags & PF_WQ_WORKER))
		return;
	auto *worker = static_cast<struct worker *>(kthread_data(task));
	if (!worker)
		return;
	work_func_t fn = worker->current_func;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	if (worker->current_pwq)
		strscpy(name, worker->current_pwq->wq->name, sizeof(name));
	strscpy(desc, worker->desc, sizeof(desc));
	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, reinterpret_cast<void *>(fn));
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}

// --- Pool set-up ------------------------------------------------------------------------

extern "C" int init_worker_pool(struct worker_pool *pool)
{
	pool->cpu = -1;
	pool->node = -1;
	pool->id = -1;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (auto &h : pool->busy_hash)
		INIT_HLIST_HEAD(&h);
	timer_setup(&pool->idle_timer, idle_worker_timeout, TIMER_DEFERRABLE);
	timer_setup(&pool->mayday_timer, pool_mayday_timeout, 0);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;
	pool->attrs = alloc_workqueue_attrs();
	if (!pool->attrs)
		return -ENOMEM;
	return 0;
}

extern "C" int worker_pool_assign_id(struct worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);
	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

extern "C" struct worker *wq_create_worker(struct worker_pool *pool)
{
	return create_worker(pool);
}

extern "C" void wq_destroy_idle_workers(struct worker_pool *pool)
{
	pool_lock g;
	while (!list_empty(&pool->idle_list))
		destroy_worker(list_first_entry(&pool->idle_list, struct worker, entry));
	WARN_ON(pool->nr_workers || pool->nr_idle);
}

// Waits for the pool's manager role to be free and takes it.
extern "C" void wq_pool_become_manager(struct worker_pool *pool)
{
	WRITE_ONCE(manager_wait.task, current);
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!(pool->flags & POOL_MANAGER_ACTIVE))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	WRITE_ONCE(manager_wait.task, nullptr);
	pool->flags |= POOL_MANAGER_ACTIVE;
}

extern "C" void wq_pool_wait_detached(struct worker_pool *pool)
{
	struct completion done;
	init_completion(&done);
	mutex_lock(&wq_pool_attach_mutex);
	bool wait = !list_empty(&pool->workers);
	if (wait)
		pool->detach_completion = &done;
	mutex_unlock(&wq_pool_attach_mutex);
	if (wait)
		wait_done(&done);
}

extern "C" void wq_pool_forget_id(struct worker_pool *pool)
{
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, pool->id);
}

extern "C" int init_rescuer(struct workqueue_struct *wq)
{
	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	struct worker *rescuer = alloc_worker();
	if (!rescuer)
		return -ENOMEM;
	rescuer->rescue_wq = wq;
	rescuer->task = kthread_create_on_node(rescuer_thread, rescuer, -1, "%s", wq->name);
	if (IS_ERR(rescuer->task)) {
		int ret = static_cast<int>(PTR_ERR(rescuer->task));
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

// The pool workqueue helpers the creation code uses.
extern "C" void wq_pwq_adjust_max_active(struct pool_workqueue *pwq)
{
	pwq_adjust_max_active(pwq);
}

extern "C" void wq_put_pwq_unlocked(struct pool_workqueue *pwq)
{
	put_pwq_unlocked(pwq);
}

// --- Flushing ------------------------------------------------------------------------------

namespace {

bool flush_workqueue_prep_pwqs(struct workqueue_struct *wq, int flush_color, int work_color)
{
	bool wait = false;
	if (flush_color >= 0) {
		WARN_ON_ONCE(wq->nr_pwqs_to_flush);
		wq->nr_pwqs_to_flush = 1;
	}
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		pool_lock g;
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				wq->nr_pwqs_to_flush++;
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
	}
	if (flush_color >= 0) {
		pool_lock g;
		if (--wq->nr_pwqs_to_flush == 0)
			complete(&wq->first_flusher->done);
	}
	return wait;
}

void check_flush_dependency(struct workqueue_struct *target_wq, struct work_struct *target_work)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;
	if (target_wq->flags & WQ_MEM_RECLAIM)
		return;
	struct worker *worker = current_wq_worker();
	WARN_ONCE(current->flags & PF_MEMALLOC,
		  "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps", task_pid_nr(current),
		  "kworker", target_wq->name, reinterpret_cast<void *>(target_func));
	WARN_ONCE(worker && worker->current_pwq &&
			  ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker && worker->current_pwq ? worker->current_pwq->wq->name : "",
		  worker ? reinterpret_cast<void *>(worker->current_func) : nullptr, target_wq->name,
		  reinterpret_cast<void *>(target_func));
}

struct wq_barrier {
	struct work_struct work;
	struct completion done;
	struct task_struct *task;
};

void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
	complete(&barr->done);
}

void insert_wq_barrier(struct pool_workqueue *pwq, struct wq_barrier *barr, struct work_struct *target,
		       struct worker *worker)
{
	INIT_WORK(&barr->work, wq_barrier_func);
	barr->work.data |= WORK_STRUCT_PENDING;
	init_completion(&barr->done);
	barr->task = current;

	struct list_head *head;
	unsigned int linked = 0;
	if (worker) {
		head = worker->scheduled.next;
	} else {
		unsigned long *bits = &target->data;
		head = target->entry.next;
		linked = *bits & WORK_STRUCT_LINKED;
		*bits |= WORK_STRUCT_LINKED;
	}
	insert_work(pwq, &barr->work, head, (WORK_NO_COLOR << WORK_STRUCT_COLOR_SHIFT) | linked);
}

// Whether the caller is the running instance of work (or a worker of
// the workqueue flushing it): waiting would never end.
bool flushing_itself(struct work_struct *work)
{
	struct worker *worker = current_wq_worker();
	return worker && worker->current_work == work && worker->current_func == work->func;
}

bool start_flush_work(struct work_struct *work, struct wq_barrier *barr)
{
	cond_resched();
	local_irq_disable();
	struct worker_pool *pool = get_work_pool(work);
	if (!pool) {
		local_irq_enable();
		return false;
	}
	struct pool_workqueue *pwq = get_work_pwq(work);
	struct worker *worker = nullptr;
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		worker = find_worker_executing_work(pool, work);
		if (!worker)
			goto already_gone;
		pwq = worker->current_pwq;
	}
	check_flush_dependency(pwq->wq, work);
	insert_wq_barrier(pwq, barr, work, worker);
	local_irq_enable();
	return true;
already_gone:
	local_irq_enable();
	return false;
}

bool __flush_work(struct work_struct *work, bool)
{
	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	if (WARN(flushing_itself(work), "workqueue: %ps flushes or cancels itself\n",
		 reinterpret_cast<void *>(work->func)))
		return false;
	struct wq_barrier barr;
	if (start_flush_work(work, &barr)) {
		wait_done(&barr.done);
		return true;
	}
	return false;
}

} // namespace

extern "C" void flush_workqueue(struct workqueue_struct *wq)
{
	struct wq_flusher this_flusher;
	INIT_LIST_HEAD(&this_flusher.list);
	this_flusher.flush_color = -1;
	init_completion(&this_flusher.done);

	if (WARN_ON(!wq_online))
		return;
	if (WARN(is_chained_work(wq), "workqueue: %s flushed from one of its own items\n", wq->name))
		return;

	mutex_lock(&wq->mutex);
	int next_color = work_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		this_flusher.flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);
			wq->first_flusher = &this_flusher;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->mutex);
				return;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == this_flusher.flush_color);
			list_add_tail(&this_flusher.list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		list_add_tail(&this_flusher.list, &wq->flusher_overflow);
	}
	check_flush_dependency(wq, nullptr);
	mutex_unlock(&wq->mutex);

	wait_done(&this_flusher.done);

	if (READ_ONCE(wq->first_flusher) != &this_flusher)
		return;
	mutex_lock(&wq->mutex);
	if (wq->first_flusher != &this_flusher)
		goto out_unlock;
	WRITE_ONCE(wq->first_flusher, nullptr);
	WARN_ON_ONCE(!list_empty(&this_flusher.list));
	WARN_ON_ONCE(wq->flush_color != this_flusher.flush_color);

	for (;;) {
		struct wq_flusher *next, *tmp;
		list_for_each_entry_safe(next, tmp, &wq->flusher_queue, list) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) &&
			     wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		if (!list_empty(&wq->flusher_overflow)) {
			list_for_each_entry(tmp, &wq->flusher_overflow, list)
				tmp->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}

extern "C" void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;
	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		wq->flags |= __WQ_DRAINING;
	mutex_unlock(&wq->mutex);
reflush:
	flush_workqueue(wq);
	mutex_lock(&wq->mutex);
	struct pool_workqueue *pwq;
	list_for_each_entry(pwq, &wq->pwqs, pwqs_node) {
		bool drained;
		{
			pool_lock g;
			drained = !pwq->nr_active && list_empty(&pwq->inactive_works);
		}
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: drain_workqueue() isn't complete after %u tries\n", wq->name, flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		wq->flags &= ~__WQ_DRAINING;
	mutex_unlock(&wq->mutex);
}

extern "C" bool flush_work(struct work_struct *work)
{
	return __flush_work(work, false);
}

extern "C" bool flush_delayed_work(struct delayed_work *dwork)
{
	local_irq_disable();
	if (del_timer_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_enable();
	return flush_work(&dwork->work);
}

extern "C" bool flush_rcu_work(struct rcu_work *rwork)
{
	if (work_pending(&rwork->work)) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

// --- Cancelling ---------------------------------------------------------------------------

namespace {

int try_to_grab_pending(struct work_struct *work, bool is_dwork, unsigned long *flags)
{
	local_irq_save(*flags);
	if (is_dwork) {
		struct delayed_work *dwork = to_delayed_work(work);
		if (likely(del_timer(&dwork->timer)))
			return 1;
	}
	if (!(work->data & WORK_STRUCT_PENDING)) {
		work->data |= WORK_STRUCT_PENDING;
		return 0;
	}
	struct worker_pool *pool = get_work_pool(work);
	if (pool) {
		struct pool_workqueue *pwq = get_work_pwq(work);
		if (pwq && pwq->pool == pool) {
			if (work->data & WORK_STRUCT_INACTIVE)
				pwq_activate_inactive_work(work);
			list_del_init(&work->entry);
			pwq_dec_nr_in_flight(pwq, work_color_of(work->data));
			set_work_pool_and_keep_pending(work, pool->id);
			return 1;
		}
	}
	local_irq_restore(*flags);
	if (work_is_canceling(work))
		return -ENOENT;
	return -EAGAIN;
}

bool __cancel_work(struct work_struct *work, bool is_dwork)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (unlikely(ret < 0))
		return false;
	set_work_pool_and_clear_pending(work, get_work_pool_id(work));
	local_irq_restore(flags);
	return ret;
}

struct cwt_wait {
	struct wait_queue_entry wait;
	struct work_struct *work;
};

int cwt_wakefn(struct wait_queue_entry *wait, unsigned mode, int sync, void *key)
{
	struct cwt_wait *cwait = container_of(wait, struct cwt_wait, wait);
	if (cwait->work != key)
		return 0;
	return autoremove_wake_function(wait, mode, sync, key);
}

bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	if (WARN(flushing_itself(work), "workqueue: %ps flushes or cancels itself\n",
		 reinterpret_cast<void *>(work->func)))
		return false;
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(work, is_dwork, &flags);
		if (unlikely(ret == -ENOENT)) {
			struct cwt_wait cwait;
			init_wait_entry(&cwait.wait, 0);
			cwait.wait.func = cwt_wakefn;
			cwait.work = work;
			prepare_to_wait_exclusive(&cancel_waitq, &cwait.wait, TASK_UNINTERRUPTIBLE);
			if (work_is_canceling(work))
				schedule();
			finish_wait(&cancel_waitq, &cwait.wait);
		}
	} while (unlikely(ret < 0));

	mark_work_canceling(work);
	local_irq_restore(flags);
	if (wq_online)
		__flush_work(work, true);
	clear_work_data(work);
	barrier();
	if (waitqueue_active(&cancel_waitq))
		__wake_up(&cancel_waitq, TASK_NORMAL, 1, work);
	return ret;
}

} // namespace

extern "C" bool cancel_work(struct work_struct *work)
{
	return __cancel_work(work, false);
}

extern "C" bool cancel_delayed_work(struct delayed_work *dwork)
{
	return __cancel_work(&dwork->work, true);
}

extern "C" bool cancel_work_sync(struct work_struct *work)
{
	return __cancel_work_timer(work, false);
}

extern "C" bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	return __cancel_work_timer(&dwork->work, true);
}

extern "C" bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				    unsigned long delay)
{
	unsigned long flags;
	int ret;
	do {
		ret = try_to_grab_pending(&dwork->work, true, &flags);
	} while (unlikely(ret == -EAGAIN));
	if (likely(ret >= 0)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		local_irq_restore(flags);
	}
	return ret;
}


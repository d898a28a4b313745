// The workers of a pool: their idle list and timers, creation and
// destruction by the pool's manager, the rescuers that run work when no
// worker can be made, the worker thread's loop, and the pool set-up the
// creation code uses.
#include <ovrin/binfmts.h>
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

namespace {

constinit DEFINE_MUTEX(wq_pool_attach_mutex);
constinit struct rcuwait_slot {
	struct task_struct *task;
} manager_wait = {nullptr};

} // namespace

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

__cold void worker_detach_from_pool(struct worker *worker)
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

__cold void destroy_worker(struct worker *worker)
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

__cold void pool_mayday_timeout(struct timer_list *t)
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

	trace_workqueue_execute_start(work);
	worker->current_func(work);
	// The item may be gone: the function is the one that ran.
	trace_workqueue_execute_end(work, worker->current_func);

	if (unlikely(preempt_count())) {
		pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n     last function: %ps\n", "kworker",
		       static_cast<unsigned int>(preempt_count()), task_pid_nr(current),
		       reinterpret_cast<void *>(worker->current_func));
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
		// Its name and id are given back: a dump or a listing meanwhile
		// shows a worker on its way out, not one of the pool.
		__set_task_comm(worker->task, "kworker/dying", false);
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

extern "C" __cold void print_worker_info(const char *log_lvl, struct task_struct *task)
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

extern "C" __cold void wq_destroy_idle_workers(struct worker_pool *pool)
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

// Kthread workers: one kernel thread that runs its queue of work items in
// order, one at a time.  Items are queued at once or after a delay (a
// timer moves them to the queue), flushed and cancelled by waiting on a
// flush item inserted behind them, never by polling.  Lists change with
// interrupts disabled, as the timer function touches them too.
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/freezer.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/trace_sched.h>

namespace {

struct flush_item {
	struct kthread_work work;
	struct completion done;
};

void kthread_flush_work_fn(struct kthread_work *work)
{
	complete(&container_of(work, struct flush_item, work)->done);
}

bool queuing_blocked(struct kthread_work *work)
{
	return !list_empty(&work->node) || work->canceling;
}

void insert_work_sanity_check(struct kthread_worker *worker, struct kthread_work *work)
{
	WARN_ON_ONCE(!list_empty(&work->node));
	WARN_ON_ONCE(work->worker && work->worker != worker);
}

void insert_work(struct kthread_worker *worker, struct kthread_work *work, struct list_head *pos)
{
	insert_work_sanity_check(worker, work);
	trace_event_unpatched(sched_kthread_work_queue_work, worker, work);
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

void queue_delayed_work_locked(struct kthread_worker *worker, struct kthread_delayed_work *dwork, unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;
	struct kthread_work *work = &dwork->work;
	WARN_ON_ONCE(timer->function != kthread_delayed_work_timer_fn);
	if (!delay) {
		insert_work(worker, work, &worker->work_list);
		return;
	}
	insert_work_sanity_check(worker, work);
	list_add(&work->node, &worker->delayed_work_list);
	work->worker = worker;
	timer->expires = jiffies + delay;
	add_timer(timer);
}

// With interrupts disabled (flags saved by the caller): stops the timer of
// a delayed item, keeping it from being queued meanwhile.
void cancel_delayed_work_timer(struct kthread_work *work, unsigned long *flags)
{
	struct kthread_delayed_work *dwork = container_of(work, struct kthread_delayed_work, work);
	work->canceling++;
	arch_local_irq_restore(*flags);
	timer_delete_sync(&dwork->timer);
	*flags = arch_local_irq_save();
	work->canceling--;
}

bool __kthread_cancel_work(struct kthread_work *work)
{
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		return true;
	}
	return false;
}

bool __kthread_cancel_work_sync(struct kthread_work *work, bool is_dwork)
{
	struct kthread_worker *worker = work->worker;
	if (!worker)
		return false;
	unsigned long flags = arch_local_irq_save();
	WARN_ON_ONCE(work->worker != worker);
	if (is_dwork)
		cancel_delayed_work_timer(work, &flags);
	bool ret = __kthread_cancel_work(work);
	if (worker->current_work == work) {
		// Running now: wait for it, keeping it from being queued again.
		work->canceling++;
		arch_local_irq_restore(flags);
		kthread_flush_work(work);
		flags = arch_local_irq_save();
		work->canceling--;
	}
	arch_local_irq_restore(flags);
	return ret;
}

} // namespace

extern "C" {

void __kthread_init_worker(struct kthread_worker *worker, const char *, void *)
{
	*worker = {};
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

int kthread_worker_fn(void *worker_ptr)
{
	auto *worker = static_cast<struct kthread_worker *>(worker_ptr);
	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	if (worker->flags & KTW_FREEZABLE)
		set_freezable();
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			ovrin::irq_save_guard irqs;
			worker->task = nullptr;
			return 0;
		}
		struct kthread_work *work = nullptr;
		{
			ovrin::irq_save_guard irqs;
			if (!list_empty(&worker->work_list)) {
				work = list_first_entry(&worker->work_list, struct kthread_work, node);
				list_del_init(&work->node);
			}
			worker->current_work = work;
		}
		if (work) {
			__set_current_state(TASK_RUNNING);
			// The item may be freed by its own function.
			kthread_work_func_t func = work->func;
			trace_event_unpatched(sched_kthread_work_execute_start, work);
			func(work);
			trace_event_unpatched(sched_kthread_work_execute_end, work, func);
		} else if (!freezing(current)) {
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
		}
		cond_resched();
		try_to_freeze();
		cond_resched();
	}
}

struct kthread_worker *__kthread_create_worker(int cpu, unsigned int flags, const char namefmt[], va_list args)
{
	auto *worker = static_cast<struct kthread_worker *>(kzalloc(sizeof(struct kthread_worker), GFP_KERNEL));
	if (!worker)
		return static_cast<struct kthread_worker *>(ERR_PTR(-ENOMEM));
	__kthread_init_worker(worker, "(worker)", nullptr);
	struct task_struct *task = __kthread_create_on_node(kthread_worker_fn, worker, cpu < 0 ? -1 : 0, namefmt, args);
	if (IS_ERR(task)) {
		kfree(worker);
		return static_cast<struct kthread_worker *>(static_cast<void *>(task));
	}
	if (cpu >= 0)
		kthread_bind(task, unsigned(cpu));
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	va_list args;
	va_start(args, namefmt);
	struct kthread_worker *worker = __kthread_create_worker(-1, flags, namefmt, args);
	va_end(args);
	return worker;
}

struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
{
	va_list args;
	va_start(args, namefmt);
	struct kthread_worker *worker = __kthread_create_worker(cpu, flags, namefmt, args);
	va_end(args);
	return worker;
}

bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work)
{
	ovrin::irq_save_guard irqs;
	if (queuing_blocked(work))
		return false;
	insert_work(worker, work, &worker->work_list);
	return true;
}

void kthread_delayed_work_timer_fn(struct timer_list *t)
{
	struct kthread_delayed_work *dwork = container_of(t, struct kthread_delayed_work, timer);
	struct kthread_work *work = &dwork->work;
	struct kthread_worker *worker = work->worker;
	if (WARN_ON_ONCE(!worker))
		return;
	ovrin::irq_save_guard irqs;
	WARN_ON_ONCE(work->worker != worker);
	WARN_ON_ONCE(list_empty(&work->node));
	list_del_init(&work->node);
	if (!work->canceling)
		insert_work(worker, work, &worker->work_list);
}

bool kthread_queue_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork, unsigned long delay)
{
	ovrin::irq_save_guard irqs;
	if (queuing_blocked(&dwork->work))
		return false;
	queue_delayed_work_locked(worker, dwork, delay);
	return true;
}

bool kthread_mod_delayed_work(struct kthread_worker *worker, struct kthread_delayed_work *dwork, unsigned long delay)
{
	struct kthread_work *work = &dwork->work;
	bool ret = false;
	unsigned long flags = arch_local_irq_save();
	if (!work->worker)
		goto fast_queue;
	WARN_ON_ONCE(work->worker != worker);
	cancel_delayed_work_timer(work, &flags);
	// Another cancel is in progress: it decides.
	if (work->canceling) {
		ret = true;
		goto out;
	}
	ret = __kthread_cancel_work(work);
fast_queue:
	queue_delayed_work_locked(worker, dwork, delay);
out:
	arch_local_irq_restore(flags);
	return ret;
}

void kthread_flush_work(struct kthread_work *work)
{
	struct flush_item fwork;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	struct kthread_worker *worker = work->worker;
	if (!worker)
		return;
	bool noop = false;
	{
		ovrin::irq_save_guard irqs;
		WARN_ON_ONCE(work->worker != worker);
		if (!list_empty(&work->node))
			insert_work(worker, &fwork.work, work->node.next);
		else if (worker->current_work == work)
			insert_work(worker, &fwork.work, worker->work_list.next);
		else
			noop = true;
	}
	if (!noop)
		wait_for_completion(&fwork.done);
}

void kthread_flush_worker(struct kthread_worker *worker)
{
	struct flush_item fwork;
	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

bool kthread_cancel_work_sync(struct kthread_work *work)
{
	return __kthread_cancel_work_sync(work, false);
}

bool kthread_cancel_delayed_work_sync(struct kthread_delayed_work *dwork)
{
	return __kthread_cancel_work_sync(&dwork->work, true);
}

void kthread_destroy_worker(struct kthread_worker *worker)
{
	struct task_struct *task = worker->task;
	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}

} // extern "C"

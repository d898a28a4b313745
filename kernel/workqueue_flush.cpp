// Waiting for queued work (flushing one item or a whole workqueue, with
// the barriers it inserts and the checks against waiting on oneself) and
// taking it back (cancelling, with or without waiting).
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

namespace {

constinit DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

} // namespace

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
	WARN_ONCE(current->flags & PF_MEMALLOC, "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps",
		  task_pid_nr(current), "kworker", target_wq->name, reinterpret_cast<void *>(target_func));
	WARN_ONCE(worker && worker->current_pwq &&
			  ((worker->current_pwq->wq->flags & (WQ_MEM_RECLAIM | __WQ_LEGACY)) == WQ_MEM_RECLAIM),
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  worker && worker->current_pwq ? worker->current_pwq->wq->name : "",
		  worker ? reinterpret_cast<void *>(worker->current_func) : nullptr, target_wq->name,
		  reinterpret_cast<void *>(target_func));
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

extern "C" void wq_barrier_func(struct work_struct *work)
{
	struct wq_barrier *barr = container_of(work, struct wq_barrier, work);
	complete(&barr->done);
}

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
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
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

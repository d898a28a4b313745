// Waking tasks: a sleeper goes back on the run queue and the woken task's
// class decides whether it should preempt the running one (which only asks
// for a switch at the next scheduling point).  Also the wake queues that
// let a lock holder collect tasks and wake them after letting go.
//
// Every step after the current-task shortcut runs with interrupts disabled
// (the task's pi_lock, then the run-queue lock): interrupt handlers wake
// tasks too.
#include <ovrin/export.h>
#include "sched.h"

#include <ovrin/bug.h>
#include <ovrin/delayacct.h>
#include <ovrin/wait.h>

extern "C" int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	if (p == current) {
		// Only this task and interrupts touch its state, and both
		// would store the same value.
		if (!(p->state & state))
			return 0;
		trace_sched_waking(p);
		p->state = TASK_RUNNING;
		trace_sched_wakeup(p);
		return 1;
	}

	unsigned long flags = arch_local_irq_save();
	if (!(p->state & state)) {
		arch_local_irq_restore(flags);
		return 0;
	}
	trace_sched_waking(p);

	struct rq_flags rf;
	struct rq *rq;
	if (p->on_rq) {
		// It set a sleeping state but never left the run queue.
		bool done = false;
		rq = task_rq_hold(p, &rf);
		if (task_on_rq_queued(p)) {
			__update_rq_clock(rq);
			__check_preempt_curr(rq, p, wake_flags);
			p->state = TASK_RUNNING;
			trace_sched_wakeup(p);
			done = true;
		}
		task_rq_release(rq, &rf);
		if (done)
			goto out;
	}

	rq = task_rq_hold(p, &rf);
	__update_rq_clock(rq);
	if (p->sched_contributes_to_load)
		rq->nr_uninterruptible--;
	if (p->in_iowait) {
		if (p->delays) {
			__delayacct_blkio_end(p);
			if (current->delays)
				current->delays->flags &= ~DELAYACCT_PF_BLKIO;
		}
		rq->nr_iowait--;
	}
	__enqueue_task(rq, p, ENQUEUE_WAKEUP | ENQUEUE_NOCLOCK);
	p->on_rq = 1;
	__check_preempt_curr(rq, p, wake_flags);
	p->state = TASK_RUNNING;
	trace_sched_wakeup(p);
	task_rq_release(rq, &rf);
out:
	arch_local_irq_restore(flags);
	return 1;
}

extern "C" int wake_up_process(struct task_struct *p)
{
	return try_to_wake_up(p, TASK_NORMAL, 0);
}

extern "C" int wake_up_state(struct task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

extern "C" int default_wake_function(struct wait_queue_entry *curr, unsigned int mode, int wake_flags, void *)
{
	WARN_ON_ONCE(wake_flags & ~WF_SYNC);
	return try_to_wake_up(static_cast<struct task_struct *>(curr->private_), mode, wake_flags);
}

extern "C" bool try_invoke_on_locked_down_task(struct task_struct *p, bool (*func)(struct task_struct *, void *),
					       void *arg)
{
	bool ret = false;
	unsigned long flags = arch_local_irq_save();
	if (p->on_rq) {
		struct rq_flags rf;
		struct rq *rq = task_rq_hold(p, &rf);
		if (task_rq(p) == rq)
			ret = func(p, arg);
		task_rq_release(rq, &rf);
	} else if (p->state != TASK_RUNNING && p->state != TASK_WAKING) {
		ret = func(p, arg);
	}
	arch_local_irq_restore(flags);
	return ret;
}

namespace {
// Marks the task as queued; false when some queue already has it (its
// owner will wake it).
bool __wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	unsigned long flags = arch_local_irq_save();
	bool queued = task->wake_q.next != nullptr;
	if (!queued)
		task->wake_q.next = WAKE_Q_TAIL;
	arch_local_irq_restore(flags);
	if (queued)
		return false;
	*head->lastp = &task->wake_q;
	head->lastp = &task->wake_q.next;
	return true;
}
} // namespace

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (__wake_q_add(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!__wake_q_add(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		BUG_ON(!node);
		struct task_struct *task = container_of(node, struct task_struct, wake_q);
		node = node->next;
		// Cleared first: the task may be queued again as soon as it runs.
		task->wake_q.next = nullptr;
		wake_up_process(task);
		put_task_struct(task);
	}
}

// Exported to modules.
EXPORT_SYMBOL(wake_up_process);

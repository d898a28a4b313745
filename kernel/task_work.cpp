// Task work: a lock-free stack of callbacks per task, pushed from any
// context and run by the task itself on its way back to user space (or
// from the signal code, or in exit, after which the list is closed).
#include <asm/cmpxchg.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/task_work.h>

namespace {

// The mark of a list closed by exit: all it needs is a null next.
constinit struct callback_head work_exited = {};

// Thread flags of another task change with IRQs masked: an interrupt
// handler may set bits in the same word.
bool set_task_flag(struct task_struct *task, unsigned long flag)
{
	unsigned long irq = arch_local_irq_save();
	unsigned long *flags = &task_thread_info(task)->flags;
	const bool was = *flags & flag;
	*flags |= flag;
	arch_local_irq_restore(irq);
	return was;
}

bool task_work_func_match(struct callback_head *cb, void *data)
{
	return reinterpret_cast<void *>(cb->func) == data;
}

bool task_work_match(struct callback_head *cb, void *data)
{
	return cb == data;
}

} // namespace

extern "C" int task_work_add(struct task_struct *task, struct callback_head *work, enum task_work_notify_mode notify)
{
	struct callback_head *head;
	do {
		head = READ_ONCE(task->task_works);
		if (unlikely(head == &work_exited))
			return -ESRCH;
		work->next = head;
	} while (cmpxchg(&task->task_works, head, work) != head);

	switch (notify) {
	case TWA_NONE:
		break;
	case TWA_RESUME:
		set_task_flag(task, _TIF_NOTIFY_RESUME);
		break;
	case TWA_SIGNAL:
		if (!set_task_flag(task, _TIF_NOTIFY_SIGNAL))
			wake_up_state(task, TASK_INTERRUPTIBLE);
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
	return 0;
}

extern "C" struct callback_head *task_work_cancel_match(struct task_struct *task,
							bool (*match)(struct callback_head *, void *data), void *data)
{
	if (likely(!task_work_pending(task)))
		return nullptr;
	struct callback_head **pprev = &task->task_works;
	unsigned long flags;
	spin_lock_irqsave(&task->pi_lock, flags);
	struct callback_head *work = READ_ONCE(*pprev);
	while (work) {
		if (!match(work, data)) {
			pprev = &work->next;
			work = READ_ONCE(*pprev);
		} else if (cmpxchg(pprev, work, work->next) == work) {
			break;
		} else {
			// An add or a run changed this link: look again.
			work = READ_ONCE(*pprev);
		}
	}
	spin_unlock_irqrestore(&task->pi_lock, flags);
	return work;
}

extern "C" struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func)
{
	return task_work_cancel_match(task, task_work_func_match, reinterpret_cast<void *>(func));
}

extern "C" bool task_work_cancel(struct task_struct *task, struct callback_head *cb)
{
	return task_work_cancel_match(task, task_work_match, cb) == cb;
}

extern "C" void task_work_run(void)
{
	struct task_struct *task = get_current();
	for (;;) {
		struct callback_head *work = READ_ONCE(task->task_works), *head;
		for (;;) {
			// A closed list stays closed: there is nothing on it.
			if (work == &work_exited)
				return;
			head = nullptr;
			if (!work) {
				if (!(task->flags & PF_EXITING))
					return;
				head = &work_exited;
			}
			struct callback_head *seen = cmpxchg(&task->task_works, work, head);
			if (seen == work)
				break;
			work = seen;
		}
		if (!work)
			return;
		// A cancel that started before the grab finishes before the
		// functions run.
		spin_lock_irq(&task->pi_lock);
		spin_unlock_irq(&task->pi_lock);
		do {
			struct callback_head *next = work->next;
			work->func(work);
			work = next;
			cond_resched();
		} while (work);
	}
}

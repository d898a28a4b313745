// Simple wait queues: task-only waiters, woken in order.
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/swait.h>
#include <ovrin/lock_held.h>

namespace {
bool unlinked(const struct swait_queue *wait)
{
	return wait->task_list.next == &wait->task_list && wait->task_list.prev == &wait->task_list;
}
} // namespace

extern "C" void __init_swait_queue_head(struct swait_queue_head *q, const char *, struct lock_class_key *)
{
	spin_lock_init(&q->lock);
	INIT_LIST_HEAD(&q->task_list);
}

extern "C" void swake_up_locked(struct swait_queue_head *q)
{
	lock_held(&q->lock);
	if (list_empty(&q->task_list))
		return;
	struct swait_queue *curr = list_first_entry(&q->task_list, struct swait_queue, task_list);
	wake_up_process(curr->task);
	list_del_init(&curr->task_list);
}

extern "C" void swake_up_all_locked(struct swait_queue_head *q)
{
	lock_held(&q->lock);
	while (!list_empty(&q->task_list))
		swake_up_locked(q);
}

extern "C" void swake_up_one(struct swait_queue_head *q)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	swake_up_locked(q);
	spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" void swake_up_all(struct swait_queue_head *q)
{
	LIST_HEAD(tmp);

	spin_lock_irq(&q->lock);
	list_splice_init(&q->task_list, &tmp);
	while (!list_empty(&tmp)) {
		struct swait_queue *curr = list_first_entry(&tmp, struct swait_queue, task_list);
		wake_up_state(curr->task, TASK_NORMAL);
		list_del_init(&curr->task_list);
		if (list_empty(&tmp))
			break;
		// Bound the time interrupts stay off on a long list.
		spin_unlock_irq(&q->lock);
		spin_lock_irq(&q->lock);
	}
	spin_unlock_irq(&q->lock);
}

extern "C" void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	wait->task = current;
	if (list_empty(&wait->task_list))
		list_add_tail(&wait->task_list, &q->task_list);
}

extern "C" void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	unsigned long flags;
	spin_lock_irqsave(&q->lock, flags);
	__prepare_to_swait(q, wait);
	set_current_state(static_cast<unsigned>(state));
	spin_unlock_irqrestore(&q->lock, flags);
}

extern "C" long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state)
{
	unsigned long flags;
	long ret = 0;

	spin_lock_irqsave(&q->lock, flags);
	if (signal_pending_state(static_cast<unsigned>(state), current)) {
		list_del_init(&wait->task_list);
		ret = -ERESTARTSYS;
	} else {
		__prepare_to_swait(q, wait);
		set_current_state(static_cast<unsigned>(state));
	}
	spin_unlock_irqrestore(&q->lock, flags);
	return ret;
}

extern "C" void __finish_swait(struct swait_queue_head *, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wait->task_list))
		list_del_init(&wait->task_list);
}

extern "C" void finish_swait(struct swait_queue_head *q, struct swait_queue *wait)
{
	__set_current_state(TASK_RUNNING);
	if (!unlinked(wait)) {
		unsigned long flags;
		spin_lock_irqsave(&q->lock, flags);
		list_del_init(&wait->task_list);
		spin_unlock_irqrestore(&q->lock, flags);
	}
}

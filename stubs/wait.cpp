// Stand-in for the scheduler's wait queues until it is built: the queue
// walk and the default wake function (which wakes through the scheduler
// stand-in).
#include <ovrin/sched.h>
#include <ovrin/wait.h>

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *, struct lock_class_key *)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

extern "C" void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	struct wait_queue_entry *curr, *next;
	ovrin::spin_lock_irqsave_guard g(wq_head->lock);

	list_for_each_entry_safe(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;
		int ret = curr->func(curr, mode, 0, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;
	}
}

extern "C" int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int, int, void *)
{
	return wake_up_process((struct task_struct *)wq_entry->private_);
}

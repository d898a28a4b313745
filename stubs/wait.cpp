// Stand-in for the scheduler's wait queues until it is built: the queue
// walk, the default and auto-removing wake functions (which wake through
// the scheduler stand-in), and the steps of a sleeping wait, whose sleep is
// the scheduler stand-in's schedule (it returns at once, so a waiter polls
// its condition).
#include <ovrin/errno.h>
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

extern "C" int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);
	if (ret)
		list_del_init(&wq_entry->entry);
	return ret;
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = unsigned(flags);
	wq_entry->private_ = get_current();
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	ovrin::spin_lock_irqsave_guard g(wq_head->lock);
	if (signal_pending_state(unsigned(state), get_current())) {
		list_del_init(&wq_entry->entry);
		return -ERESTARTSYS;
	}
	if (list_empty(&wq_entry->entry))
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	set_current_state(unsigned(state));
	return 0;
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	__set_current_state(TASK_RUNNING);
	if (!list_empty(&wq_entry->entry)) {
		ovrin::spin_lock_irqsave_guard g(wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

// Stand-in for the scheduler's wait queues until it is built: the queue
// walk, the default and auto-removing wake functions (which wake through
// the scheduler stand-in), and the steps of a sleeping wait, whose sleep is
// the scheduler stand-in's schedule (it returns at once, so a waiter polls
// its condition); entries added and removed by hand; waits for a variable
// to change, on one queue shared by every variable.
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/wait.h>
#include <ovrin/wait_bit.h>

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

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	ovrin::spin_lock_irqsave_guard g(wq_head->lock);
	list_add(&wq_entry->entry, &wq_head->head);
}

extern "C" void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	ovrin::spin_lock_irqsave_guard g(wq_head->lock);
	list_del(&wq_entry->entry);
}

namespace {
// Every variable wait shares one queue; the wake function picks its own.
constinit DECLARE_WAIT_QUEUE_HEAD(var_waitqueue);
} // namespace

extern "C" struct wait_queue_head *__var_waitqueue(void *)
{
	return &var_waitqueue;
}

extern "C" int var_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *arg)
{
	auto *key = static_cast<struct wait_bit_key *>(arg);
	auto *wbq_entry = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);
	if (wbq_entry->key.flags != key->flags || wbq_entry->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

extern "C" void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	*wbq_entry = {};
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->wq_entry.flags = unsigned(flags);
	wbq_entry->wq_entry.private_ = get_current();
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

extern "C" void wake_up_var(void *var)
{
	struct wait_bit_key key = {var, -1, 0};
	__wake_up(&var_waitqueue, TASK_NORMAL, 1, &key);
}

// Notification groups and their event queues: a group is one listener
// (an inotify or fanotify descriptor, the dnotify group) owning its marks,
// an ordered queue with a length limit and one pre-allocated overflow
// event, a wait queue for its reader and an asynchronous-notification
// list.  Teardown stops the queue, destroys the marks and waits until
// every mark of the group has been freed.
#include "fsnotify.h"

#include <ovrin/export.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fsnotify_backend.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/wait.h>

extern "C" {

struct fsnotify_group *fsnotify_alloc_group(const struct fsnotify_ops *ops, int flags)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(kzalloc(sizeof *group, GFP_KERNEL));
	if (!group)
		return static_cast<struct fsnotify_group *>(ERR_PTR(-ENOMEM));
	refcount_set(&group->refcnt, 1);
	atomic_set(&group->user_waits, 0);
	spin_lock_init(&group->notification_lock);
	INIT_LIST_HEAD(&group->notification_list);
	init_waitqueue_head(&group->notification_waitq);
	group->max_events = 0xffffffffU;
	mutex_init(&group->mark_mutex);
	INIT_LIST_HEAD(&group->marks_list);
	group->ops = ops;
	group->flags = flags;
	return group;
}

void fsnotify_get_group(struct fsnotify_group *group)
{
	refcount_inc(&group->refcnt);
}

void fsnotify_put_group(struct fsnotify_group *group)
{
	if (!refcount_dec_and_test(&group->refcnt))
		return;
	if (group->ops->free_group_priv)
		group->ops->free_group_priv(group);
	kfree(group);
}

void fsnotify_group_stop_queueing(struct fsnotify_group *group)
{
	ovrin::spin_lock_guard lock(group->notification_lock);
	group->shutdown = true;
}

void fsnotify_destroy_group(struct fsnotify_group *group)
{
	fsnotify_group_stop_queueing(group);
	fsnotify_clear_marks_by_group(group, FSNOTIFY_OBJ_TYPE_ANY);
	// A handler that sleeps on the group's behalf holds marks pinned.
	wait_event(group->notification_waitq, !atomic_read(&group->user_waits));
	fsnotify_wait_marks_destroyed();
	fsnotify_flush_notify(group);
	if (group->overflow_event)
		group->ops->free_event(group, group->overflow_event);
	fsnotify_put_group(group);
}

int fsnotify_fasync(int fd, struct file *file, int on)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(file->private_data);
	return fasync_helper(fd, file, on, &group->fsn_fa) >= 0 ? 0 : -EIO;
}

int fsnotify_insert_event(struct fsnotify_group *group, struct fsnotify_event *event,
			  int (*merge)(struct fsnotify_group *, struct fsnotify_event *),
			  void (*insert)(struct fsnotify_group *, struct fsnotify_event *))
{
	int ret = 0;
	{
		ovrin::spin_lock_guard lock(group->notification_lock);
		if (group->shutdown)
			return FSN_INSERT_DROPPED;
		if (event == group->overflow_event || group->q_len >= group->max_events) {
			ret = FSN_INSERT_DROPPED;
			// One overflow event at a time; the caller frees its own.
			if (!list_empty(&group->overflow_event->list))
				return ret;
			event = group->overflow_event;
		} else if (!list_empty(&group->notification_list) && merge) {
			int merged = merge(group, event);
			if (merged)
				return merged;
		}
		group->q_len++;
		list_add_tail(&event->list, &group->notification_list);
		if (insert)
			insert(group, event);
	}
	wake_up(&group->notification_waitq);
	kill_fasync(&group->fsn_fa, SIGIO, POLL_IN);
	return ret;
}

void fsnotify_remove_queued_event(struct fsnotify_group *group, struct fsnotify_event *event)
{
	list_del_init(&event->list);
	group->q_len--;
}

struct fsnotify_event *fsnotify_peek_first_event(struct fsnotify_group *group)
{
	if (fsnotify_notify_queue_is_empty(group))
		return nullptr;
	return list_first_entry(&group->notification_list, struct fsnotify_event, list);
}

struct fsnotify_event *fsnotify_remove_first_event(struct fsnotify_group *group)
{
	struct fsnotify_event *event = fsnotify_peek_first_event(group);
	if (event)
		fsnotify_remove_queued_event(group, event);
	return event;
}

void fsnotify_requeue_first_event(struct fsnotify_group *group, struct fsnotify_event *event)
{
	ovrin::spin_lock_guard lock(group->notification_lock);
	list_add(&event->list, &group->notification_list);
	group->q_len++;
}

void fsnotify_destroy_event(struct fsnotify_group *group, struct fsnotify_event *event)
{
	// The overflow event lives as long as its group.
	if (!event || event == group->overflow_event)
		return;
	WARN_ON(!list_empty(&event->list));
	group->ops->free_event(group, event);
}

void fsnotify_flush_notify(struct fsnotify_group *group)
{
	spin_lock(&group->notification_lock);
	while (!fsnotify_notify_queue_is_empty(group)) {
		struct fsnotify_event *event = fsnotify_remove_first_event(group);
		spin_unlock(&group->notification_lock);
		fsnotify_destroy_event(group, event);
		spin_lock(&group->notification_lock);
	}
	spin_unlock(&group->notification_lock);
}

ssize_t fsnotify_read_queue(struct file *file, user_ptr<char> buf, size_t count,
			    ssize_t (*take_one)(struct fsnotify_group *group, user_ptr<char> buf, size_t count,
						void *arg),
			    void *arg)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(file->private_data);
	user_ptr<char> start = buf;
	ssize_t ret = 0;
	struct wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	wait.func = woken_wake_function;
	add_wait_queue(&group->notification_waitq, &wait);
	for (;;) {
		ret = take_one(group, buf, count, arg);
		if (ret < 0)
			break;
		if (ret > 0) {
			buf += ret;
			count -= size_t(ret);
			ret = 0;
			_cond_resched();
			continue;
		}
		bool empty;
		{
			ovrin::spin_lock_guard lock(group->notification_lock);
			empty = fsnotify_notify_queue_is_empty(group);
		}
		if (!empty)
			continue;
		ret = -EAGAIN;
		if (file->f_flags & O_NONBLOCK)
			break;
		ret = -ERESTARTSYS;
		if (signal_pending(current))
			break;
		if (start.addr() != buf.addr())
			break;
		wait_woken(&wait, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	}
	remove_wait_queue(&group->notification_waitq, &wait);
	if (start.addr() != buf.addr() && ret != -EFAULT)
		ret = ssize_t(buf.addr() - start.addr());
	return ret;
}

__poll_t fsnotify_poll_queue(struct file *file, struct poll_table_struct *wait)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(file->private_data);
	poll_wait(file, &group->notification_waitq, wait);
	ovrin::spin_lock_guard lock(group->notification_lock);
	return fsnotify_notify_queue_is_empty(group) ? 0 : POLLMASK_IN | POLLMASK_RDNORM;
}

int fsnotify_queued_bytes(struct fsnotify_group *group, size_t (*size)(struct fsnotify_event *event))
{
	int bytes = 0;
	ovrin::spin_lock_guard lock(group->notification_lock);
	struct fsnotify_event *event;
	list_for_each_entry(event, &group->notification_list, list)
		bytes += int(size(event));
	return bytes;
}

} // extern "C"

EXPORT_SYMBOL(fsnotify_alloc_group);
EXPORT_SYMBOL(fsnotify_get_group);
EXPORT_SYMBOL(fsnotify_put_group);

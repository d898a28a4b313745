// Wait queues: queueing and unqueueing sleepers, the prepare and finish
// steps of the wait loops, and the wake-up walk with its exclusive count
// and its batches (a long queue is woken 65 entries at a time, with
// interrupts enabled between batches, by leaving a bookmark entry where
// the walk stopped).
#include <ovrin/export.h>
#include "sched.h"

#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kthread.h>
#include <ovrin/wait.h>
#include <ovrin/lock_held.h>

namespace {

// Entries handed to their wake functions per batch, minus one.
constexpr int WAITQUEUE_WALK_BREAK_CNT = 64;

bool entry_unlinked(const struct wait_queue_entry *wq_entry)
{
	return wq_entry->entry.next == &wq_entry->entry && wq_entry->entry.prev == &wq_entry->entry;
}

// The walk of __wake_up_common, inline in the locked wake-ups that every
// wake_up call goes through.
__always_inline int wake_walk(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
			      void *key, struct wait_queue_entry *bookmark)
{
	struct wait_queue_entry *curr, *next;
	int cnt = 0;

	if (bookmark && (bookmark->flags & WQ_FLAG_BOOKMARK)) {
		curr = list_next_entry(bookmark, entry);
		list_del(&bookmark->entry);
		bookmark->flags = 0;
	} else {
		curr = list_first_entry(&wq_head->head, struct wait_queue_entry, entry);
	}
	if (&curr->entry == &wq_head->head)
		return nr_exclusive;

	list_for_each_entry_safe_from(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;

		// Another walker's place holder.
		if (flags & WQ_FLAG_BOOKMARK)
			continue;

		int ret = curr->func(curr, mode, wake_flags, key);
		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE) && !--nr_exclusive)
			break;

		if (bookmark && ++cnt > WAITQUEUE_WALK_BREAK_CNT && &next->entry != &wq_head->head) {
			bookmark->flags = WQ_FLAG_BOOKMARK;
			list_add_tail(&bookmark->entry, &next->entry);
			break;
		}
	}
	return nr_exclusive;
}

__always_inline void __wake_up_common_lock(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive,
					   int wake_flags, void *key)
{
	struct wait_queue_entry bookmark;
	bookmark.flags = 0;
	bookmark.private_ = nullptr;
	bookmark.func = nullptr;
	INIT_LIST_HEAD(&bookmark.entry);

	do {
		unsigned long flags;
		spin_lock_irqsave(&wq_head->lock, flags);
		nr_exclusive = wake_walk(wq_head, mode, nr_exclusive, wake_flags, key, &bookmark);
		spin_unlock_irqrestore(&wq_head->lock, flags);
	} while (bookmark.flags & WQ_FLAG_BOOKMARK);
}

} // namespace

extern "C" void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *, struct lock_class_key *)
{
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

extern "C" void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = static_cast<unsigned>(flags);
	wq_entry->private_ = current;
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

extern "C" void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	unsigned long flags;
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	__add_wait_queue(wq_head, wq_entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

extern "C" void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	unsigned long flags;
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	__add_wait_queue_entry_tail(wq_head, wq_entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

extern "C" void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	unsigned long flags;
	spin_lock_irqsave(&wq_head->lock, flags);
	__remove_wait_queue(wq_head, wq_entry);
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

extern "C" int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags,
				void *key, struct wait_queue_entry *bookmark)
{
	return wake_walk(wq_head, mode, nr_exclusive, wake_flags, key, bookmark);
}

extern "C" void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	__wake_up_common_lock(wq_head, mode, nr_exclusive, 0, key);
}

extern "C" void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr)
{
	lock_held(&wq_head->lock);
	__wake_up_common(wq_head, mode, nr, 0, nullptr, nullptr);
}

extern "C" void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	lock_held(&wq_head->lock);
	__wake_up_common(wq_head, mode, 1, 0, key, nullptr);
}

extern "C" void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
					      struct wait_queue_entry *bookmark)
{
	__wake_up_common(wq_head, mode, 1, 0, key, bookmark);
}

extern "C" void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	if (unlikely(!wq_head))
		return;
	__wake_up_common_lock(wq_head, mode, 1, WF_SYNC, key);
}

extern "C" void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key)
{
	__wake_up_common(wq_head, mode, 1, WF_SYNC, key, nullptr);
}

extern "C" void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode)
{
	__wake_up_sync_key(wq_head, mode, nullptr);
}

extern "C" void __wake_up_pollfree(struct wait_queue_head *wq_head)
{
	__wake_up(wq_head, TASK_NORMAL, 0, reinterpret_cast<void *>(POLLHUP_FREE));
	// Every poll waiter must have taken itself off the queue.
	WARN_ON_ONCE(waitqueue_active(wq_head));
}

extern "C" void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	unsigned long flags;
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (list_empty(&wq_entry->entry))
		__add_wait_queue(wq_head, wq_entry);
	set_current_state(static_cast<unsigned>(state));
	spin_unlock_irqrestore(&wq_head->lock, flags);
}

extern "C" bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	unsigned long flags;
	bool was_empty = false;
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	spin_lock_irqsave(&wq_head->lock, flags);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		__add_wait_queue_entry_tail(wq_head, wq_entry);
	}
	set_current_state(static_cast<unsigned>(state));
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return was_empty;
}

extern "C" long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	unsigned long flags;
	long ret = 0;
	struct task_struct *curr = current;

	spin_lock_irqsave(&wq_head->lock, flags);
	if (sleep_interrupted(static_cast<unsigned>(state), curr)) {
		// The wake-up that may have come already must not be lost for
		// the next waiter: leave the queue and report the signal.
		list_del_init(&wq_entry->entry);
		ret = -ERESTARTSYS;
	} else {
		if (list_empty(&wq_entry->entry)) {
			if (wq_entry->flags & WQ_FLAG_EXCLUSIVE)
				__add_wait_queue_entry_tail(wq_head, wq_entry);
			else
				__add_wait_queue(wq_head, wq_entry);
		}
		// Stored before the caller tests its condition again.
		curr->state = state;
		barrier();
	}
	spin_unlock_irqrestore(&wq_head->lock, flags);
	return ret;
}

namespace {
// One step of a wait loop run under the queue's lock, which the sleep drops
// and retakes.
int wait_intr_step(struct wait_queue_head *wq, struct wait_queue_entry *wait, void (*unlock)(spinlock_t *),
		   void (*lock)(spinlock_t *))
{
	if (list_empty(&wait->entry))
		__add_wait_queue_entry_tail(wq, wait);
	set_current_state(TASK_INTERRUPTIBLE);
	if (signal_pending(current))
		return -ERESTARTSYS;
	unlock(&wq->lock);
	schedule();
	lock(&wq->lock);
	return 0;
}
} // namespace

extern "C" int do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait)
{
	return wait_intr_step(wq, wait, spin_unlock, spin_lock);
}

extern "C" int do_wait_intr_irq(struct wait_queue_head *wq, struct wait_queue_entry *wait)
{
	return wait_intr_step(wq, wait, spin_unlock_irq, spin_lock_irq);
}

extern "C" void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	current->state = TASK_RUNNING;
	// Already taken off by its wake function: no lock needed.
	if (!entry_unlinked(wq_entry)) {
		unsigned long flags;
		spin_lock_irqsave(&wq_head->lock, flags);
		list_del_init(&wq_entry->entry);
		spin_unlock_irqrestore(&wq_head->lock, flags);
	}
}

extern "C" int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *)
{
	// default_wake_function's work, without the extra call.
	WARN_ON_ONCE(sync & ~WF_SYNC);
	int ret = try_to_wake_up(static_cast<struct task_struct *>(wq_entry->private_), mode, sync);
	if (ret)
		list_del_init(&wq_entry->entry);
	return ret;
}

extern "C" int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key)
{
	wq_entry->flags |= WQ_FLAG_WOKEN;
	return default_wake_function(wq_entry, mode, sync, key);
}

extern "C" long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout)
{
	set_current_state(mode);
	if (!(wq_entry->flags & WQ_FLAG_WOKEN) && !((current->flags & PF_KTHREAD) && kthread_should_stop()))
		timeout = schedule_timeout(timeout);
	__set_current_state(TASK_RUNNING);
	wq_entry->flags &= ~WQ_FLAG_WOKEN;
	return timeout;
}

// Exported to modules.
EXPORT_SYMBOL(__wake_up);
EXPORT_SYMBOL(init_wait_entry);
EXPORT_SYMBOL(prepare_to_wait_event);
EXPORT_SYMBOL(finish_wait);

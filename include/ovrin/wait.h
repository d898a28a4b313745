// Wait queues: lists of sleeping tasks (or custom wake callbacks) that a
// waker walks.  Exclusive entries count towards the number to wake; long
// queues are woken in batches with interrupts enabled in between.
//
// The sleep pattern: queue the entry and set the task state under the
// queue lock, test the condition, schedule(), then set the state back and
// unlink.  A wake-up between the test and schedule() is never lost: it
// sets the state back to running, and schedule() then does not sleep.
#pragma once

#include <asm/current.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/list.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>

struct wait_queue_entry;
struct lock_class_key;

typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

#define WQ_FLAG_EXCLUSIVE 0x01
#define WQ_FLAG_WOKEN 0x02
#define WQ_FLAG_BOOKMARK 0x04
#define WQ_FLAG_CUSTOM 0x08

// The poll key of a queue about to be freed: hang-up plus "freeing".
#define POLLHUP_FREE 0x4010

struct wait_queue_entry {
	unsigned int flags;
	// The task to wake ("private" is a C++ keyword).
	void *private_;
	wait_queue_func_t func;
	struct list_head entry;
};
typedef struct wait_queue_entry wait_queue_entry_t;

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

__BEGIN_DECLS
void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, struct lock_class_key *key);
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);

void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
// True only when the entry went onto an empty queue.
bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
// -ERESTARTSYS (and the entry unlinked) when a signal would end a sleep in
// state; else queues the entry, sets the state and returns 0.
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
long wait_woken(struct wait_queue_entry *wq_entry, unsigned int mode, long timeout);
int do_wait_intr(struct wait_queue_head *wq, struct wait_queue_entry *wait);
int do_wait_intr_irq(struct wait_queue_head *wq, struct wait_queue_entry *wait);

int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);
int woken_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int sync, void *key);

// Calls each entry's wake function with mode and key; the walk stops after
// nr_exclusive exclusive entries reported a wake (0: no limit), or at a
// negative result.
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked_key_bookmark(struct wait_queue_head *wq_head, unsigned int mode, void *key,
				   struct wait_queue_entry *bookmark);
void __wake_up_pollfree(struct wait_queue_head *wq_head);
// One batch of a wake-up; the remaining nr_exclusive.  With a bookmark the
// walk stops after 65 entries and leaves the bookmark where it stopped.
int __wake_up_common(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, int wake_flags, void *key,
		     struct wait_queue_entry *bookmark);
__END_DECLS

#define __WAIT_QUEUE_HEAD_INITIALIZER(name)                                  \
	{                                                                    \
		__SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).head) \
	}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)
#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

// A fresh entry has an empty link: it counts as not queued, so a waiter
// that queues it only on some paths can test it before taking it off.
inline void init_waitqueue_entry(struct wait_queue_entry *wq_entry, struct task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->private_ = p;
	wq_entry->func = default_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = nullptr;
	wq_entry->func = func;
	INIT_LIST_HEAD(&wq_entry->entry);
}

#define DEFINE_WAIT_FUNC(name, function) \
	struct wait_queue_entry name = {0, get_current(), (function), LIST_HEAD_INIT((name).entry)}
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)

// Whether anybody waits; a waker that tests it first must have made its
// condition true before.
inline bool waitqueue_active(const struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

inline bool wq_has_single_sleeper(struct wait_queue_head *wq_head)
{
	return list_is_singular(&wq_head->head);
}

inline void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	list_add(&wq_entry->entry, &wq_head->head);
}

inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

inline void __add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue(wq_head, wq_entry);
}

inline void __remove_wait_queue(struct wait_queue_head *, struct wait_queue_entry *wq_entry)
{
	list_del(&wq_entry->entry);
}

#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, nullptr)
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, nullptr)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, nullptr)
#define wake_up_locked(x) __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x) __wake_up_locked((x), TASK_NORMAL, 0)
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, nullptr)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, nullptr)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, nullptr)
#define wake_up_interruptible_sync(x) __wake_up_sync((x), TASK_INTERRUPTIBLE)

// The wait-event loop: the condition is tested after the state is set, so
// a wake-up that makes it true cannot fall between the test and the sleep.
// cmd sleeps and may update __ret (the remaining timeout).
#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd)                       \
	({                                                                                  \
		struct wait_queue_entry __wq_entry;                                         \
		long __ret = ret;                                                           \
		init_wait_entry(&__wq_entry, exclusive ? WQ_FLAG_EXCLUSIVE : 0);            \
		for (;;) {                                                                  \
			long __int = prepare_to_wait_event(&(wq_head), &__wq_entry, state); \
			if (condition)                                                      \
				break;                                                      \
			if (__int) {                                                        \
				__ret = __int;                                              \
				goto __out;                                                 \
			}                                                                   \
			cmd;                                                                \
		}                                                                           \
		finish_wait(&(wq_head), &__wq_entry);                                       \
__out:                                                                                      \
		__ret;                                                                      \
	})

#define wait_event(wq_head, condition)                                                           \
	do {                                                                                     \
		if (condition)                                                                   \
			break;                                                                   \
		(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule()); \
	} while (0)

#define wait_event_interruptible(wq_head, condition)                                                   \
	({                                                                                             \
		int __r = 0;                                                                           \
		if (!(condition))                                                                      \
			__r = ___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, schedule()); \
		__r;                                                                                   \
	})

#define wait_event_killable(wq_head, condition)                                                   \
	({                                                                                        \
		int __r = 0;                                                                      \
		if (!(condition))                                                                 \
			__r = ___wait_event(wq_head, condition, TASK_KILLABLE, 0, 0, schedule()); \
		__r;                                                                              \
	})

// 0 when the time ran out with the condition false, else the jiffies left
// (at least 1).
#define ___wait_cond_timeout(condition)    \
	({                                 \
		bool __cond = (condition); \
		if (__cond && !__ret)      \
			__ret = 1;         \
		__cond || !__ret;          \
	})

#define wait_event_timeout(wq_head, condition, timeout)                                                        \
	({                                                                                                     \
		long __r = timeout;                                                                            \
		if (!___wait_cond_timeout_outer(condition, __r))                                               \
			__r = ___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_UNINTERRUPTIBLE, 0, \
					    timeout, __ret = schedule_timeout(__ret));                         \
		__r;                                                                                           \
	})

// The same, ended early by a signal (-ERESTARTSYS).
#define wait_event_interruptible_timeout(wq_head, condition, timeout)                                                 \
	({                                                                                                            \
		long __r = timeout;                                                                                   \
		if (!___wait_cond_timeout_outer(condition, __r))                                                      \
			__r = ___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_INTERRUPTIBLE, 0, timeout, \
					    __ret = schedule_timeout(__ret));                                         \
		__r;                                                                                                  \
	})

#define ___wait_cond_timeout_outer(condition, r) \
	({                                       \
		bool __cond = (condition);       \
		if (__cond && !(r))              \
			r = 1;                   \
		__cond || !(r);                  \
	})

#ifdef __cplusplus
namespace ovrin {

// Waits until ready() holds, with wq_head's lock held (taken with
// interrupts off) except while asleep: 0, or -ERESTARTSYS when a signal
// came first.
template <class Ready>
int wait_event_interruptible_locked_irq(struct wait_queue_head &wq_head, Ready ready)
{
	struct wait_queue_entry wait;
	init_waitqueue_entry(&wait, current);
	__add_wait_queue(&wq_head, &wait);
	int res = 0;
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (ready())
			break;
		if (signal_pending(current)) {
			res = -ERESTARTSYS;
			break;
		}
		spin_unlock_irq(&wq_head.lock);
		schedule();
		spin_lock_irq(&wq_head.lock);
	}
	__remove_wait_queue(&wq_head, &wait);
	__set_current_state(TASK_RUNNING);
	return res;
}

} // namespace ovrin
#endif

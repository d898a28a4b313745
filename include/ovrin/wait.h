// Wait queues: lists of sleeping tasks (or custom wake callbacks) that a
// waker walks.  Exclusive entries count towards the number to wake.
#pragma once

#include <asm/current.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>

struct task_struct;
struct wait_queue_entry;
struct lock_class_key;

typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

#define WQ_FLAG_EXCLUSIVE 0x01
#define WQ_FLAG_CUSTOM 0x08

struct wait_queue_entry {
	unsigned int flags;
	// The task to wake ("private" is a C++ keyword).
	void *private_;
	wait_queue_func_t func;
	struct list_head entry;
};

struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;

__BEGIN_DECLS
void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, struct lock_class_key *key);
// A non-exclusive entry at the head of the queue, and its removal.
void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
// Calls each entry's wake function with mode and key; the walk stops after
// nr_exclusive exclusive entries reported a wake, or at a negative result.
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
// default_wake_function, and the entry leaves its queue when the task woke.
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);

// The steps of a sleeping wait: an entry for the current task, queued and
// the task's state set (-ERESTARTSYS instead when a signal interrupts a
// wait in that state), and the entry off the queue with the task running.
void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
__END_DECLS

#define __WAIT_QUEUE_HEAD_INITIALIZER(name) {__SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT(name.head)}
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)

#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

// Whether anybody waits; a waker that tests it first must have made its
// condition true before.
static inline bool waitqueue_active(const struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}

#define wake_up_interruptible(x) __wake_up((x), TASK_INTERRUPTIBLE, 1, nullptr)

// Sleeps interruptibly until condition holds, re-checking it after every
// wake-up: 0, or -ERESTARTSYS when a signal came first.
#define wait_event_interruptible(wq_head, condition)                                        \
	({                                                                                  \
		long __ret = 0;                                                             \
		if (!(condition)) {                                                         \
			struct wait_queue_entry __wq_entry;                                 \
			init_wait_entry(&__wq_entry, 0);                                    \
			for (;;) {                                                          \
				long __int = prepare_to_wait_event(&(wq_head), &__wq_entry, \
								   TASK_INTERRUPTIBLE); \
				if (condition)                                              \
					break;                                              \
				if (__int) {                                                \
					__ret = __int;                                      \
					break;                                              \
				}                                                           \
				schedule();                                                 \
			}                                                                   \
			finish_wait(&(wq_head), &__wq_entry);                               \
		}                                                                           \
		__ret;                                                                      \
	})

#define DEFINE_WAIT_FUNC(name, function) \
	struct wait_queue_entry name = {0, get_current(), (function), LIST_HEAD_INIT((name).entry)}

static inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

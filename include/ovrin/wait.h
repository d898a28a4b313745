// Wait queues: lists of sleeping tasks (or custom wake callbacks) that a
// waker walks.  Exclusive entries count towards the number to wake.
#pragma once

#include <asm/current.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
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
// Calls each entry's wake function with mode and key; the walk stops after
// nr_exclusive exclusive entries reported a wake, or at a negative result.
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
__END_DECLS

#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, nullptr)

#define DEFINE_WAIT_FUNC(name, function) \
	struct wait_queue_entry name = {0, get_current(), (function), LIST_HEAD_INIT((name).entry)}

static inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	list_add_tail(&wq_entry->entry, &wq_head->head);
}

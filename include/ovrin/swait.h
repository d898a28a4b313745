// Simple wait queues: only tasks wait on them, with no wake functions and
// no keys, so a wake-up is a short walk.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>

struct lock_class_key;

struct swait_queue_head {
	spinlock_t lock;
	struct list_head task_list;
};

struct swait_queue {
	struct task_struct *task;
	struct list_head task_list;
};

#define __SWAIT_QUEUE_HEAD_INITIALIZER(name)                                      \
	{                                                                         \
		__SPIN_LOCK_UNLOCKED(name.lock), LIST_HEAD_INIT((name).task_list) \
	}
#define DECLARE_SWAIT_QUEUE_HEAD(name) struct swait_queue_head name = __SWAIT_QUEUE_HEAD_INITIALIZER(name)
#define init_swait_queue_head(q) __init_swait_queue_head((q), #q, nullptr)

__BEGIN_DECLS
void __init_swait_queue_head(struct swait_queue_head *q, const char *name, struct lock_class_key *key);
void swake_up_locked(struct swait_queue_head *q);
void swake_up_one(struct swait_queue_head *q);
// Wakes every waiter; interrupts must be enabled on entry (they are
// opened after each task to bound the latency of a long list).
void swake_up_all(struct swait_queue_head *q);
void swake_up_all_locked(struct swait_queue_head *q);
void __prepare_to_swait(struct swait_queue_head *q, struct swait_queue *wait);
void prepare_to_swait_exclusive(struct swait_queue_head *q, struct swait_queue *wait, int state);
long prepare_to_swait_event(struct swait_queue_head *q, struct swait_queue *wait, int state);
void __finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
void finish_swait(struct swait_queue_head *q, struct swait_queue *wait);
__END_DECLS

inline bool swait_active(struct swait_queue_head *wq)
{
	return !list_empty(&wq->task_list);
}

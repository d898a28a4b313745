// Deferred work: items queued on a workqueue run later in a worker thread.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	unsigned long data; // bit 0: pending
	struct list_head entry;
	work_func_t func;
};

struct workqueue_struct;

#define WQ_MEM_RECLAIM (1 << 3)

static inline void INIT_WORK(struct work_struct *work, work_func_t func)
{
	work->data = 0;
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
}

__BEGIN_DECLS
__printf(1, 4) struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags,
							int max_active, ...);
// Queues work on the CPU unless it is already pending; true when queued.
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
// The system work queue, for work that needs no queue of its own.
extern struct workqueue_struct *system_wq;
// Waits until the last queued instance of work has finished; true when it waited.
bool flush_work(struct work_struct *work);
// A worker task is about to block, or runs again: the pool may need
// another worker meanwhile.
struct task_struct;
void wq_worker_sleeping(struct task_struct *task);
void wq_worker_running(struct task_struct *task);
__END_DECLS

static inline bool schedule_work(struct work_struct *work)
{
	return queue_work_on(0, system_wq, work);
}

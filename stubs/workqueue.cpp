// Stand-in for workqueues until they are built: there are no worker
// threads, so a queued item runs at once in the caller's context.
#include <ovrin/workqueue.h>

struct workqueue_struct {
	unsigned int flags;
};

namespace {
workqueue_struct queues[4];
unsigned int nr_queues;
workqueue_struct system_queue;
} // namespace

struct workqueue_struct *system_wq = &system_queue;

extern "C" struct workqueue_struct *alloc_workqueue(const char *, unsigned int flags, int, ...)
{
	if (nr_queues == sizeof(queues) / sizeof(queues[0]))
		return nullptr;
	queues[nr_queues].flags = flags;
	return &queues[nr_queues++];
}

extern "C" bool queue_work_on(int, struct workqueue_struct *, struct work_struct *work)
{
	if (work->data & 1)
		return false;
	work->data |= 1;
	work->data &= ~1UL;
	work->func(work);
	return true;
}

extern "C" bool flush_work(struct work_struct *)
{
	return false;
}

// No worker threads: nothing to hand over when one would block.
extern "C" void wq_worker_sleeping(struct task_struct *)
{
}

extern "C" void wq_worker_running(struct task_struct *)
{
}

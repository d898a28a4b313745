// Stand-in for work queues until kernel threads exist: queued work runs at
// once in the caller's context.
#include <ovrin/workqueue.h>

extern "C" bool schedule_work(struct work_struct *work)
{
	work->func(work);
	return true;
}

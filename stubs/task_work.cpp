// Stand-in for task work until process management builds it: the queued
// callbacks of up to 16 tasks are kept here (the task record has no room
// for them yet), newest first, and run by task_work_run in the task on its
// way back to user space.  A task that finds no free row is told -ESRCH,
// as an exiting one would be, so its caller takes its other route.
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/task_work.h>

namespace {
struct row {
	struct task_struct *task;
	struct callback_head *works;
};
constinit row rows[16] = {};
} // namespace

extern "C" __weak int task_work_add(struct task_struct *task, struct callback_head *work,
				    enum task_work_notify_mode notify)
{
	row *free_row = nullptr;
	for (row &r : rows) {
		if (r.task == task && r.works) {
			free_row = &r;
			break;
		}
		if (!r.works && !free_row)
			free_row = &r;
	}
	if (!free_row)
		return -ESRCH;
	free_row->task = task;
	work->next = free_row->works;
	free_row->works = work;
	if (notify == TWA_RESUME || notify == TWA_SIGNAL) {
		unsigned long flags;
		local_irq_save(flags);
		task_thread_info(task)->flags |= 1UL << (notify == TWA_RESUME ? TIF_NOTIFY_RESUME : TIF_NOTIFY_SIGNAL);
		local_irq_restore(flags);
	}
	return 0;
}

extern "C" __weak void task_work_run(void)
{
	for (row &r : rows) {
		while (r.task == current && r.works) {
			struct callback_head *work = r.works;
			r.works = nullptr;
			while (work) {
				struct callback_head *next = work->next;
				work->func(work);
				work = next;
			}
		}
	}
}

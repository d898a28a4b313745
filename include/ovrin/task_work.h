// Task work: callbacks queued to run in a given task's context, on its
// way back to user space or at the latest during its exit.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>

typedef void (*task_work_func_t)(struct callback_head *);

// How the task hears of new work: not at all, on its way back to user
// space, or like a signal (an interruptible sleep ends).
enum task_work_notify_mode {
	TWA_NONE = 0,
	TWA_RESUME = 1,
	TWA_SIGNAL = 2,
};

inline void init_task_work(struct callback_head *twork, task_work_func_t func)
{
	twork->func = func;
}

inline bool task_work_pending(struct task_struct *task)
{
	return READ_ONCE(task->task_works) != nullptr;
}

__BEGIN_DECLS
// Queues work for task: 0, or -ESRCH once the task has run its last work
// in exit (the caller then keeps its object).
int task_work_add(struct task_struct *task, struct callback_head *twork, enum task_work_notify_mode notify);
// Removes the newest queued head that match accepts (null: none).
struct callback_head *task_work_cancel_match(struct task_struct *task,
					     bool (*match)(struct callback_head *, void *data), void *data);
struct callback_head *task_work_cancel_func(struct task_struct *task, task_work_func_t func);
bool task_work_cancel(struct task_struct *task, struct callback_head *cb);
// Runs the current task's work, newest first, until none is left; an
// exiting task closes its list for good when it finds it empty.
void task_work_run(void);
__END_DECLS

// Task work: callbacks queued to run in a given task at its next return
// to user space (task_work_run, declared in <ovrin/signal.h>).
//
// Stood in for until process management builds it (stubs/README.md).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/rcupdate.h>

struct task_struct;

enum task_work_notify_mode {
	TWA_NONE = 0,
	TWA_RESUME = 1,
	TWA_SIGNAL = 2,
};

__BEGIN_DECLS
// Queues work on task: 0, or -ESRCH when the task takes no more work.
int task_work_add(struct task_struct *task, struct callback_head *work, enum task_work_notify_mode notify);
__END_DECLS

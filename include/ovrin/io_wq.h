// Asynchronous I/O workers: the scheduler tells the worker pool when one
// of its workers blocks and runs again, so that another can take over.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
void io_wq_worker_sleeping(struct task_struct *tsk);
void io_wq_worker_running(struct task_struct *tsk);
__END_DECLS

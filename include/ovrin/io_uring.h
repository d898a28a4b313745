// io_uring as other subsystems see it: whether a file is an io_uring
// instance (such files may not travel over sockets), and what a task's
// end asks of it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched.h>

struct file;
struct task_struct;

__BEGIN_DECLS
bool io_is_uring_fops(struct file *file);
// The task exits or execs: its requests are cancelled.
void __io_uring_cancel(bool cancel_all);
// The task record goes: its io_uring context and registrations with it.
void __io_uring_free(struct task_struct *tsk);
__END_DECLS

inline void io_uring_files_cancel(void)
{
	if (get_current()->io_uring)
		__io_uring_cancel(false);
}

inline void io_uring_task_cancel(void)
{
	if (get_current()->io_uring)
		__io_uring_cancel(true);
}

inline void io_uring_free(struct task_struct *tsk)
{
	if (tsk->io_uring)
		__io_uring_free(tsk);
}

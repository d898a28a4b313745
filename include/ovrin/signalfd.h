// Signal descriptors as the signal core meets them: a queued signal wakes
// the readers of its task's descriptors, and a handler record that goes
// away first sends its pollers off.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched_signal.h>
#include <ovrin/wait.h>

__BEGIN_DECLS
// The handler record is being freed: epoll and AIO waiters on its queue
// unhook themselves.
void signalfd_cleanup(struct sighand_struct *sighand);
__END_DECLS

// A signal was queued for tsk (its handler lock held).
inline void signalfd_notify(struct task_struct *tsk, int)
{
	if (unlikely(waitqueue_active(&tsk->sighand->signalfd_wqh)))
		wake_up(&tsk->sighand->signalfd_wqh);
}

// Stand-in for kernel threads until process management creates them: the
// thread function runs at once, to its end, in the creator's context, and
// the creator gets a task record of the stand-in's own, dead by then (so
// wake_up_process on it does nothing).  Stopping a thread finds it ended
// already; a running thread is never asked to stop.  Tests may make the
// next creation fail and read the name of the last thread made.
#include <ovrin/compiler.h>
#include <ovrin/kthread.h>
#include "kthread.h"
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>

extern "C" {
constinit int stub_kthread_fail = 0;
constinit unsigned int stub_kthread_runs = 0;
constinit char stub_kthread_last_name[16] = {};
}

namespace {
constinit task_struct thread_task = {};
} // namespace

extern "C" __weak struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int,
							     const char namefmt[], ...)
{
	if (stub_kthread_fail) {
		int err = stub_kthread_fail;
		stub_kthread_fail = 0;
		return (struct task_struct *)ERR_PTR(err);
	}
	va_list args;
	va_start(args, namefmt);
	vsnprintf(stub_kthread_last_name, sizeof stub_kthread_last_name, namefmt, args);
	va_end(args);
	stub_kthread_runs++;
	threadfn(data);
	thread_task.state = TASK_DEAD;
	return &thread_task;
}

extern "C" __weak int kthread_stop(struct task_struct *)
{
	return 0;
}

extern "C" bool kthread_should_stop(void)
{
	return false;
}

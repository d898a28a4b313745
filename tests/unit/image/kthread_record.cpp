// Kernel-thread creations of the code under test, recorded on their way to
// the real creation (the images are linked with
// --wrap=kthread_create_on_node): how many, the last name, a failure a
// case asks for, and, for a case that runs on the runner (which cannot
// wait for a thread), the thread's function run at once in the creator.
#include <ovrin/err.h>
#include <ovrin/kthread.h>
#include <ovrin/sprintf.h>
#include <ovrin/stdarg.h>

#include "image.h"

extern "C" {
constinit bool unit_kthread_inline = false;
constinit int unit_kthread_fail = 0;
constinit unsigned int unit_kthread_made = 0;
constinit char unit_kthread_last_name[16] = {};
}

namespace {
// What an inline creation returns: a task that has ended, so that the
// creator's wake-up does nothing.
constinit task_struct inline_task = {};
} // namespace

extern "C" struct task_struct *__wrap_kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
							     const char namefmt[], ...)
{
	if (unit_kthread_fail) {
		int err = unit_kthread_fail;
		unit_kthread_fail = 0;
		return static_cast<struct task_struct *>(ERR_PTR(err));
	}
	va_list args;
	va_start(args, namefmt);
	va_list name_args;
	va_copy(name_args, args);
	vsnprintf(unit_kthread_last_name, sizeof unit_kthread_last_name, namefmt, name_args);
	va_end(name_args);
	struct task_struct *task;
	if (unit_kthread_inline && is_idle_task(current)) {
		threadfn(data);
		inline_task.state = TASK_DEAD;
		task = &inline_task;
	} else {
		task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	}
	va_end(args);
	if (!IS_ERR(task))
		unit_kthread_made++;
	return task;
}

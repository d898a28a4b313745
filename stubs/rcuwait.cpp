// Stand-in for the process-management RCU-wait wake-up until it is built:
// with one CPU and no preemption the slot can be read directly.
#include <ovrin/rcuwait.h>

extern "C" int rcuwait_wake_up(struct rcuwait *w)
{
	struct task_struct *task = READ_ONCE(w->task);
	if (task)
		wake_up_process(task);
	return task != nullptr;
}

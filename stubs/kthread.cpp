// Stand-in for kernel-thread control until kernel threads are built:
// nothing creates a thread yet, so there is never one to stop.
#include <ovrin/bug.h>
#include <ovrin/kthread.h>

extern "C" int kthread_stop(struct task_struct *)
{
	BUG();
}

// Stand-in for kernel-thread control until it is built: nobody can ask a
// thread to stop yet.
#include <ovrin/kthread.h>

extern "C" bool kthread_should_stop(void)
{
	return false;
}

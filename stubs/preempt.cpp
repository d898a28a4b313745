// Stand-in for the scheduler's context tracking: the count is the running
// thread's, as the interrupt and softirq entries keep it.
#include <ovrin/preempt.h>

extern "C" unsigned long preempt_count(void)
{
	return unsigned(current_thread_info()->preempt_count);
}

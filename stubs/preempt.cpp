// Stand-in for the scheduler's context tracking until interrupts and
// scheduling exist: always ordinary task context.
#include <ovrin/preempt.h>

extern "C" unsigned long preempt_count(void)
{
	return 0;
}

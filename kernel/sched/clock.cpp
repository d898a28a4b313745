// The scheduler's clock: the run queue reads nanoseconds from the
// registered clock counter, and 0 until start-up has set the clock up.
#include "sched.h"

#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched_clock.h>
#include <ovrin/start_kernel.h>

extern "C" {
constinit bool sched_clock_running;
}

extern "C" u64 sched_clock_cpu(int)
{
	if (!sched_clock_running)
		return 0;
	return sched_clock();
}

extern "C" u64 running_clock(void)
{
	return sched_clock();
}

extern "C" void __init sched_clock_init(void)
{
	sched_clock_running = true;
	local_irq_disable();
	generic_sched_clock_init();
	local_irq_enable();
}

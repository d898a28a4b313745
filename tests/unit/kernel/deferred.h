// Deferred work in the test images.  The runner (the idle task) is at a
// quiescent state whenever it runs, and no ksoftirqd or tick runs the RCU
// soft interrupt, so a test ends a grace period itself; queued work items
// run when the runner lets the workers have the processor.
#pragma once

#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>

namespace rcu_test {

// Every RCU callback queued so far runs.
inline void grace_period()
{
	rcu_qs();
	do_softirq();
}

// Every thread that can run (the workers with queued items) runs until
// it sleeps; the runner's interrupt mask is kept.
inline void run_workers()
{
	unsigned long flags;
	local_irq_save(flags);
	schedule();
	local_irq_restore(flags);
}

} // namespace rcu_test

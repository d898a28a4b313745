// Stand-in for the end of a task after an oops and for the block
// control groups' throttling on the way back to user space, until they
// are built: ending a task panics (a test may make it record and return).
#include <ovrin/panic.h>
#include <ovrin/signal.h>

#include "signal.h"

extern "C" {

constinit int stub_task_dead_signr = 0;

// There is no task to end but the boot code: that is fatal, unless a test
// asked to watch the call and carry on.
constinit bool stub_task_dead_returns = false;

__weak void make_task_dead(int signr)
{
	stub_task_dead_signr = signr;
	if (!stub_task_dead_returns)
		panic("Attempted to kill the boot task (signal %d)", signr);
}

__weak void blkcg_maybe_throttle_current(void) {}
}

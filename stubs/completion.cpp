// Stand-in for completions until the scheduler's wait queues exist: a
// count of "done" events.  A waiter that finds nothing done sleeps once
// through the scheduler stand-in (where a test may play the task that
// completes it); a fatal signal ends a killable wait, and a finite timeout
// runs out at once.  Waiting without a limit on a completion nobody
// completed stops at a BUG (one context).
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>

namespace {

constexpr unsigned int all_done = ~0u;

void take(struct completion *x)
{
	if (x->done != all_done)
		x->done--;
}

} // namespace

extern "C" __weak void complete(struct completion *x)
{
	if (x->done != all_done)
		x->done++;
}

extern "C" __weak void complete_all(struct completion *x)
{
	x->done = all_done;
}

extern "C" __weak void wait_for_completion(struct completion *x)
{
	BUG_ON(!x->done);
	take(x);
}

extern "C" __weak long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	if (!x->done) {
		if (fatal_signal_pending(current))
			return -ERESTARTSYS;
		set_current_state(TASK_KILLABLE);
		timeout = schedule_timeout(timeout);
		if (!x->done)
			return fatal_signal_pending(current) ? -ERESTARTSYS : 0;
		if (!timeout)
			timeout = 1;
	}
	take(x);
	return timeout ? timeout : 1;
}

extern "C" __weak int wait_for_completion_killable(struct completion *x)
{
	long left = wait_for_completion_killable_timeout(x, MAX_SCHEDULE_TIMEOUT);
	BUG_ON(!left);
	return left < 0 ? int(left) : 0;
}

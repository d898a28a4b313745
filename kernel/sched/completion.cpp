// Completions: each complete() lets one waiter, present or future, pass;
// complete_all() lets all of them pass until the completion is set up
// again.  Waiters sleep on the completion's simple wait queue.
#include <ovrin/export.h>
#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>

#include "sched.h"

namespace {

constexpr unsigned int ALL_DONE = ~0u;

typedef long (*sleep_fn)(long timeout);

long __sched do_wait_for_common(struct completion *x, sleep_fn action, long timeout, int state)
{
	if (!x->done) {
		struct swait_queue wait;
		wait.task = current;
		INIT_LIST_HEAD(&wait.task_list);
		do {
			if (signal_pending_state(static_cast<unsigned>(state), current)) {
				timeout = -ERESTARTSYS;
				break;
			}
			__prepare_to_swait(&x->wait, &wait);
			__set_current_state(static_cast<unsigned>(state));
			spin_unlock_irq(&x->wait.lock);
			timeout = action(timeout);
			spin_lock_irq(&x->wait.lock);
		} while (!x->done && timeout);
		__finish_swait(&x->wait, &wait);
		if (!x->done)
			return timeout;
	}
	if (x->done != ALL_DONE)
		x->done--;
	// Completed just as the time ran out: still a success.
	return timeout ?: 1;
}

// The idle task cannot sleep: it has no run queue to go back to, so a
// wake-up would have nowhere to put it.  Where it waits (the test images
// run their cases on it), it lets every runnable task run until x is done;
// a timed wait ends once nothing else is left to run, as nothing else
// could complete x before the time ran out.
long __sched idle_wait_for_common(struct completion *x, long timeout)
{
	unsigned long flags;
	local_irq_save(flags);
	while (!try_wait_for_completion(x)) {
		if (timeout != MAX_SCHEDULE_TIMEOUT && !this_rq()->nr_running) {
			local_irq_restore(flags);
			return 0;
		}
		schedule();
	}
	local_irq_restore(flags);
	return timeout ?: 1;
}

long __sched __wait_for_common(struct completion *x, sleep_fn action, long timeout, int state)
{
	if (is_idle_task(current))
		return idle_wait_for_common(x, timeout);
	_cond_resched();
	spin_lock_irq(&x->wait.lock);
	timeout = do_wait_for_common(x, action, timeout, state);
	spin_unlock_irq(&x->wait.lock);
	return timeout;
}

long wait_common(struct completion *x, long timeout, int state)
{
	return __wait_for_common(x, schedule_timeout, timeout, state);
}

long io_wait_common(struct completion *x, long timeout, int state)
{
	return __wait_for_common(x, io_schedule_timeout, timeout, state);
}

} // namespace

extern "C" void complete(struct completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (x->done != ALL_DONE)
		x->done++;
	swake_up_locked(&x->wait);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

extern "C" void complete_all(struct completion *x)
{
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	x->done = ALL_DONE;
	swake_up_all_locked(&x->wait);
	spin_unlock_irqrestore(&x->wait.lock, flags);
}

extern "C" bool try_wait_for_completion(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	bool ret = true;
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	if (!x->done)
		ret = false;
	else if (x->done != ALL_DONE)
		x->done--;
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return ret;
}

extern "C" bool completion_done(struct completion *x)
{
	if (!READ_ONCE(x->done))
		return false;
	// Let a complete() in progress finish with the completion first.
	unsigned long flags;
	spin_lock_irqsave(&x->wait.lock, flags);
	spin_unlock_irqrestore(&x->wait.lock, flags);
	return true;
}

extern "C" void __sched wait_for_completion(struct completion *x)
{
	wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

extern "C" void __sched wait_for_completion_io(struct completion *x)
{
	io_wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_UNINTERRUPTIBLE);
}

extern "C" unsigned long __sched wait_for_completion_timeout(struct completion *x, unsigned long timeout)
{
	return static_cast<unsigned long>(wait_common(x, static_cast<long>(timeout), TASK_UNINTERRUPTIBLE));
}

extern "C" unsigned long __sched wait_for_completion_io_timeout(struct completion *x, unsigned long timeout)
{
	return static_cast<unsigned long>(io_wait_common(x, static_cast<long>(timeout), TASK_UNINTERRUPTIBLE));
}

extern "C" int __sched wait_for_completion_interruptible(struct completion *x)
{
	long t = wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_INTERRUPTIBLE);
	return t == -ERESTARTSYS ? static_cast<int>(t) : 0;
}

extern "C" long __sched wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout)
{
	return wait_common(x, static_cast<long>(timeout), TASK_INTERRUPTIBLE);
}

extern "C" int __sched wait_for_completion_killable(struct completion *x)
{
	long t = wait_common(x, MAX_SCHEDULE_TIMEOUT, TASK_KILLABLE);
	return t == -ERESTARTSYS ? static_cast<int>(t) : 0;
}

extern "C" long __sched wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_common(x, static_cast<long>(timeout), TASK_KILLABLE);
}

// Exported to modules.
EXPORT_SYMBOL(complete);
EXPORT_SYMBOL(wait_for_completion);

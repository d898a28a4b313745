// Sleeping with a timeout in jiffies: a timer on the caller's stack wakes
// it, and msleep and friends built on that.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/hrtimer.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>

namespace {

struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);
	wake_up_process(timeout->task);
}

} // namespace

extern "C" {

long __sched schedule_timeout(long timeout)
{
	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", timeout);
		dump_stack();
		__set_current_state(TASK_RUNNING);
		return 0;
	}

	unsigned long expire = (unsigned long)timeout + jiffies;
	struct process_timer timer;
	timer.task = current;
	timer_setup(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	add_timer(&timer.timer);
	schedule();
	timer_delete_sync(&timer.timer);

	timeout = long(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}

long __sched schedule_timeout_interruptible(long timeout)
{
	__set_current_state(TASK_INTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_killable(long timeout)
{
	__set_current_state(TASK_KILLABLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_uninterruptible(long timeout)
{
	__set_current_state(TASK_UNINTERRUPTIBLE);
	return schedule_timeout(timeout);
}

long __sched schedule_timeout_idle(long timeout)
{
	__set_current_state(TASK_IDLE);
	return schedule_timeout(timeout);
}

void msleep(unsigned int msecs)
{
	// One more tick: the current one is partly gone already.
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout)
		timeout = (unsigned long)schedule_timeout_uninterruptible(long(timeout));
}

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;
	while (timeout && !signal_pending(current))
		timeout = (unsigned long)schedule_timeout_interruptible(long(timeout));
	return jiffies_to_msecs(timeout);
}

void usleep_range(unsigned long min, unsigned long max)
{
	ktime_t exp = ktime_get() + ktime_t(u64(min) * NSEC_PER_USEC);
	u64 delta = u64(max - min) * NSEC_PER_USEC;
	for (;;) {
		__set_current_state(TASK_UNINTERRUPTIBLE);
		// Only a wake-up before the time would come back early.
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}

} // extern "C"

// Exported to modules.
EXPORT_SYMBOL(schedule_timeout);
EXPORT_SYMBOL(msleep);
EXPORT_SYMBOL(msleep_interruptible);

// Sleeps on a high-resolution timer: the timed waits of poll, select and
// the signal calls, and nanosleep with its restart after a signal.
//
// Every sleep runs an on-stack sleeper whose expiry clears its task and
// wakes it; the sleeper's timer is cancelled before the function returns,
// so the expiry never touches a stack that is gone.
#include <ovrin/freezer.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/bug.h>

namespace {

// Real-time tasks sleep exactly as long as asked.
u64 sleep_slack(u64 delta)
{
	return rt_task(current) ? 0 : delta;
}

ktime_t sleeper_remaining(const struct hrtimer_sleeper *t)
{
	return hrtimer_get_expires(&t->timer) - t->timer.base->get_time();
}

} // namespace

extern "C" int __sched schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, enum hrtimer_mode mode,
						      clockid_t clock_id)
{
	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}
	struct hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, clock_id, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, sleep_slack(delta));
	hrtimer_sleeper_start_expires(&t, mode);
	// The expiry clears the task: a timer that ran already leaves no
	// wake-up to wait for.
	if (likely(READ_ONCE(t.task)))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return t.task ? -EINTR : 0;
}

extern "C" int __sched schedule_hrtimeout_range(ktime_t *expires, u64 delta, enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range_clock(expires, delta, mode, CLOCK_MONOTONIC);
}

extern "C" int __sched schedule_hrtimeout(ktime_t *expires, enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}

extern "C" int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts)
{
	switch (restart->nanosleep.type) {
	case TT_COMPAT:
		if (put_old_timespec32(ts, restart->nanosleep.compat_rmtp))
			return -EFAULT;
		break;
	case TT_NATIVE:
		if (put_timespec64(ts, restart->nanosleep.rmtp))
			return -EFAULT;
		break;
	default:
		BUG();
	}
	return -ERESTART_RESTARTBLOCK;
}

extern "C" int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode)
{
	do {
		set_current_state(TASK_INTERRUPTIBLE);
		hrtimer_sleeper_start_expires(t, mode);
		if (likely(READ_ONCE(t->task))) {
			schedule();
			try_to_freeze();
		}
		hrtimer_cancel(&t->timer);
		// Whatever woke us early, the sleep goes on to the same time.
		mode = HRTIMER_MODE_ABS;
	} while (t->task && !signal_pending(current));
	__set_current_state(TASK_RUNNING);
	if (!t->task)
		return 0;

	struct restart_block *restart = &current->restart_block;
	if (restart->nanosleep.type == TT_NONE)
		return -ERESTART_RESTARTBLOCK;
	ktime_t rem = sleeper_remaining(t);
	if (rem <= 0)
		return 0;
	struct timespec64 rmt = ktime_to_timespec64(rem);
	return nanosleep_copyout(restart, &rmt);
}

extern "C" long hrtimer_nanosleep_restart(struct restart_block *restart)
{
	struct hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, restart->nanosleep.clockid, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&t.timer, restart->nanosleep.expires);
	return do_nanosleep(&t, HRTIMER_MODE_ABS);
}

extern "C" long hrtimer_nanosleep(ktime_t rqtp, enum hrtimer_mode mode, clockid_t clockid)
{
	struct hrtimer_sleeper t;
	hrtimer_init_sleeper(&t, clockid, mode);
	hrtimer_set_expires_range_ns(&t.timer, rqtp, sleep_slack(current->timer_slack_ns));
	long ret = do_nanosleep(&t, mode);
	if (ret != -ERESTART_RESTARTBLOCK)
		return ret;
	// An absolute sleep is simply made again with the same arguments.
	if (!(mode & HRTIMER_MODE_REL))
		return -ERESTARTNOHAND;
	struct restart_block *restart = &current->restart_block;
	restart->nanosleep.clockid = t.timer.base->clockid;
	restart->nanosleep.expires = hrtimer_get_expires(&t.timer);
	restart->fn = hrtimer_nanosleep_restart;
	return ret;
}

extern "C" long sys_nanosleep_time32(user_ptr<const struct old_timespec32> rqtp, user_ptr<struct old_timespec32> rmtp)
{
	struct timespec64 tu;
	if (get_old_timespec32(&tu, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&tu))
		return -EINVAL;
	struct restart_block *restart = &current->restart_block;
	restart->fn = do_no_restart_syscall;
	restart->nanosleep.type = rmtp ? TT_COMPAT : TT_NONE;
	restart->nanosleep.compat_rmtp = rmtp;
	return hrtimer_nanosleep(timespec64_to_ktime(tu), HRTIMER_MODE_REL, CLOCK_MONOTONIC);
}

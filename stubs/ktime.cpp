// Stand-in for the time core's clocks, time records and high-resolution
// sleeps until they are built.
//
// The monotonic clock is stub_ktime_ns, which only tests move; the real
// clock is stub_realtime_offset_ns ahead of it.  A timed sleep lets the
// scheduler stand-in's other tasks act (its yield, where a test plays
// them): when none of them woke the task, the clock jumps to the expiry
// and the sleep reports that the time ran out.
#include "ktime.h"

#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/math64.h>
#include <ovrin/sched.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

extern "C" {
constinit s64 stub_ktime_ns = 0;
constinit s64 stub_realtime_offset_ns = 1700000000LL * NSEC_PER_SEC;
constinit unsigned int stub_hrtimeout_sleeps = 0;
constinit u64 stub_hrtimeout_last_slack = 0;
constinit s64 stub_hrtimeout_last_expires = 0;
}

extern "C" void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = long(nsec);
}

extern "C" struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = {0, 0};
	if (!nsec)
		return ts;
	s32 rem;
	ts.tv_sec = div_s64_rem(nsec, NSEC_PER_SEC, &rem);
	if (rem < 0) {
		ts.tv_sec--;
		rem += NSEC_PER_SEC;
	}
	ts.tv_nsec = rem;
	return ts;
}

extern "C" struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 res;
	set_normalized_timespec64(&res, lhs.tv_sec + rhs.tv_sec, s64(lhs.tv_nsec) + rhs.tv_nsec);
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

extern "C" s64 __ktime_divns(ktime_t kt, s64 div)
{
	bool neg = kt < 0;
	u64 q = div64_u64(u64(neg ? -kt : kt), u64(div));
	return neg ? -s64(q) : s64(q);
}

extern "C" ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs)
{
	ktime_t res;
	if (__builtin_add_overflow(lhs, rhs, &res) || res < 0)
		return KTIME_MAX;
	return res;
}

extern "C" ktime_t ktime_get(void)
{
	return stub_ktime_ns;
}

extern "C" void ktime_get_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(stub_ktime_ns);
}

extern "C" void ktime_get_real_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(stub_ktime_ns + stub_realtime_offset_ns);
}

extern "C" time64_t ktime_get_real_seconds(void)
{
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	return ts.tv_sec;
}

extern "C" int schedule_hrtimeout_range(ktime_t *expires, u64 delta, unsigned int)
{
	struct task_struct *self = get_current();
	stub_hrtimeout_sleeps++;
	stub_hrtimeout_last_slack = delta;
	stub_hrtimeout_last_expires = expires ? *expires : KTIME_MAX;
	if (!expires || *expires > stub_ktime_ns) {
		// The other tasks' turn (the scheduler stand-in's hook); one of
		// them may wake this one, which leaves its sleeping state.
		yield();
		if (self->state == TASK_RUNNING)
			return -EINTR;
	}
	__set_current_state(TASK_RUNNING);
	if (!expires)
		return -EINTR;
	if (stub_ktime_ns < *expires)
		stub_ktime_ns = *expires;
	return 0;
}

extern "C" int get_timespec64(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> uts)
{
	struct __kernel_timespec kts;
	if (copy_from_user(&kts, uts, sizeof(kts)))
		return -EFAULT;
	ts->tv_sec = kts.tv_sec;
	// Only the low word of the nanoseconds counts.
	ts->tv_nsec = long(kts.tv_nsec);
	return 0;
}

extern "C" int put_timespec64(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> uts)
{
	struct __kernel_timespec kts = {ts->tv_sec, ts->tv_nsec};
	return copy_to_user(uts, &kts, sizeof(kts)) ? -EFAULT : 0;
}

extern "C" int get_old_timespec32(struct timespec64 *ts, user_ptr<const void> uts)
{
	struct old_timespec32 t;
	if (copy_from_user(&t, uts, sizeof(t)))
		return -EFAULT;
	ts->tv_sec = t.tv_sec;
	ts->tv_nsec = t.tv_nsec;
	return 0;
}

extern "C" int put_old_timespec32(const struct timespec64 *ts, user_ptr<void> uts)
{
	struct old_timespec32 t = {s32(ts->tv_sec), s32(ts->tv_nsec)};
	return copy_to_user(uts, &t, sizeof(t)) ? -EFAULT : 0;
}

// Time values at 250 Hz: the conversions between jiffies, user clock
// ticks, milliseconds, microseconds and nanoseconds, the normalising
// timespec helpers, the copies of the user time records, and the
// gettimeofday and settimeofday calls with the system time zone.
#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/math64.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

namespace {

// timespec64_to_jiffies in 2^24 fixed point: seconds times HZ, and the
// nanoseconds times HZ / 10^9 in 2^29 fixed point.
constexpr unsigned SEC_JIFFIE_SC = 24;
constexpr unsigned NSEC_JIFFIE_SC = SEC_JIFFIE_SC + 29;
constexpr u64 SEC_CONVERSION = ((u64(NSEC_PER_SEC) << SEC_JIFFIE_SC) + TICK_NSEC - 1) / TICK_NSEC;
constexpr u64 NSEC_CONVERSION = ((u64(1) << NSEC_JIFFIE_SC) + TICK_NSEC - 1) / TICK_NSEC;
static_assert(SEC_CONVERSION == 4194304000ULL && NSEC_CONVERSION == 2251799814ULL, "fixed-point factors");

constexpr unsigned long MSEC_PER_TICK = MSEC_PER_SEC / HZ;
constexpr unsigned long USEC_PER_TICK = USEC_PER_SEC / HZ;
static_assert(MSEC_PER_TICK * HZ == MSEC_PER_SEC && USEC_PER_TICK * HZ == USEC_PER_SEC, "whole ticks");

// Cleared by the first settimeofday that carries a zone.
constinit bool first_settimeofday = true;

// Only the low half of the nanoseconds is defined for 32-bit callers.
inline struct timespec64 from_user_timespec(const struct __kernel_timespec &kts)
{
	return {kts.tv_sec, long(s32(kts.tv_nsec))};
}

} // namespace

extern "C" {

constinit struct timezone sys_tz = {0, 0};

unsigned int jiffies_to_msecs(unsigned long j)
{
	return unsigned(MSEC_PER_TICK * j);
}
EXPORT_SYMBOL(jiffies_to_msecs);

unsigned int jiffies_to_usecs(unsigned long j)
{
	return unsigned(USEC_PER_TICK * j);
}

unsigned long __msecs_to_jiffies(unsigned int m)
{
	if (int(m) < 0)
		return MAX_JIFFY_OFFSET;
	return (m + MSEC_PER_TICK - 1) / MSEC_PER_TICK;
}

unsigned long __usecs_to_jiffies(unsigned int u)
{
	if (u > jiffies_to_usecs(MAX_JIFFY_OFFSET))
		return MAX_JIFFY_OFFSET;
	return (u + USEC_PER_TICK - 1) / USEC_PER_TICK;
}

unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 sec = u64(value->tv_sec);
	long nsec = value->tv_nsec + TICK_NSEC - 1;
	if (value->tv_sec >= MAX_SEC_IN_JIFFIES) {
		sec = MAX_SEC_IN_JIFFIES;
		nsec = 0;
	}
	return (unsigned long)((sec * SEC_CONVERSION +
				((u64(u32(nsec)) * NSEC_CONVERSION) >> (NSEC_JIFFIE_SC - SEC_JIFFIE_SC))) >>
			       SEC_JIFFIE_SC);
}

void jiffies_to_timespec64(unsigned long jiffies, struct timespec64 *value)
{
	u32 rem;
	value->tv_sec = time64_t(div_u64_rem(u64(jiffies) * TICK_NSEC, NSEC_PER_SEC, &rem));
	value->tv_nsec = long(rem);
}

u64 jiffies64_to_nsecs(u64 j)
{
	return j * TICK_NSEC;
}

u64 jiffies64_to_msecs(u64 j)
{
	return j * MSEC_PER_TICK;
}

u64 nsecs_to_jiffies64(u64 n)
{
	return div_u64(n, TICK_NSEC);
}

unsigned long nsecs_to_jiffies(u64 n)
{
	return (unsigned long)nsecs_to_jiffies64(n);
}

clock_t jiffies_to_clock_t(unsigned long x)
{
	return clock_t(div_u64(u64(x) * TICK_NSEC, NSEC_PER_SEC / USER_HZ));
}

u64 jiffies_64_to_clock_t(u64 x)
{
	return div_u64(x * TICK_NSEC, NSEC_PER_SEC / USER_HZ);
}

unsigned long clock_t_to_jiffies(unsigned long x)
{
	if (x >= ~0UL / HZ * USER_HZ)
		return ~0UL;
	return (unsigned long)div_u64(u64(x) * HZ, USER_HZ);
}

u64 nsec_to_clock_t(u64 x)
{
	return div_u64(x, NSEC_PER_SEC / USER_HZ);
}

struct timespec64 ns_to_timespec64(s64 nsec)
{
	struct timespec64 ts = {0, 0};
	u32 rem;
	if (likely(nsec > 0)) {
		ts.tv_sec = time64_t(div_u64_rem(u64(nsec), NSEC_PER_SEC, &rem));
		ts.tv_nsec = long(rem);
	} else if (nsec < 0) {
		// Rounds toward minus infinity, so the nanoseconds stay in range;
		// -nsec - 1 cannot overflow even for the smallest value.
		ts.tv_sec = -time64_t(div_u64_rem(u64(-nsec - 1), NSEC_PER_SEC, &rem)) - 1;
		ts.tv_nsec = long(NSEC_PER_SEC - rem - 1);
	}
	return ts;
}
EXPORT_SYMBOL_GPL(ns_to_timespec64);

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec)
{
	struct timespec64 ts = ns_to_timespec64(nsec);
	return {long(ts.tv_sec), ts.tv_nsec / long(NSEC_PER_USEC)};
}

void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	// Callers add or subtract two normalised values: at most a step or
	// two, which is cheaper than a 64-bit division.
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

struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 res;
	set_normalized_timespec64(&res, time64_t(u64(lhs.tv_sec) + u64(rhs.tv_sec)), s64(lhs.tv_nsec) + rhs.tv_nsec);
	if (unlikely(res.tv_sec < lhs.tv_sec || res.tv_sec < rhs.tv_sec)) {
		res.tv_sec = TIME64_MAX;
		res.tv_nsec = 0;
	}
	return res;
}

int get_timespec64(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> uts)
{
	struct __kernel_timespec kts;
	if (copy_from_user(&kts, uts, sizeof kts))
		return -EFAULT;
	*ts = from_user_timespec(kts);
	return 0;
}

int put_timespec64(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> uts)
{
	struct __kernel_timespec kts = {ts->tv_sec, ts->tv_nsec};
	return copy_to_user(uts, &kts, sizeof kts) ? -EFAULT : 0;
}

int get_old_timespec32(struct timespec64 *ts, user_ptr<const struct old_timespec32> uts)
{
	struct old_timespec32 t;
	if (copy_from_user(&t, uts, sizeof t))
		return -EFAULT;
	ts->tv_sec = t.tv_sec;
	ts->tv_nsec = t.tv_nsec;
	return 0;
}

int put_old_timespec32(const struct timespec64 *ts, user_ptr<struct old_timespec32> uts)
{
	struct old_timespec32 t = {s32(ts->tv_sec), s32(ts->tv_nsec)};
	return copy_to_user(uts, &t, sizeof t) ? -EFAULT : 0;
}

// One copy of the whole record: every timer's settime comes this way.
int get_itimerspec64(struct itimerspec64 *it, user_ptr<const struct __kernel_itimerspec> uit)
{
	struct __kernel_itimerspec kit;
	if (copy_from_user(&kit, uit, sizeof kit))
		return -EFAULT;
	it->it_interval = from_user_timespec(kit.it_interval);
	it->it_value = from_user_timespec(kit.it_value);
	return 0;
}

int put_itimerspec64(const struct itimerspec64 *it, user_ptr<struct __kernel_itimerspec> uit)
{
	int ret = put_timespec64(&it->it_interval, user_member(uit, it_interval));
	if (ret)
		return ret;
	return put_timespec64(&it->it_value, user_member(uit, it_value));
}

int get_old_itimerspec32(struct itimerspec64 *its, user_ptr<const struct old_itimerspec32> uits)
{
	if (get_old_timespec32(&its->it_interval, user_member(uits, it_interval)) ||
	    get_old_timespec32(&its->it_value, user_member(uits, it_value)))
		return -EFAULT;
	return 0;
}

int put_old_itimerspec32(const struct itimerspec64 *its, user_ptr<struct old_itimerspec32> uits)
{
	if (put_old_timespec32(&its->it_interval, user_member(uits, it_interval)) ||
	    put_old_timespec32(&its->it_value, user_member(uits, it_value)))
		return -EFAULT;
	return 0;
}

int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz)
{
	if (tv && !timespec64_valid_settod(tv))
		return -EINVAL;
	int error = security_settime64(tv, tz);
	if (error)
		return error;
	if (tz) {
		// Fifteen hours either way.
		if (tz->tz_minuteswest > 15 * 60 || tz->tz_minuteswest < -15 * 60)
			return -EINVAL;
		sys_tz = *tz;
		if (first_settimeofday) {
			first_settimeofday = false;
			// A zone without a time: the persistent clock kept local time.
			if (!tv)
				timekeeping_warp_clock();
		}
	}
	if (tv)
		return do_settimeofday64(tv);
	return 0;
}

long sys_gettimeofday(user_ptr<struct __kernel_old_timeval> tv, user_ptr<struct timezone> tz)
{
	if (tv) {
		struct timespec64 ts;
		ktime_get_real_ts64(&ts);
		if (put_user(long(ts.tv_sec), user_member(tv, tv_sec)) ||
		    put_user(ts.tv_nsec / long(NSEC_PER_USEC), user_member(tv, tv_usec)))
			return -EFAULT;
	}
	if (tz && copy_to_user(tz, &sys_tz, sizeof sys_tz))
		return -EFAULT;
	return 0;
}

long sys_settimeofday(user_ptr<const struct __kernel_old_timeval> tv, user_ptr<const struct timezone> tz)
{
	struct timespec64 new_ts;
	struct timezone new_tz;
	if (tv) {
		long sec, usec;
		if (get_user(sec, user_member(tv, tv_sec)) || get_user(usec, user_member(tv, tv_usec)))
			return -EFAULT;
		if ((unsigned long)usec > USEC_PER_SEC)
			return -EINVAL;
		new_ts.tv_sec = sec;
		new_ts.tv_nsec = usec * long(NSEC_PER_USEC);
	}
	if (tz && copy_from_user(&new_tz, tz, sizeof new_tz))
		return -EFAULT;
	return do_sys_settimeofday64(tv ? &new_ts : nullptr, tz ? &new_tz : nullptr);
}

} // extern "C"

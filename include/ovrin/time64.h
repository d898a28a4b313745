// Kernel time values: 64-bit seconds with nanoseconds, and the helpers that
// keep them normalised (nanoseconds in 0..999,999,999) and saturate
// instead of overflowing.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef s64 time64_t;
typedef u64 timeu64_t;

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L

#define TIME64_MAX ((s64) ~((u64)1 << 63))
#define TIME64_MIN (-TIME64_MAX - 1)
// The largest ktime, "never", and the whole seconds below it.
#define KTIME_MAX ((s64) ~((u64)1 << 63))
#define KTIME_MIN (-KTIME_MAX - 1)
#define KTIME_SEC_MAX (KTIME_MAX / NSEC_PER_SEC)
static_assert(KTIME_SEC_MAX == 9223372036LL, "ktime seconds");
// Thirty years of uptime are kept free below the end of ktime: the wall
// clock may be set up to the second before that point.
#define TIME_UPTIME_SEC_MAX (30LL * 365 * 24 * 3600)
#define TIME_SETTOD_SEC_MAX (KTIME_SEC_MAX - TIME_UPTIME_SEC_MAX)
static_assert(TIME_SETTOD_SEC_MAX == 8277292036LL, "first second that cannot be set");

__BEGIN_DECLS
// Normalises sec/nsec by whole-second steps (no division).
void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec);
// Nanoseconds never negative: -1 is {-1, 999999999}.
struct timespec64 ns_to_timespec64(s64 nsec);
// The normalised sum, or {TIME64_MAX, 0} when it overflows.
struct timespec64 timespec64_add_safe(struct timespec64 lhs, struct timespec64 rhs);
__END_DECLS

inline bool timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// <0, 0 or >0 as a is before, at or after b.
inline int timespec64_compare(const struct timespec64 *a, const struct timespec64 *b)
{
	if (a->tv_sec < b->tv_sec)
		return -1;
	if (a->tv_sec > b->tv_sec)
		return 1;
	return a->tv_nsec - b->tv_nsec;
}

inline struct timespec64 timespec64_add(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec + b.tv_sec, s64(a.tv_nsec) + b.tv_nsec);
	return r;
}

inline struct timespec64 timespec64_sub(struct timespec64 a, struct timespec64 b)
{
	struct timespec64 r;
	set_normalized_timespec64(&r, a.tv_sec - b.tv_sec, s64(a.tv_nsec) - b.tv_nsec);
	return r;
}

inline bool timespec64_valid(const struct timespec64 *ts)
{
	if (ts->tv_sec < 0)
		return false;
	return (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}

// Valid and representable as a ktime.
inline bool timespec64_valid_strict(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < KTIME_SEC_MAX;
}

// A time the wall clock may be set to.
inline bool timespec64_valid_settod(const struct timespec64 *ts)
{
	return timespec64_valid(ts) && ts->tv_sec < TIME_SETTOD_SEC_MAX;
}

// Saturates at the ends of ktime.
inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	if (ts->tv_sec <= -KTIME_SEC_MAX)
		return KTIME_MIN;
	return ts->tv_sec * NSEC_PER_SEC + ts->tv_nsec;
}

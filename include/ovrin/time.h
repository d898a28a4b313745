// Time of day for the rest of the kernel and user space: the system time
// zone, the user time records' copies, calendar conversion and the
// gettimeofday/settimeofday calls.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/time64.h>
#include <ovrin/time_types.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

// Broken-down time.
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;   // 0..11
	long tm_year; // years since 1900
	int tm_wday;  // 0 = Sunday
	int tm_yday;  // 0..365
};

__BEGIN_DECLS
// Zero until settimeofday sets it.
extern struct timezone sys_tz;

// Seconds since 1970 of a calendar date (mon 1..12, hour 24 = the end of
// the day).
time64_t mktime64(unsigned int year, unsigned int mon, unsigned int day, unsigned int hour, unsigned int min,
		  unsigned int sec);
void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);

// 0 or -EFAULT.
int get_timespec64(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> uts);
int put_timespec64(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> uts);
int get_old_timespec32(struct timespec64 *ts, user_ptr<const struct old_timespec32> uts);
int put_old_timespec32(const struct timespec64 *ts, user_ptr<struct old_timespec32> uts);
int get_itimerspec64(struct itimerspec64 *it, user_ptr<const struct __kernel_itimerspec> uit);
int put_itimerspec64(const struct itimerspec64 *it, user_ptr<struct __kernel_itimerspec> uit);
int get_old_itimerspec32(struct itimerspec64 *its, user_ptr<const struct old_itimerspec32> uits);
int put_old_itimerspec32(const struct itimerspec64 *its, user_ptr<struct old_itimerspec32> uits);

struct __kernel_old_timeval ns_to_kernel_old_timeval(s64 nsec);

// Sets the time and/or the zone (either may be NULL): 0, -EINVAL, -EPERM.
int do_sys_settimeofday64(const struct timespec64 *tv, const struct timezone *tz);
__END_DECLS

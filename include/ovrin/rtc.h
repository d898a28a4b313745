// Broken-down calendar time, as real-time clocks keep it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

typedef s64 time64_t;

struct rtc_time {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;  // 0 = January
	int tm_year; // years since 1900
	int tm_wday;
	int tm_yday;
	int tm_isdst;
};

__BEGIN_DECLS
// Writes the synchronised system time now into the RTC chosen for it: 0,
// -ENODEV when there is none, or another error (try again soon).
// *target_nsec: the offset into the second at which the RTC wants its
// next write.
int rtc_set_ntp_time(struct timespec64 now, unsigned long *target_nsec);
__END_DECLS

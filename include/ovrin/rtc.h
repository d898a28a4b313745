// Broken-down calendar time, as real-time clocks keep it.
#pragma once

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

/* Time records of the system-call interface (little-endian, 32-bit longs),
 * clock ids and timer flags.  The *_time32 calls take the 32-bit records,
 * the others the 64-bit ones. */
#pragma once

#define CLOCK_REALTIME 0
#define CLOCK_MONOTONIC 1
#define CLOCK_PROCESS_CPUTIME_ID 2
#define CLOCK_THREAD_CPUTIME_ID 3
#define CLOCK_MONOTONIC_RAW 4
#define CLOCK_REALTIME_COARSE 5
#define CLOCK_MONOTONIC_COARSE 6
#define CLOCK_BOOTTIME 7
#define CLOCK_REALTIME_ALARM 8
#define CLOCK_BOOTTIME_ALARM 9
#define CLOCK_TAI 11
#define MAX_CLOCKS 16

#define TIMER_ABSTIME 0x01

#define ITIMER_REAL 0
#define ITIMER_VIRTUAL 1
#define ITIMER_PROF 2

#ifndef __ASSEMBLY__
#include "types.h"

/* 64-bit timespec; only the low 32 bits of tv_nsec are read. */
struct __kernel_timespec {
	__s64 tv_sec;
	__s64 tv_nsec;
};

struct old_timespec32 {
	__s32 tv_sec;
	__s32 tv_nsec;
};

struct old_timeval32 {
	__s32 tv_sec;
	__s32 tv_usec;
};

/* The timeval of gettimeofday and settimeofday. */
struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};

struct __kernel_old_itimerval {
	struct __kernel_old_timeval it_interval;
	struct __kernel_old_timeval it_value;
};

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};

/* times() */
struct tms {
	__kernel_long_t tms_utime;
	__kernel_long_t tms_stime;
	__kernel_long_t tms_cutime;
	__kernel_long_t tms_cstime;
};

__uapi_check(sizeof(struct __kernel_timespec) == 16, "__kernel_timespec");
__uapi_check(sizeof(struct old_timespec32) == 8, "old_timespec32");
__uapi_check(sizeof(struct old_timeval32) == 8, "old_timeval32");
__uapi_check(sizeof(struct __kernel_old_timeval) == 8, "__kernel_old_timeval");
__uapi_check(sizeof(struct __kernel_itimerspec) == 32, "__kernel_itimerspec");
__uapi_check(sizeof(struct old_itimerspec32) == 16, "old_itimerspec32");
__uapi_check(sizeof(struct timezone) == 8, "timezone");
__uapi_check(__uapi_offset(struct timezone, tz_dsttime) == 4, "timezone layout");
#endif

// Time records of the system-call interface, as user space lays them out
// (little-endian, 32-bit longs).
#pragma once

#include <ovrin/types.h>

// 64-bit timespec; only the low 32 bits of tv_nsec are read.
struct __kernel_timespec {
	s64 tv_sec;
	s64 tv_nsec;
};
static_assert(sizeof(struct __kernel_timespec) == 16, "__kernel_timespec");

struct old_timespec32 {
	s32 tv_sec;
	s32 tv_nsec;
};
static_assert(sizeof(struct old_timespec32) == 8, "old_timespec32");

struct old_timeval32 {
	s32 tv_sec;
	s32 tv_usec;
};
static_assert(sizeof(struct old_timeval32) == 8, "old_timeval32");

// The timeval of gettimeofday and settimeofday.
struct __kernel_old_timeval {
	long tv_sec;
	long tv_usec;
};
static_assert(sizeof(struct __kernel_old_timeval) == 8, "__kernel_old_timeval");

struct __kernel_itimerspec {
	struct __kernel_timespec it_interval;
	struct __kernel_timespec it_value;
};
static_assert(sizeof(struct __kernel_itimerspec) == 32, "__kernel_itimerspec");

struct old_itimerspec32 {
	struct old_timespec32 it_interval;
	struct old_timespec32 it_value;
};
static_assert(sizeof(struct old_itimerspec32) == 16, "old_itimerspec32");

struct timezone {
	int tz_minuteswest;
	int tz_dsttime;
};
static_assert(sizeof(struct timezone) == 8, "timezone");
static_assert(__builtin_offsetof(struct timezone, tz_dsttime) == 4, "timezone layout");

typedef int clockid_t;

// POSIX clock ids (10 names no clock).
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

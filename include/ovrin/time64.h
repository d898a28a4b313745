// A point in time with 64-bit seconds.
#pragma once

#include <ovrin/types.h>

struct timespec64 {
	s64 tv_sec;
	long tv_nsec;
};

// The interval timers' trace events ("timer" system): a timer set (its
// new value and interval, and the absolute expiry of a CPU-time one) and
// a timer expired (the process, and the CPU-time sample that reached it).
#pragma once

#include <ovrin/tracepoint.h>

struct itimerspec64;
struct pid;

DECLARE_TRACE_EVENT(itimer_state, (int which, const struct itimerspec64 *value, unsigned long long expires),
		    (which, value, expires))
DECLARE_TRACE_EVENT(itimer_expire, (int which, struct pid *pid, unsigned long long now), (which, pid, now))

// The alarm-timer trace events (group "alarmtimer"): alarmtimer_suspend
// ("alarmtimer type:%s expires:%llu") and alarmtimer_fired, _start and
// _cancel ("alarmtimer:%p type:%s expires:%llu now:%llu"), the type
// printed as REALTIME, BOOTTIME, "REALTIME Freezer" or "BOOTTIME
// Freezer".  There is no tracer yet: the events compile to nothing until
// tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>

struct alarm;

static __always_inline void trace_alarmtimer_suspend(ktime_t, int) {}
static __always_inline void trace_alarmtimer_fired(const struct alarm *, ktime_t) {}
static __always_inline void trace_alarmtimer_start(const struct alarm *, ktime_t) {}
static __always_inline void trace_alarmtimer_cancel(const struct alarm *, ktime_t) {}

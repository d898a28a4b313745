// The alarm-timer trace events ("alarmtimer" system): the alarm that set
// the wake-up before suspend, and an alarm fired, started or cancelled
// with its expiry and the base's time.
#pragma once

#include <ovrin/ktime.h>
#include <ovrin/tracepoint.h>

struct alarm;

DECLARE_TRACE_EVENT(alarmtimer_suspend, (ktime_t expires, int flag), (expires, flag))
DECLARE_TRACE_EVENT(alarmtimer_fired, (const struct alarm *alarm, ktime_t now), (alarm, now))
DECLARE_TRACE_EVENT(alarmtimer_start, (const struct alarm *alarm, ktime_t now), (alarm, now))
DECLARE_TRACE_EVENT(alarmtimer_cancel, (const struct alarm *alarm, ktime_t now), (alarm, now))

// Whether these events have probes: their sites read the base's clock only
// then, and call the iterator themselves (one patched branch a site).
static __always_inline bool trace_alarmtimer_fired_enabled()
{
	return arch_static_branch(&__tracepoint_alarmtimer_fired.key, false);
}
static __always_inline bool trace_alarmtimer_start_enabled()
{
	return arch_static_branch(&__tracepoint_alarmtimer_start.key, false);
}
static __always_inline bool trace_alarmtimer_cancel_enabled()
{
	return arch_static_branch(&__tracepoint_alarmtimer_cancel.key, false);
}

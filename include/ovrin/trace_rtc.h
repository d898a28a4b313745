// The RTC trace events ("rtc" system): the time and the alarm set and read
// (seconds and result), the periodic interrupt's frequency and state, the
// alarm interrupt switched, the offset set and read, and the kernel timers
// queued, unqueued and fired.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct rtc_timer;

DECLARE_TRACE_EVENT(rtc_set_time, (s64 secs, int err), (secs, err))
DECLARE_TRACE_EVENT(rtc_read_time, (s64 secs, int err), (secs, err))
DECLARE_TRACE_EVENT(rtc_set_alarm, (s64 secs, int err), (secs, err))
DECLARE_TRACE_EVENT(rtc_read_alarm, (s64 secs, int err), (secs, err))
DECLARE_TRACE_EVENT(rtc_irq_set_freq, (int freq, int err), (freq, err))
DECLARE_TRACE_EVENT(rtc_irq_set_state, (int enabled, int err), (enabled, err))
DECLARE_TRACE_EVENT(rtc_alarm_irq_enable, (unsigned int enabled, int err), (enabled, err))
DECLARE_TRACE_EVENT(rtc_set_offset, (long offset, int err), (offset, err))
DECLARE_TRACE_EVENT(rtc_read_offset, (long offset, int err), (offset, err))
DECLARE_TRACE_EVENT(rtc_timer_enqueue, (struct rtc_timer * timer), (timer))
DECLARE_TRACE_EVENT(rtc_timer_dequeue, (struct rtc_timer * timer), (timer))
DECLARE_TRACE_EVENT(rtc_timer_fired, (struct rtc_timer * timer), (timer))

// Whether these events have probes: their sites convert the time only then,
// and call the iterator themselves (one patched branch a site).
static __always_inline bool trace_rtc_set_time_enabled()
{
	return arch_static_branch(&__tracepoint_rtc_set_time.key, false);
}
static __always_inline bool trace_rtc_read_time_enabled()
{
	return arch_static_branch(&__tracepoint_rtc_read_time.key, false);
}
static __always_inline bool trace_rtc_set_alarm_enabled()
{
	return arch_static_branch(&__tracepoint_rtc_set_alarm.key, false);
}
static __always_inline bool trace_rtc_read_alarm_enabled()
{
	return arch_static_branch(&__tracepoint_rtc_read_alarm.key, false);
}

// The timer and hrtimer trace events ("timer" system): a timer set up,
// queued, run (entry and exit) and unlinked, the same for hrtimers, and the
// tick stopping.
#pragma once

#include <ovrin/ktime.h>
#include <ovrin/time_types.h>
#include <ovrin/tracepoint.h>

struct timer_list;
struct hrtimer;

DECLARE_TRACE_EVENT(timer_init, (struct timer_list * timer), (timer))
DECLARE_TRACE_EVENT(timer_start, (struct timer_list * timer, unsigned long expires, unsigned int flags),
		    (timer, expires, flags))
DECLARE_TRACE_EVENT(timer_expire_entry, (struct timer_list * timer, unsigned long baseclk), (timer, baseclk))
DECLARE_TRACE_EVENT(timer_expire_exit, (struct timer_list * timer), (timer))
DECLARE_TRACE_EVENT(timer_cancel, (struct timer_list * timer), (timer))

DECLARE_TRACE_EVENT(hrtimer_init, (struct hrtimer * timer, clockid_t clockid, int mode), (timer, clockid, mode))
DECLARE_TRACE_EVENT(hrtimer_start, (struct hrtimer * timer, int mode), (timer, mode))
DECLARE_TRACE_EVENT(hrtimer_expire_entry, (struct hrtimer * timer, ktime_t now), (timer, now))
DECLARE_TRACE_EVENT(hrtimer_expire_exit, (struct hrtimer * timer), (timer))
DECLARE_TRACE_EVENT(hrtimer_cancel, (struct hrtimer * timer), (timer))

// The tick changed from running to stopped (dependency: a bit of enum
// tick_dep_bits, 0 for none).
DECLARE_TRACE_EVENT(tick_stop, (int success, int dependency), (success, dependency))

struct trace_event_class;
struct trace_event_call;
// The tick event's class and descriptor.
extern "C" struct trace_event_class event_class_tick_stop;
extern "C" struct trace_event_call event_tick_stop;

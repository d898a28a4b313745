// The RTC trace events.  There is no tracer for them yet: the events
// compile to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct rtc_timer;

static __always_inline void trace_rtc_set_time(s64 /*secs*/, int /*err*/) {}
static __always_inline void trace_rtc_read_time(s64 /*secs*/, int /*err*/) {}
static __always_inline void trace_rtc_set_alarm(s64 /*secs*/, int /*err*/) {}
static __always_inline void trace_rtc_read_alarm(s64 /*secs*/, int /*err*/) {}
static __always_inline void trace_rtc_irq_set_freq(int /*freq*/, int /*err*/) {}
static __always_inline void trace_rtc_irq_set_state(int /*enabled*/, int /*err*/) {}
static __always_inline void trace_rtc_alarm_irq_enable(unsigned int /*enabled*/, int /*err*/) {}
static __always_inline void trace_rtc_set_offset(long /*offset*/, int /*err*/) {}
static __always_inline void trace_rtc_read_offset(long /*offset*/, int /*err*/) {}
static __always_inline void trace_rtc_timer_enqueue(struct rtc_timer *) {}
static __always_inline void trace_rtc_timer_dequeue(struct rtc_timer *) {}
static __always_inline void trace_rtc_timer_fired(struct rtc_timer *) {}

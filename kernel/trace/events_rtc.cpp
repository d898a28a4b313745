// The RTC events: a time or alarm set or read with its result, the
// periodic interrupt's frequency and state, the alarm interrupt switched,
// the offset, and a kernel timer of the device queued, unqueued or fired
// with its expiry and period.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/rtc.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_rtc.h>

DEFINE_TRACEPOINT(rtc_set_time);
DEFINE_TRACEPOINT_ITER(rtc_set_time, (s64 secs, int err), (secs, err))
DEFINE_TRACEPOINT(rtc_read_time);
DEFINE_TRACEPOINT_ITER(rtc_read_time, (s64 secs, int err), (secs, err))
DEFINE_TRACEPOINT(rtc_set_alarm);
DEFINE_TRACEPOINT_ITER(rtc_set_alarm, (s64 secs, int err), (secs, err))
DEFINE_TRACEPOINT(rtc_read_alarm);
DEFINE_TRACEPOINT_ITER(rtc_read_alarm, (s64 secs, int err), (secs, err))
DEFINE_TRACEPOINT(rtc_irq_set_freq);
DEFINE_TRACEPOINT_ITER(rtc_irq_set_freq, (int freq, int err), (freq, err))
DEFINE_TRACEPOINT(rtc_irq_set_state);
DEFINE_TRACEPOINT_ITER(rtc_irq_set_state, (int enabled, int err), (enabled, err))
DEFINE_TRACEPOINT(rtc_alarm_irq_enable);
DEFINE_TRACEPOINT_ITER(rtc_alarm_irq_enable, (unsigned int enabled, int err), (enabled, err))
DEFINE_TRACEPOINT(rtc_set_offset);
DEFINE_TRACEPOINT_ITER(rtc_set_offset, (long offset, int err), (offset, err))
DEFINE_TRACEPOINT(rtc_read_offset);
DEFINE_TRACEPOINT_ITER(rtc_read_offset, (long offset, int err), (offset, err))
DEFINE_TRACEPOINT(rtc_timer_enqueue);
DEFINE_TRACEPOINT_ITER(rtc_timer_enqueue, (struct rtc_timer * timer), (timer))
DEFINE_TRACEPOINT(rtc_timer_dequeue);
DEFINE_TRACEPOINT_ITER(rtc_timer_dequeue, (struct rtc_timer * timer), (timer))
DEFINE_TRACEPOINT(rtc_timer_fired);
DEFINE_TRACEPOINT_ITER(rtc_timer_fired, (struct rtc_timer * timer), (timer))

#define RTC_TIME_ALARM_FIELDS(F)                                                                        \
	F(field, "time64_t", s64, secs, secs)                                                            \
	F(field, "int", int, err, err)
TRACE_CLASS(rtc_time_alarm_class, "rtc", (s64 secs, int err), RTC_TIME_ALARM_FIELDS, "UTC (%lld) (%d)", REC->secs,
	    REC->err);
TRACE_EVENT_OF(rtc_time_alarm_class, rtc_set_time);
TRACE_EVENT_OF(rtc_time_alarm_class, rtc_read_time);
TRACE_EVENT_OF(rtc_time_alarm_class, rtc_set_alarm);
TRACE_EVENT_OF(rtc_time_alarm_class, rtc_read_alarm);

#define RTC_IRQ_SET_FREQ_FIELDS(F)                                                                      \
	F(field, "int", int, freq, freq)                                                                 \
	F(field, "int", int, err, err)
TRACE_CLASS(rtc_irq_set_freq, "rtc", (int freq, int err), RTC_IRQ_SET_FREQ_FIELDS,
	    "set RTC periodic IRQ frequency:%u (%d)", REC->freq, REC->err);
TRACE_EVENT_OF(rtc_irq_set_freq, rtc_irq_set_freq);

#define RTC_IRQ_SET_STATE_FIELDS(F)                                                                     \
	F(field, "int", int, enabled, enabled)                                                           \
	F(field, "int", int, err, err)
TRACE_CLASS(rtc_irq_set_state, "rtc", (int enabled, int err), RTC_IRQ_SET_STATE_FIELDS,
	    "%s RTC 2^N Hz periodic IRQs (%d)", REC->enabled ? "enable" : "disable", REC->err);
TRACE_EVENT_OF(rtc_irq_set_state, rtc_irq_set_state);

#define RTC_ALARM_IRQ_ENABLE_FIELDS(F)                                                                  \
	F(field, "unsigned int", unsigned int, enabled, enabled)                                         \
	F(field, "int", int, err, err)
TRACE_CLASS(rtc_alarm_irq_enable, "rtc", (unsigned int enabled, int err), RTC_ALARM_IRQ_ENABLE_FIELDS,
	    "%s RTC alarm IRQ (%d)", REC->enabled ? "enable" : "disable", REC->err);
TRACE_EVENT_OF(rtc_alarm_irq_enable, rtc_alarm_irq_enable);

#define RTC_OFFSET_FIELDS(F)                                                                            \
	F(field, "long", long, offset, offset)                                                           \
	F(field, "int", int, err, err)
TRACE_CLASS(rtc_offset_class, "rtc", (long offset, int err), RTC_OFFSET_FIELDS, "RTC offset: %ld (%d)",
	    REC->offset, REC->err);
TRACE_EVENT_OF(rtc_offset_class, rtc_set_offset);
TRACE_EVENT_OF(rtc_offset_class, rtc_read_offset);

#define RTC_TIMER_FIELDS(F)                                                                             \
	F(field, "struct rtc_timer *", void *, timer, timer)                                             \
	F(field, "ktime_t", s64, expires, timer->node.expires)                                           \
	F(field, "ktime_t", s64, period, timer->period)
TRACE_CLASS(rtc_timer_class, "rtc", (struct rtc_timer * timer), RTC_TIMER_FIELDS,
	    "RTC timer:(%p) expires:%lld period:%lld", REC->timer, REC->expires, REC->period);
TRACE_EVENT_OF(rtc_timer_class, rtc_timer_enqueue);
TRACE_EVENT_OF(rtc_timer_class, rtc_timer_dequeue);
TRACE_EVENT_OF(rtc_timer_class, rtc_timer_fired);
// clang-format on

// The RTC events: a time or alarm set or read with its result, the
// periodic interrupt's frequency and state, the alarm interrupt switched,
// the offset, and a kernel timer of the device queued, unqueued or fired
// with its expiry and period.
#include <ovrin/rtc.h>
#include <ovrin/trace_event_glue.h>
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

namespace {

// rtc_set_time, rtc_read_time, rtc_set_alarm, rtc_read_alarm
struct trace_event_raw_rtc_time_alarm_class {
	struct trace_entry ent;
	s64 secs;
	int err;
	char __data[];
};

void trace_event_raw_event_rtc_time_alarm_class(void *data, s64 secs, int err)
{
	using R = trace_event_raw_rtc_time_alarm_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->secs = secs;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_rtc_time_alarm_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rtc_time_alarm_class *>(iter->ent);
	return trace_event_output(iter, event, "UTC (%lld) (%d)\n", f->secs, f->err);
}

constexpr struct trace_event_fields trace_event_fields_rtc_time_alarm_class[] = {
	TRACE_FIELD(trace_event_raw_rtc_time_alarm_class, "time64_t", secs),
	TRACE_FIELD(trace_event_raw_rtc_time_alarm_class, "int", err),
	{},
};

constexpr char print_fmt_rtc_time_alarm_class[] = "\"UTC (%lld) (%d)\", REC->secs, REC->err";

// rtc_irq_set_freq
struct trace_event_raw_rtc_irq_set_freq {
	struct trace_entry ent;
	int freq;
	int err;
	char __data[];
};

void trace_event_raw_event_rtc_irq_set_freq(void *data, int freq, int err)
{
	using R = trace_event_raw_rtc_irq_set_freq;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->freq = freq;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_rtc_irq_set_freq(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rtc_irq_set_freq *>(iter->ent);
	return trace_event_output(iter, event, "set RTC periodic IRQ frequency:%u (%d)\n", unsigned(f->freq), f->err);
}

constexpr struct trace_event_fields trace_event_fields_rtc_irq_set_freq[] = {
	TRACE_FIELD(trace_event_raw_rtc_irq_set_freq, "int", freq),
	TRACE_FIELD(trace_event_raw_rtc_irq_set_freq, "int", err),
	{},
};

constexpr char print_fmt_rtc_irq_set_freq[] = "\"set RTC periodic IRQ frequency:%u (%d)\", REC->freq, REC->err";

// rtc_irq_set_state
struct trace_event_raw_rtc_irq_set_state {
	struct trace_entry ent;
	int enabled;
	int err;
	char __data[];
};

void trace_event_raw_event_rtc_irq_set_state(void *data, int enabled, int err)
{
	using R = trace_event_raw_rtc_irq_set_state;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->enabled = enabled;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_rtc_irq_set_state(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rtc_irq_set_state *>(iter->ent);
	return trace_event_output(iter, event, "%s RTC 2^N Hz periodic IRQs (%d)\n", f->enabled ? "enable" : "disable",
				  f->err);
}

constexpr struct trace_event_fields trace_event_fields_rtc_irq_set_state[] = {
	TRACE_FIELD(trace_event_raw_rtc_irq_set_state, "int", enabled),
	TRACE_FIELD(trace_event_raw_rtc_irq_set_state, "int", err),
	{},
};

constexpr char print_fmt_rtc_irq_set_state[] =
	"\"%s RTC 2^N Hz periodic IRQs (%d)\", REC->enabled ? \"enable\" : \"disable\", REC->err";

// rtc_alarm_irq_enable
struct trace_event_raw_rtc_alarm_irq_enable {
	struct trace_entry ent;
	unsigned int enabled;
	int err;
	char __data[];
};

void trace_event_raw_event_rtc_alarm_irq_enable(void *data, unsigned int enabled, int err)
{
	using R = trace_event_raw_rtc_alarm_irq_enable;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->enabled = enabled;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_rtc_alarm_irq_enable(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rtc_alarm_irq_enable *>(iter->ent);
	return trace_event_output(iter, event, "%s RTC alarm IRQ (%d)\n", f->enabled ? "enable" : "disable", f->err);
}

constexpr struct trace_event_fields trace_event_fields_rtc_alarm_irq_enable[] = {
	TRACE_FIELD(trace_event_raw_rtc_alarm_irq_enable, "unsigned int", enabled),
	TRACE_FIELD(trace_event_raw_rtc_alarm_irq_enable, "int", err),
	{},
};

constexpr char print_fmt_rtc_alarm_irq_enable[] =
	"\"%s RTC alarm IRQ (%d)\", REC->enabled ? \"enable\" : \"disable\", REC->err";

// rtc_set_offset, rtc_read_offset
struct trace_event_raw_rtc_offset_class {
	struct trace_entry ent;
	long offset;
	int err;
	char __data[];
};

void trace_event_raw_event_rtc_offset_class(void *data, long offset, int err)
{
	using R = trace_event_raw_rtc_offset_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->offset = offset;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_rtc_offset_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rtc_offset_class *>(iter->ent);
	return trace_event_output(iter, event, "RTC offset: %ld (%d)\n", f->offset, f->err);
}

constexpr struct trace_event_fields trace_event_fields_rtc_offset_class[] = {
	TRACE_FIELD(trace_event_raw_rtc_offset_class, "long", offset),
	TRACE_FIELD(trace_event_raw_rtc_offset_class, "int", err),
	{},
};

constexpr char print_fmt_rtc_offset_class[] = "\"RTC offset: %ld (%d)\", REC->offset, REC->err";

// rtc_timer_enqueue, rtc_timer_dequeue, rtc_timer_fired
struct trace_event_raw_rtc_timer_class {
	struct trace_entry ent;
	void *timer;
	s64 expires;
	s64 period;
	char __data[];
};

void trace_event_raw_event_rtc_timer_class(void *data, struct rtc_timer *timer)
{
	using R = trace_event_raw_rtc_timer_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->timer = timer;
		e->expires = timer->node.expires;
		e->period = timer->period;
	});
}

enum print_line_t trace_raw_output_rtc_timer_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rtc_timer_class *>(iter->ent);
	return trace_event_output(iter, event, "RTC timer:(%p) expires:%lld period:%lld\n", f->timer, f->expires,
				  f->period);
}

constexpr struct trace_event_fields trace_event_fields_rtc_timer_class[] = {
	TRACE_FIELD(trace_event_raw_rtc_timer_class, "struct rtc_timer *", timer),
	TRACE_FIELD(trace_event_raw_rtc_timer_class, "ktime_t", expires),
	TRACE_FIELD(trace_event_raw_rtc_timer_class, "ktime_t", period),
	{},
};

constexpr char print_fmt_rtc_timer_class[] =
	"\"RTC timer:(%p) expires:%lld period:%lld\", REC->timer, REC->expires, REC->period";

} // namespace

DEFINE_EVENT_CLASS_DESC(rtc_time_alarm_class, "rtc", (s64, int));
DEFINE_EVENT_CALL(rtc_time_alarm_class, rtc_set_time);
DEFINE_EVENT_CALL(rtc_time_alarm_class, rtc_read_time);
DEFINE_EVENT_CALL(rtc_time_alarm_class, rtc_set_alarm);
DEFINE_EVENT_CALL(rtc_time_alarm_class, rtc_read_alarm);
DEFINE_EVENT_CLASS_DESC(rtc_irq_set_freq, "rtc", (int, int));
DEFINE_EVENT_CALL(rtc_irq_set_freq, rtc_irq_set_freq);
DEFINE_EVENT_CLASS_DESC(rtc_irq_set_state, "rtc", (int, int));
DEFINE_EVENT_CALL(rtc_irq_set_state, rtc_irq_set_state);
DEFINE_EVENT_CLASS_DESC(rtc_alarm_irq_enable, "rtc", (unsigned int, int));
DEFINE_EVENT_CALL(rtc_alarm_irq_enable, rtc_alarm_irq_enable);
DEFINE_EVENT_CLASS_DESC(rtc_offset_class, "rtc", (long, int));
DEFINE_EVENT_CALL(rtc_offset_class, rtc_set_offset);
DEFINE_EVENT_CALL(rtc_offset_class, rtc_read_offset);
DEFINE_EVENT_CLASS_DESC(rtc_timer_class, "rtc", (struct rtc_timer *));
DEFINE_EVENT_CALL(rtc_timer_class, rtc_timer_enqueue);
DEFINE_EVENT_CALL(rtc_timer_class, rtc_timer_dequeue);
DEFINE_EVENT_CALL(rtc_timer_class, rtc_timer_fired);

// The alarm-timer events: the earliest alarm when the system suspends, and
// an alarm fired, started or cancelled, with its type, its expiry and its
// base's time.  The type shows as the name of the bit 1 << type.
#include <ovrin/alarmtimer.h>
#include <ovrin/trace_alarmtimer.h>
#include <ovrin/trace_event_glue.h>

DEFINE_TRACEPOINT(alarmtimer_suspend);
DEFINE_TRACEPOINT_ITER(alarmtimer_suspend, (ktime_t expires, int flag), (expires, flag))
DEFINE_TRACEPOINT(alarmtimer_fired);
DEFINE_TRACEPOINT_ITER(alarmtimer_fired, (const struct alarm *alarm, ktime_t now), (alarm, now))
DEFINE_TRACEPOINT(alarmtimer_start);
DEFINE_TRACEPOINT_ITER(alarmtimer_start, (const struct alarm *alarm, ktime_t now), (alarm, now))
DEFINE_TRACEPOINT(alarmtimer_cancel);
DEFINE_TRACEPOINT_ITER(alarmtimer_cancel, (const struct alarm *alarm, ktime_t now), (alarm, now))

namespace {

constexpr struct trace_print_flags alarm_types[] = {
	{1 << ALARM_REALTIME, "REALTIME"},
	{1 << ALARM_BOOTTIME, "BOOTTIME"},
	{1 << ALARM_REALTIME_FREEZER, "REALTIME Freezer"},
	{1 << ALARM_BOOTTIME_FREEZER, "BOOTTIME Freezer"},
	{0, nullptr},
};

#define ALARM_TYPES                                                                                     \
	"__print_flags((1 << REC->alarm_type), \" | \", { 1 << 0, \"REALTIME\" }, { 1 << 1, \"BOOTTIME\" }, " \
	"{ 1 << 3, \"REALTIME Freezer\" }, { 1 << 4, \"BOOTTIME Freezer\" })"

static_assert(ALARM_BOOTTIME == 1 && ALARM_REALTIME_FREEZER == 3 && ALARM_BOOTTIME_FREEZER == 4);

const char *alarm_type_name(struct trace_iterator *iter, unsigned char type)
{
	return trace_print_flags_seq(&iter->tmp_seq, " | ", type < 32 ? 1UL << type : 0, alarm_types);
}

// alarmtimer_suspend
struct trace_event_raw_alarmtimer_suspend {
	struct trace_entry ent;
	s64 expires;
	unsigned char alarm_type;
	char __data[];
};

void trace_event_raw_event_alarmtimer_suspend(void *data, ktime_t expires, int flag)
{
	using R = trace_event_raw_alarmtimer_suspend;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->expires = expires;
		e->alarm_type = (unsigned char)flag;
	});
}

enum print_line_t trace_raw_output_alarmtimer_suspend(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_alarmtimer_suspend *>(iter->ent);
	return trace_event_output(iter, event, "alarmtimer type:%s expires:%llu\n", alarm_type_name(iter, f->alarm_type),
				  (unsigned long long)f->expires);
}

constexpr struct trace_event_fields trace_event_fields_alarmtimer_suspend[] = {
	TRACE_FIELD(trace_event_raw_alarmtimer_suspend, "s64", expires),
	TRACE_FIELD(trace_event_raw_alarmtimer_suspend, "unsigned char", alarm_type),
	{},
};

constexpr char print_fmt_alarmtimer_suspend[] =
	"\"alarmtimer type:%s expires:%llu\", " ALARM_TYPES ", REC->expires";

// alarmtimer_fired, alarmtimer_start, alarmtimer_cancel
struct trace_event_raw_alarm_class {
	struct trace_entry ent;
	void *alarm;
	unsigned char alarm_type;
	s64 expires;
	s64 now;
	char __data[];
};

void trace_event_raw_event_alarm_class(void *data, const struct alarm *alarm, ktime_t now)
{
	using R = trace_event_raw_alarm_class;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->alarm = const_cast<struct alarm *>(alarm);
		e->alarm_type = (unsigned char)alarm->type;
		e->expires = alarm->node.expires;
		e->now = now;
	});
}

enum print_line_t trace_raw_output_alarm_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_alarm_class *>(iter->ent);
	return trace_event_output(iter, event, "alarmtimer:%p type:%s expires:%llu now:%llu\n", f->alarm,
				  alarm_type_name(iter, f->alarm_type), (unsigned long long)f->expires,
				  (unsigned long long)f->now);
}

constexpr struct trace_event_fields trace_event_fields_alarm_class[] = {
	TRACE_FIELD(trace_event_raw_alarm_class, "void *", alarm),
	TRACE_FIELD(trace_event_raw_alarm_class, "unsigned char", alarm_type),
	TRACE_FIELD(trace_event_raw_alarm_class, "s64", expires),
	TRACE_FIELD(trace_event_raw_alarm_class, "s64", now),
	{},
};

constexpr char print_fmt_alarm_class[] = "\"alarmtimer:%p type:%s expires:%llu now:%llu\", REC->alarm, " ALARM_TYPES
					 ", REC->expires, REC->now";

} // namespace

DEFINE_EVENT_CLASS_DESC(alarmtimer_suspend, "alarmtimer", (ktime_t, int));
DEFINE_EVENT_CALL(alarmtimer_suspend, alarmtimer_suspend);
DEFINE_EVENT_CLASS_DESC(alarm_class, "alarmtimer", (const struct alarm *, ktime_t));
DEFINE_EVENT_CALL(alarm_class, alarmtimer_fired);
DEFINE_EVENT_CALL(alarm_class, alarmtimer_start);
DEFINE_EVENT_CALL(alarm_class, alarmtimer_cancel);

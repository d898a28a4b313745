// The alarm-timer events: the earliest alarm when the system suspends, and
// an alarm fired, started or cancelled, with its type, its expiry and its
// base's time.  The type shows as the name of the bit 1 << type.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/alarmtimer.h>
#include <ovrin/trace_alarmtimer.h>
#include <ovrin/trace_event_define.h>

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

static_assert(ALARM_BOOTTIME == 1 && ALARM_REALTIME_FREEZER == 3 && ALARM_BOOTTIME_FREEZER == 4);

// The published line shifts by the type unguarded; a type past the word's
// bits names nothing here.
const char *alarm_type_name(struct trace_iterator *iter, unsigned char type)
{
	return trace_print_flags_seq(&iter->tmp_seq, " | ", type < 32 ? 1UL << type : 0, alarm_types);
}

} // namespace

#define ALARMTIMER_SUSPEND_FIELDS(F)                                                                    \
	F(field, "s64", s64, expires, expires)                                                           \
	F(field, "unsigned char", unsigned char, alarm_type, (unsigned char)flag)
TRACE_CLASS_RECORD(alarmtimer_suspend, ALARMTIMER_SUSPEND_FIELDS);

namespace {

enum print_line_t trace_raw_output_alarmtimer_suspend(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_alarmtimer_suspend *>(iter->ent);
	return trace_event_output(iter, event, "alarmtimer type:%s expires:%llu\n", alarm_type_name(iter, f->alarm_type),
				  (unsigned long long)f->expires);
}

} // namespace

TRACE_CLASS_RENDERED(alarmtimer_suspend, "alarmtimer", (ktime_t expires, int flag), ALARMTIMER_SUSPEND_FIELDS,
		     "\"alarmtimer type:%s expires:%llu\", __print_flags((1 << REC->alarm_type), \" | \", "
		     "{ 1 << 0, \"REALTIME\" }, { 1 << 1, \"BOOTTIME\" }, { 1 << 3, \"REALTIME Freezer\" }, "
		     "{ 1 << 4, \"BOOTTIME Freezer\" }), REC->expires");
TRACE_EVENT_OF(alarmtimer_suspend, alarmtimer_suspend);

#define ALARM_FIELDS(F)                                                                                 \
	F(field, "void *", void *, alarm, const_cast<struct alarm *>(alarm))                             \
	F(field, "unsigned char", unsigned char, alarm_type, (unsigned char)alarm->type)                 \
	F(field, "s64", s64, expires, alarm->node.expires)                                               \
	F(field, "s64", s64, now, now)
TRACE_CLASS_RECORD(alarm_class, ALARM_FIELDS);

namespace {

enum print_line_t trace_raw_output_alarm_class(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_alarm_class *>(iter->ent);
	return trace_event_output(iter, event, "alarmtimer:%p type:%s expires:%llu now:%llu\n", f->alarm,
				  alarm_type_name(iter, f->alarm_type), (unsigned long long)f->expires,
				  (unsigned long long)f->now);
}

} // namespace

TRACE_CLASS_RENDERED(alarm_class, "alarmtimer", (const struct alarm *alarm, ktime_t now), ALARM_FIELDS,
		     "\"alarmtimer:%p type:%s expires:%llu now:%llu\", REC->alarm, __print_flags((1 << "
		     "REC->alarm_type), \" | \", { 1 << 0, \"REALTIME\" }, { 1 << 1, \"BOOTTIME\" }, { 1 << 3, "
		     "\"REALTIME Freezer\" }, { 1 << 4, \"BOOTTIME Freezer\" }), REC->expires, REC->now");
TRACE_EVENT_OF(alarm_class, alarmtimer_fired);
TRACE_EVENT_OF(alarm_class, alarmtimer_start);
TRACE_EVENT_OF(alarm_class, alarmtimer_cancel);
// clang-format on

// The published layout of every built-in event: each
// events/<system>/<event>/format an instance shows matches, byte for byte,
// the text recorded in event_formats.inc, from its "format:" line on (the
// ID before it only numbers the events in the order they registered).
// Tools that read records (trace-cmd, perf) parse these texts, so a change
// to how an event is defined must leave them alone.  A text that differs,
// and an event with no recorded text, is printed as "evfmt:" lines of hex
// that tools/trace/event-formats turns back into the recorded table.
#include "events_fixture.h"

using namespace traceevtest;

namespace {

struct recorded_format {
	const char *system, *name, *text;
};

constexpr recorded_format recorded[] = {
#include "event_formats.inc"
};

char format_text[16384];

const char *format_part(const char *text)
{
	const char *f = strstr(text, "\nformat:\n");
	return f ? f + 1 : text;
}

void dump_format(const char *system, const char *name, const char *text)
{
	static const char hex[] = "0123456789abcdef";
	size_t len = strlen(text);
	for (size_t at = 0; at < len; at += 64) {
		char line[129];
		size_t n = 0;
		for (size_t i = at; i < len && i < at + 64; i++) {
			line[n++] = hex[u8(text[i]) >> 4];
			line[n++] = hex[u8(text[i]) & 15];
		}
		line[n] = 0;
		printk("evfmt: %s %s %s\n", system, name, line);
	}
}

const recorded_format *find_recorded(const char *system, const char *name)
{
	for (const auto &r : recorded)
		if (!strcmp(r.system, system) && !strcmp(r.name, name))
			return &r;
	return nullptr;
}

} // namespace

OVTEST(event_formats, every_builtin_event_keeps_its_published_format)
{
	instance e("ev-published");
	ASSERT_TRUE(e.tr);
	char path[160];
	unsigned int builtin = 0;
	for (struct trace_event_call *const *it = __start_ftrace_events; it < __stop_ftrace_events; it++) {
		struct trace_event_call *call = *it;
		const char *system = call->event_class->system, *name = trace_event_name(call);
		snprintf(path, sizeof path, "events/%s/%s/format", system, name);
		t->context = path;
		builtin++;
		ASSERT_TRUE(e.read(path, format_text, sizeof format_text) > 0);
		EXPECT_TRUE(strlen(format_text) < sizeof format_text - 1);
		const char *text = format_part(format_text);
		const recorded_format *r = find_recorded(system, name);
		EXPECT_TRUE(r);
		if (r)
			EXPECT_STREQ(text, r->text);
		if (!r || strcmp(text, r->text))
			dump_format(system, name, text);
	}
	EXPECT_TRUE(builtin > 0);
	// No recorded event has gone.
	for (const auto &r : recorded) {
		snprintf(path, sizeof path, "events/%s/%s/format", r.system, r.name);
		t->context = path;
		EXPECT_TRUE(e.read(path, format_text, sizeof format_text) > 0);
	}
}

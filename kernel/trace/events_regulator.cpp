// The regulator events: a regulator switched on (and the wait that
// follows), off, into and out of bypass, each by name, and a voltage range
// asked for and the voltage chosen.
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_regulator.h>

DEFINE_TRACEPOINT(regulator_enable);
DEFINE_TRACEPOINT_ITER(regulator_enable, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_enable_delay);
DEFINE_TRACEPOINT_ITER(regulator_enable_delay, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_enable_complete);
DEFINE_TRACEPOINT_ITER(regulator_enable_complete, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_disable);
DEFINE_TRACEPOINT_ITER(regulator_disable, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_disable_complete);
DEFINE_TRACEPOINT_ITER(regulator_disable_complete, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_bypass_enable);
DEFINE_TRACEPOINT_ITER(regulator_bypass_enable, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_bypass_enable_complete);
DEFINE_TRACEPOINT_ITER(regulator_bypass_enable_complete, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_bypass_disable);
DEFINE_TRACEPOINT_ITER(regulator_bypass_disable, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_bypass_disable_complete);
DEFINE_TRACEPOINT_ITER(regulator_bypass_disable_complete, (const char *name), (name))
DEFINE_TRACEPOINT(regulator_set_voltage);
DEFINE_TRACEPOINT_ITER(regulator_set_voltage, (const char *name, int min, int max), (name, min, max))
DEFINE_TRACEPOINT(regulator_set_voltage_complete);
DEFINE_TRACEPOINT_ITER(regulator_set_voltage_complete, (const char *name, unsigned int val), (name, val))

namespace {

// Copies a name into the record's tail: its location word and length.
struct tail_name {
	const char *s;
	unsigned int len;
	explicit tail_name(const char *name) : s(trace_str_or_null(name)), len(unsigned(strlen(s)) + 1) {}
	template <class R> void store(R *e) const
	{
		e->__data_loc_name = trace_data_loc(offsetof(R, __data), len);
		memcpy(e->__data, s, len);
	}
};

// regulator_basic
struct trace_event_raw_regulator_basic {
	struct trace_entry ent;
	u32 __data_loc_name;
	char __data[];
};

void trace_event_raw_event_regulator_basic(void *data, const char *name)
{
	using R = trace_event_raw_regulator_basic;
	tail_name n(name);
	trace_event_write<R>(data, n.len, [&](R *e) { n.store(e); });
}

enum print_line_t trace_raw_output_regulator_basic(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regulator_basic *>(iter->ent);
	return trace_event_output(iter, event, "name=%s\n", trace_get_str(f, f->__data_loc_name));
}

constexpr struct trace_event_fields trace_event_fields_regulator_basic[] = {
	TRACE_FIELD_DYN_STRING(name),
	{},
};

constexpr char print_fmt_regulator_basic[] = "\"name=%s\", __get_str(name)";

// regulator_range
struct trace_event_raw_regulator_range {
	struct trace_entry ent;
	u32 __data_loc_name;
	int min;
	int max;
	char __data[];
};

void trace_event_raw_event_regulator_range(void *data, const char *name, int min, int max)
{
	using R = trace_event_raw_regulator_range;
	tail_name n(name);
	trace_event_write<R>(data, n.len, [&](R *e) {
		n.store(e);
		e->min = min;
		e->max = max;
	});
}

enum print_line_t trace_raw_output_regulator_range(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regulator_range *>(iter->ent);
	return trace_event_output(iter, event, "name=%s (%d-%d)\n", trace_get_str(f, f->__data_loc_name), f->min,
				  f->max);
}

constexpr struct trace_event_fields trace_event_fields_regulator_range[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_regulator_range, "int", min),
	TRACE_FIELD(trace_event_raw_regulator_range, "int", max),
	{},
};

constexpr char print_fmt_regulator_range[] = "\"name=%s (%d-%d)\", __get_str(name), REC->min, REC->max";

// regulator_value
struct trace_event_raw_regulator_value {
	struct trace_entry ent;
	u32 __data_loc_name;
	unsigned int val;
	char __data[];
};

void trace_event_raw_event_regulator_value(void *data, const char *name, unsigned int val)
{
	using R = trace_event_raw_regulator_value;
	tail_name n(name);
	trace_event_write<R>(data, n.len, [&](R *e) {
		n.store(e);
		e->val = val;
	});
}

enum print_line_t trace_raw_output_regulator_value(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_regulator_value *>(iter->ent);
	return trace_event_output(iter, event, "name=%s, val=%u\n", trace_get_str(f, f->__data_loc_name), f->val);
}

constexpr struct trace_event_fields trace_event_fields_regulator_value[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_regulator_value, "unsigned int", val),
	{},
};

constexpr char print_fmt_regulator_value[] = "\"name=%s, val=%u\", __get_str(name), REC->val";

} // namespace

DEFINE_EVENT_CLASS_DESC(regulator_basic, "regulator", (const char *));
DEFINE_EVENT_CALL(regulator_basic, regulator_enable);
DEFINE_EVENT_CALL(regulator_basic, regulator_enable_delay);
DEFINE_EVENT_CALL(regulator_basic, regulator_enable_complete);
DEFINE_EVENT_CALL(regulator_basic, regulator_disable);
DEFINE_EVENT_CALL(regulator_basic, regulator_disable_complete);
DEFINE_EVENT_CALL(regulator_basic, regulator_bypass_enable);
DEFINE_EVENT_CALL(regulator_basic, regulator_bypass_enable_complete);
DEFINE_EVENT_CALL(regulator_basic, regulator_bypass_disable);
DEFINE_EVENT_CALL(regulator_basic, regulator_bypass_disable_complete);
DEFINE_EVENT_CLASS_DESC(regulator_range, "regulator", (const char *, int, int));
DEFINE_EVENT_CALL(regulator_range, regulator_set_voltage);
DEFINE_EVENT_CLASS_DESC(regulator_value, "regulator", (const char *, unsigned int));
DEFINE_EVENT_CALL(regulator_value, regulator_set_voltage_complete);

// The GPIO events: a line's direction set (with the result) and its value
// read or written.
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_gpio.h>

DEFINE_TRACEPOINT(gpio_direction);
DEFINE_TRACEPOINT_ITER(gpio_direction, (unsigned int gpio, int in, int err), (gpio, in, err))
DEFINE_TRACEPOINT(gpio_value);
DEFINE_TRACEPOINT_ITER(gpio_value, (unsigned int gpio, int get, int value), (gpio, get, value))

namespace {

struct trace_event_raw_gpio_direction {
	struct trace_entry ent;
	unsigned int gpio;
	int in;
	int err;
	char __data[];
};

void trace_event_raw_event_gpio_direction(void *data, unsigned int gpio, int in, int err)
{
	using R = trace_event_raw_gpio_direction;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->gpio = gpio;
		e->in = in;
		e->err = err;
	});
}

enum print_line_t trace_raw_output_gpio_direction(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_gpio_direction *>(iter->ent);
	return trace_event_output(iter, event, "%u %3s (%d)\n", f->gpio, f->in ? "in" : "out", f->err);
}

constexpr struct trace_event_fields trace_event_fields_gpio_direction[] = {
	TRACE_FIELD(trace_event_raw_gpio_direction, "unsigned", gpio),
	TRACE_FIELD(trace_event_raw_gpio_direction, "int", in),
	TRACE_FIELD(trace_event_raw_gpio_direction, "int", err),
	{},
};

constexpr char print_fmt_gpio_direction[] = "\"%u %3s (%d)\", REC->gpio, REC->in ? \"in\" : \"out\", REC->err";

struct trace_event_raw_gpio_value {
	struct trace_entry ent;
	unsigned int gpio;
	int get;
	int value;
	char __data[];
};

void trace_event_raw_event_gpio_value(void *data, unsigned int gpio, int get, int value)
{
	using R = trace_event_raw_gpio_value;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->gpio = gpio;
		e->get = get;
		e->value = value;
	});
}

enum print_line_t trace_raw_output_gpio_value(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_gpio_value *>(iter->ent);
	return trace_event_output(iter, event, "%u %3s %d\n", f->gpio, f->get ? "get" : "set", f->value);
}

constexpr struct trace_event_fields trace_event_fields_gpio_value[] = {
	TRACE_FIELD(trace_event_raw_gpio_value, "unsigned", gpio),
	TRACE_FIELD(trace_event_raw_gpio_value, "int", get),
	TRACE_FIELD(trace_event_raw_gpio_value, "int", value),
	{},
};

constexpr char print_fmt_gpio_value[] = "\"%u %3s %d\", REC->gpio, REC->get ? \"get\" : \"set\", REC->value";

} // namespace

DEFINE_EVENT_CLASS_DESC(gpio_direction, "gpio", (unsigned int, int, int));
DEFINE_EVENT_CALL(gpio_direction, gpio_direction);
DEFINE_EVENT_CLASS_DESC(gpio_value, "gpio", (unsigned int, int, int));
DEFINE_EVENT_CALL(gpio_value, gpio_value);

// The GPIO events: a line's direction set (with the result) and its value
// read or written.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_gpio.h>

DEFINE_TRACEPOINT(gpio_direction);
DEFINE_TRACEPOINT_ITER(gpio_direction, (unsigned int gpio, int in, int err), (gpio, in, err))
DEFINE_TRACEPOINT(gpio_value);
DEFINE_TRACEPOINT_ITER(gpio_value, (unsigned int gpio, int get, int value), (gpio, get, value))

#define GPIO_DIRECTION_FIELDS(F)                                                                        \
	F(field, "unsigned", unsigned int, gpio, gpio)                                                   \
	F(field, "int", int, in, in)                                                                     \
	F(field, "int", int, err, err)
TRACE_CLASS(gpio_direction, "gpio", (unsigned int gpio, int in, int err), GPIO_DIRECTION_FIELDS,
	    "%u %3s (%d)", REC->gpio, REC->in ? "in" : "out", REC->err);
TRACE_EVENT_OF(gpio_direction, gpio_direction);

#define GPIO_VALUE_FIELDS(F)                                                                            \
	F(field, "unsigned", unsigned int, gpio, gpio)                                                   \
	F(field, "int", int, get, get)                                                                   \
	F(field, "int", int, value, value)
TRACE_CLASS(gpio_value, "gpio", (unsigned int gpio, int get, int value), GPIO_VALUE_FIELDS,
	    "%u %3s %d", REC->gpio, REC->get ? "get" : "set", REC->value);
TRACE_EVENT_OF(gpio_value, gpio_value);
// clang-format on

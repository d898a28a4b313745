// The GPIO trace events: gpio_direction ("%u %3s (%d)": number, "in" or
// "out", result) and gpio_value ("%u %3s %d": number, "get" or "set",
// value).  There is no tracer yet: the events compile to nothing until
// tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

static __always_inline void trace_gpio_direction(unsigned int gpio, int in, int err)
{
	(void)gpio;
	(void)in;
	(void)err;
}

static __always_inline void trace_gpio_value(unsigned int gpio, int get, int value)
{
	(void)gpio;
	(void)get;
	(void)value;
}

// The GPIO trace events ("gpio" system): gpio_direction (number, input or
// output, result) and gpio_value (number, read or written, value).
#pragma once

#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(gpio_direction, (unsigned int gpio, int in, int err), (gpio, in, err))
DECLARE_TRACE_EVENT(gpio_value, (unsigned int gpio, int get, int value), (gpio, get, value))

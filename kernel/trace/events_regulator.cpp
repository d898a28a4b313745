// The regulator events: a regulator switched on (and the wait that
// follows), off, into and out of bypass, each by name, and a voltage range
// asked for and the voltage chosen.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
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

#define REGULATOR_BASIC_FIELDS(F) F(string, name, name)
TRACE_CLASS(regulator_basic, "regulator", (const char *name), REGULATOR_BASIC_FIELDS, "name=%s", __get_str(name));
TRACE_EVENT_OF(regulator_basic, regulator_enable);
TRACE_EVENT_OF(regulator_basic, regulator_enable_delay);
TRACE_EVENT_OF(regulator_basic, regulator_enable_complete);
TRACE_EVENT_OF(regulator_basic, regulator_disable);
TRACE_EVENT_OF(regulator_basic, regulator_disable_complete);
TRACE_EVENT_OF(regulator_basic, regulator_bypass_enable);
TRACE_EVENT_OF(regulator_basic, regulator_bypass_enable_complete);
TRACE_EVENT_OF(regulator_basic, regulator_bypass_disable);
TRACE_EVENT_OF(regulator_basic, regulator_bypass_disable_complete);

#define REGULATOR_RANGE_FIELDS(F)                                                                       \
	F(string, name, name)                                                                            \
	F(field, "int", int, min, min)                                                                   \
	F(field, "int", int, max, max)
TRACE_CLASS(regulator_range, "regulator", (const char *name, int min, int max), REGULATOR_RANGE_FIELDS,
	    "name=%s (%d-%d)", __get_str(name), REC->min, REC->max);
TRACE_EVENT_OF(regulator_range, regulator_set_voltage);

#define REGULATOR_VALUE_FIELDS(F)                                                                       \
	F(string, name, name)                                                                            \
	F(field, "unsigned int", unsigned int, val, val)
TRACE_CLASS(regulator_value, "regulator", (const char *name, unsigned int val), REGULATOR_VALUE_FIELDS,
	    "name=%s, val=%u", __get_str(name), REC->val);
TRACE_EVENT_OF(regulator_value, regulator_set_voltage_complete);
// clang-format on

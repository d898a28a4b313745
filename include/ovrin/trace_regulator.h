// The regulator trace events ("regulator" system): switching on and off
// (with the wait after switching on), bypass, and voltage settings.
#pragma once

#include <ovrin/tracepoint.h>

// Class regulator_basic: the regulator's name alone.
DECLARE_TRACE_EVENT(regulator_enable, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_enable_delay, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_enable_complete, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_disable, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_disable_complete, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_bypass_enable, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_bypass_enable_complete, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_bypass_disable, (const char *name), (name))
DECLARE_TRACE_EVENT(regulator_bypass_disable_complete, (const char *name), (name))
// Class regulator_range: the range asked for, before the offset.
DECLARE_TRACE_EVENT(regulator_set_voltage, (const char *name, int min, int max), (name, min, max))
// Class regulator_value: the voltage chosen, 0 when none was.
DECLARE_TRACE_EVENT(regulator_set_voltage_complete, (const char *name, unsigned int val), (name, val))

// Whether these events have probes: their sites look up the regulator's
// name only then, and call the iterator themselves (one patched branch a
// site).
static __always_inline bool trace_regulator_enable_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_enable.key, false);
}
static __always_inline bool trace_regulator_enable_delay_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_enable_delay.key, false);
}
static __always_inline bool trace_regulator_enable_complete_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_enable_complete.key, false);
}
static __always_inline bool trace_regulator_disable_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_disable.key, false);
}
static __always_inline bool trace_regulator_disable_complete_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_disable_complete.key, false);
}
static __always_inline bool trace_regulator_bypass_enable_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_bypass_enable.key, false);
}
static __always_inline bool trace_regulator_bypass_enable_complete_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_bypass_enable_complete.key, false);
}
static __always_inline bool trace_regulator_bypass_disable_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_bypass_disable.key, false);
}
static __always_inline bool trace_regulator_bypass_disable_complete_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_bypass_disable_complete.key, false);
}
static __always_inline bool trace_regulator_set_voltage_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_set_voltage.key, false);
}
static __always_inline bool trace_regulator_set_voltage_complete_enabled()
{
	return arch_static_branch(&__tracepoint_regulator_set_voltage_complete.key, false);
}

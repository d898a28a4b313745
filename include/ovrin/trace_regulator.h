// The regulator trace events (system "regulator"): switching on and off,
// bypass, and voltage settings.  There is no tracer yet: the events
// compile to nothing until tracing brings its probes.
#pragma once

#include <ovrin/compiler.h>

// Class "regulator_basic": the regulator's name alone.
static __always_inline void trace_regulator_enable(const char * /*name*/) {}
static __always_inline void trace_regulator_enable_delay(const char * /*name*/) {}
static __always_inline void trace_regulator_enable_complete(const char * /*name*/) {}
static __always_inline void trace_regulator_disable(const char * /*name*/) {}
static __always_inline void trace_regulator_disable_complete(const char * /*name*/) {}
static __always_inline void trace_regulator_bypass_enable(const char * /*name*/) {}
static __always_inline void trace_regulator_bypass_enable_complete(const char * /*name*/) {}
static __always_inline void trace_regulator_bypass_disable(const char * /*name*/) {}
static __always_inline void trace_regulator_bypass_disable_complete(const char * /*name*/) {}
// Class "regulator_range": the range asked for, before the offset.
static __always_inline void trace_regulator_set_voltage(const char * /*name*/, int /*min*/, int /*max*/) {}
// Class "regulator_value": the voltage chosen, 0 when none was.
static __always_inline void trace_regulator_set_voltage_complete(const char * /*name*/, unsigned int /*val*/) {}

// Trace events of the clock framework (system "clk"): each change of a
// clock's gating, rate, parent, phase or duty cycle, announced before the
// provider is asked and again ("_complete") after it answered, whatever
// its answer.  Probes take (data, event arguments); the clock's name is
// the node's (NULL possible), the parent of a parent switch may be NULL.
#pragma once

#include <ovrin/tracepoint.h>

struct clk_core;
struct clk_duty;

DECLARE_TRACE_EVENT(clk_enable, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_enable_complete, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_disable, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_disable_complete, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_prepare, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_prepare_complete, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_unprepare, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_unprepare_complete, (struct clk_core * core), (core))
DECLARE_TRACE_EVENT(clk_set_rate, (struct clk_core * core, unsigned long rate), (core, rate))
DECLARE_TRACE_EVENT(clk_set_rate_complete, (struct clk_core * core, unsigned long rate), (core, rate))
DECLARE_TRACE_EVENT(clk_set_parent, (struct clk_core * core, struct clk_core *parent), (core, parent))
DECLARE_TRACE_EVENT(clk_set_parent_complete, (struct clk_core * core, struct clk_core *parent), (core, parent))
DECLARE_TRACE_EVENT(clk_set_phase, (struct clk_core * core, int phase), (core, phase))
DECLARE_TRACE_EVENT(clk_set_phase_complete, (struct clk_core * core, int phase), (core, phase))
DECLARE_TRACE_EVENT(clk_set_duty_cycle, (struct clk_core * core, struct clk_duty *duty), (core, duty))
DECLARE_TRACE_EVENT(clk_set_duty_cycle_complete, (struct clk_core * core, struct clk_duty *duty), (core, duty))

// The CPU hot-plug trace events ("cpuhp" system) around every callback
// call: cpuhp_enter, cpuhp_multi_enter (the callback of a multi-instance
// state) and cpuhp_exit with its result.
#pragma once

#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(cpuhp_enter, (unsigned int cpu, int target, int idx, void *fun), (cpu, target, idx, fun))
DECLARE_TRACE_EVENT(cpuhp_multi_enter, (unsigned int cpu, int target, int idx, void *fun), (cpu, target, idx, fun))
DECLARE_TRACE_EVENT(cpuhp_exit, (unsigned int cpu, int state, int idx, int ret), (cpu, state, idx, ret))

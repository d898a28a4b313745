// Trace events of power-management quality of service: a CPU latency
// request added, updated or removed (its value; -1 for a removal), a
// constraint's effective value recomputed and a flag set's effective flags
// recomputed (the action, the previous and the new value).  Probes take
// (data, event arguments).
#pragma once

#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(pm_qos_add_request, (s32 value), (value))
DECLARE_TRACE_EVENT(pm_qos_update_request, (s32 value), (value))
DECLARE_TRACE_EVENT(pm_qos_remove_request, (s32 value), (value))
DECLARE_TRACE_EVENT(pm_qos_update_target, (int action, int prev_value, int curr_value), (action, prev_value, curr_value))
DECLARE_TRACE_EVENT(pm_qos_update_flags, (int action, int prev_value, int curr_value), (action, prev_value, curr_value))

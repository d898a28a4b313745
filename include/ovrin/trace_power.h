// The "power" trace events: processor idle states and frequencies,
// suspend and resume phases, device power-management callbacks, wake-up
// sources, clocks, power domains and quality-of-service requests (a CPU
// latency request added, updated or removed with its value, -1 for a
// removal; a constraint's effective value or a flag set's effective flags
// recomputed, with the action and the previous and new values).  Probes
// take (data, event arguments).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct cpufreq_policy;
struct trace_event_call;
struct device;

// The state cpu_idle reports when a CPU leaves idle.
#define PWR_EVENT_EXIT -1

DECLARE_TRACE_EVENT(cpu_idle, (unsigned int state, unsigned int cpu_id), (state, cpu_id))
DECLARE_TRACE_EVENT(cpu_frequency, (unsigned int frequency, unsigned int cpu_id), (frequency, cpu_id))
DECLARE_TRACE_EVENT(powernv_throttle, (int chip_id, const char *reason, int pmax), (chip_id, reason, pmax))
DECLARE_TRACE_EVENT(pstate_sample,
		    (u32 core_busy, u32 scaled_busy, u32 from, u32 to, u64 mperf, u64 aperf, u64 tsc, u32 freq,
		     u32 io_boost),
		    (core_busy, scaled_busy, from, to, mperf, aperf, tsc, freq, io_boost))
DECLARE_TRACE_EVENT(cpu_frequency_limits, (struct cpufreq_policy * policy), (policy))
DECLARE_TRACE_EVENT(device_pm_callback_start, (struct device * dev, const char *pm_ops, int event),
		    (dev, pm_ops, event))
DECLARE_TRACE_EVENT(device_pm_callback_end, (struct device * dev, int error), (dev, error))
DECLARE_TRACE_EVENT(suspend_resume, (const char *action, int val, bool start), (action, val, start))
DECLARE_TRACE_EVENT(wakeup_source_activate, (const char *name, unsigned int state), (name, state))
DECLARE_TRACE_EVENT(wakeup_source_deactivate, (const char *name, unsigned int state), (name, state))
DECLARE_TRACE_EVENT(clock_enable, (const char *name, unsigned int state, unsigned int cpu_id), (name, state, cpu_id))
DECLARE_TRACE_EVENT(clock_disable, (const char *name, unsigned int state, unsigned int cpu_id), (name, state, cpu_id))
DECLARE_TRACE_EVENT(clock_set_rate, (const char *name, unsigned int state, unsigned int cpu_id), (name, state, cpu_id))
DECLARE_TRACE_EVENT(power_domain_target, (const char *name, unsigned int state, unsigned int cpu_id),
		    (name, state, cpu_id))
DECLARE_TRACE_EVENT(pm_qos_add_request, (s32 value), (value))
DECLARE_TRACE_EVENT(pm_qos_update_request, (s32 value), (value))
DECLARE_TRACE_EVENT(pm_qos_remove_request, (s32 value), (value))
DECLARE_TRACE_EVENT(pm_qos_update_target, (int action, int prev_value, int curr_value), (action, prev_value, curr_value))
DECLARE_TRACE_EVENT(pm_qos_update_flags, (int action, int prev_value, int curr_value), (action, prev_value, curr_value))
DECLARE_TRACE_EVENT(dev_pm_qos_add_request, (const char *name, int type, s32 new_value), (name, type, new_value))
DECLARE_TRACE_EVENT(dev_pm_qos_update_request, (const char *name, int type, s32 new_value), (name, type, new_value))
DECLARE_TRACE_EVENT(dev_pm_qos_remove_request, (const char *name, int type, s32 new_value), (name, type, new_value))

__BEGIN_DECLS
// The idle event's descriptor.
extern struct trace_event_call event_cpu_idle;
__END_DECLS
// clang-format on

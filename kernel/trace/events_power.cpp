// The "power" events: idle states and frequencies of the processor (fired
// by the idle loop, the CPU-idle framework and the CPU-frequency core),
// process freezing and thawing as suspend phases, quality-of-service
// requests and target updates (fired by PM QoS), and the device-callback,
// wake-up source, clock, power-domain and device QoS events that nothing in
// this system fires but tools expect to find described.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/cpufreq.h>
#include <ovrin/device.h>
#include <ovrin/pm_qos.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_power.h>

DEFINE_TRACEPOINT(cpu_idle);
DEFINE_TRACEPOINT_ITER(cpu_idle, (unsigned int state, unsigned int cpu_id), (state, cpu_id))
DEFINE_TRACEPOINT(cpu_frequency);
DEFINE_TRACEPOINT_ITER(cpu_frequency, (unsigned int frequency, unsigned int cpu_id), (frequency, cpu_id))
DEFINE_TRACEPOINT(powernv_throttle);
DEFINE_TRACEPOINT_ITER(powernv_throttle, (int chip_id, const char *reason, int pmax), (chip_id, reason, pmax))
DEFINE_TRACEPOINT(pstate_sample);
DEFINE_TRACEPOINT_ITER(pstate_sample,
		       (u32 core_busy, u32 scaled_busy, u32 from, u32 to, u64 mperf, u64 aperf, u64 tsc, u32 freq,
			u32 io_boost),
		       (core_busy, scaled_busy, from, to, mperf, aperf, tsc, freq, io_boost))
DEFINE_TRACEPOINT(cpu_frequency_limits);
DEFINE_TRACEPOINT_ITER(cpu_frequency_limits, (struct cpufreq_policy * policy), (policy))
DEFINE_TRACEPOINT(device_pm_callback_start);
DEFINE_TRACEPOINT_ITER(device_pm_callback_start, (struct device * dev, const char *pm_ops, int event),
		       (dev, pm_ops, event))
DEFINE_TRACEPOINT(device_pm_callback_end);
DEFINE_TRACEPOINT_ITER(device_pm_callback_end, (struct device * dev, int error), (dev, error))
DEFINE_TRACEPOINT(suspend_resume);
DEFINE_TRACEPOINT_ITER(suspend_resume, (const char *action, int val, bool start), (action, val, start))
#define NAME_STATE_TP(tp)                                                                        \
	DEFINE_TRACEPOINT(tp);                                                                   \
	DEFINE_TRACEPOINT_ITER(tp, (const char *name, unsigned int state), (name, state))
NAME_STATE_TP(wakeup_source_activate)
NAME_STATE_TP(wakeup_source_deactivate)
#define NAME_STATE_CPU_TP(tp)                                                                    \
	DEFINE_TRACEPOINT(tp);                                                                   \
	DEFINE_TRACEPOINT_ITER(tp, (const char *name, unsigned int state, unsigned int cpu_id), \
			       (name, state, cpu_id))
NAME_STATE_CPU_TP(clock_enable)
NAME_STATE_CPU_TP(clock_disable)
NAME_STATE_CPU_TP(clock_set_rate)
NAME_STATE_CPU_TP(power_domain_target)
#define DEV_QOS_TP(tp)                                                                           \
	DEFINE_TRACEPOINT(tp);                                                                   \
	DEFINE_TRACEPOINT_ITER(tp, (const char *name, int type, s32 new_value), (name, type, new_value))
DEV_QOS_TP(dev_pm_qos_add_request)
DEV_QOS_TP(dev_pm_qos_update_request)
DEV_QOS_TP(dev_pm_qos_remove_request)

namespace {

const char *device_name_of(struct device *dev)
{
	return trace_str_or_null(dev_name(dev));
}

// The device QoS request types as the published format names them.
enum dev_pm_qos_req_type : int {
	DEV_PM_QOS_RESUME_LATENCY = 1,
	DEV_PM_QOS_FLAGS = 5,
};

} // namespace

#define CPU_FIELDS(F)                                                                                   \
	F(field, "u32", u32, state, state)                                                              \
	F(field, "u32", u32, cpu_id, cpu_id)
TRACE_CLASS(cpu, "power", (unsigned int state, unsigned int cpu_id), CPU_FIELDS,
	    "state=%lu cpu_id=%lu", (unsigned long)REC->state, (unsigned long)REC->cpu_id);
TRACE_EVENT_OF(cpu, cpu_idle);
TRACE_EVENT_OF(cpu, cpu_frequency);

#define POWERNV_THROTTLE_FIELDS(F)                                                                      \
	F(field, "int", int, chip_id, chip_id)                                                          \
	F(string, reason, reason)                                                                       \
	F(field, "int", int, pmax, pmax)
TRACE_CLASS(powernv_throttle, "power", (int chip_id, const char *reason, int pmax), POWERNV_THROTTLE_FIELDS,
	    "Chip %d Pmax %d %s", REC->chip_id, REC->pmax, __get_str(reason));
TRACE_EVENT_OF(powernv_throttle, powernv_throttle);

#define PSTATE_SAMPLE_FIELDS(F)                                                                         \
	F(field, "u32", u32, core_busy, core_busy)                                                      \
	F(field, "u32", u32, scaled_busy, scaled_busy)                                                  \
	F(field, "u32", u32, from, from)                                                                \
	F(field, "u32", u32, to, to)                                                                    \
	F(field, "u64", u64, mperf, mperf)                                                              \
	F(field, "u64", u64, aperf, aperf)                                                              \
	F(field, "u64", u64, tsc, tsc)                                                                  \
	F(field, "u32", u32, freq, freq)                                                                \
	F(field, "u32", u32, io_boost, io_boost)
TRACE_CLASS(pstate_sample, "power",
	    (u32 core_busy, u32 scaled_busy, u32 from, u32 to, u64 mperf, u64 aperf, u64 tsc, u32 freq,
	     u32 io_boost),
	    PSTATE_SAMPLE_FIELDS,
	    "core_busy=%lu scaled=%lu from=%lu to=%lu mperf=%llu aperf=%llu tsc=%llu freq=%lu io_boost=%lu",
	    (unsigned long)REC->core_busy, (unsigned long)REC->scaled_busy, (unsigned long)REC->from,
	    (unsigned long)REC->to, (unsigned long long)REC->mperf, (unsigned long long)REC->aperf,
	    (unsigned long long)REC->tsc, (unsigned long)REC->freq, (unsigned long)REC->io_boost);
TRACE_EVENT_OF(pstate_sample, pstate_sample);

#define CPU_FREQUENCY_LIMITS_FIELDS(F)                                                                  \
	F(field, "u32", u32, min_freq, policy->min)                                                     \
	F(field, "u32", u32, max_freq, policy->max)                                                     \
	F(field, "u32", u32, cpu_id, policy->cpu)
TRACE_CLASS(cpu_frequency_limits, "power", (struct cpufreq_policy *policy), CPU_FREQUENCY_LIMITS_FIELDS,
	    "min=%lu max=%lu cpu_id=%lu", (unsigned long)REC->min_freq, (unsigned long)REC->max_freq,
	    (unsigned long)REC->cpu_id);
TRACE_EVENT_OF(cpu_frequency_limits, cpu_frequency_limits);

#define DEVICE_PM_CALLBACK_START_FIELDS(F)                                                              \
	F(string, device, device_name_of(dev))                                                          \
	F(string, driver, dev_driver_string(dev))                                                       \
	F(string, parent, dev->parent ? device_name_of(dev->parent) : "none")                           \
	F(string, pm_ops, pm_ops ? pm_ops : "none ")                                                    \
	F(field, "int", int, event, event)
TRACE_CLASS(device_pm_callback_start, "power", (struct device *dev, const char *pm_ops, int event),
	    DEVICE_PM_CALLBACK_START_FIELDS,
	    "%s %s, parent: %s, %s[%s]", __get_str(driver), __get_str(device), __get_str(parent),
	    __get_str(pm_ops), __print_symbolic(REC->event, { 0x0002, "suspend" }, { 0x0010, "resume" },
	    { 0x0001, "freeze" }, { 0x0008, "quiesce" }, { 0x0004, "hibernate" }, { 0x0020, "thaw" }, { 0x0040, "restore" },
	    { 0x0080, "recover" }));
TRACE_EVENT_OF(device_pm_callback_start, device_pm_callback_start);

#define DEVICE_PM_CALLBACK_END_FIELDS(F)                                                                \
	F(string, device, device_name_of(dev))                                                          \
	F(string, driver, dev_driver_string(dev))                                                       \
	F(field, "int", int, error, error)
TRACE_CLASS(device_pm_callback_end, "power", (struct device *dev, int error), DEVICE_PM_CALLBACK_END_FIELDS,
	    "%s %s, err=%d", __get_str(driver), __get_str(device), REC->error);
TRACE_EVENT_OF(device_pm_callback_end, device_pm_callback_end);

#define SUSPEND_RESUME_FIELDS(F)                                                                        \
	F(field, "const char *", const char *, action, action)                                          \
	F(field, "int", int, val, val)                                                                  \
	F(field, "bool", bool, start, start)
TRACE_CLASS(suspend_resume, "power", (const char *action, int val, bool start), SUSPEND_RESUME_FIELDS,
	    "%s[%u] %s", REC->action, (unsigned int)REC->val, (REC->start)?"begin":"end");
TRACE_EVENT_OF(suspend_resume, suspend_resume);

#define WAKEUP_SOURCE_FIELDS(F)                                                                         \
	F(string, name, name)                                                                           \
	F(field, "u64", u64, state, state)
TRACE_CLASS(wakeup_source, "power", (const char *name, unsigned int state), WAKEUP_SOURCE_FIELDS,
	    "%s state=0x%lx", __get_str(name), (unsigned long)REC->state);
TRACE_EVENT_OF(wakeup_source, wakeup_source_activate);
TRACE_EVENT_OF(wakeup_source, wakeup_source_deactivate);

#define CLOCK_FIELDS(F)                                                                                 \
	F(string, name, name)                                                                           \
	F(field, "u64", u64, state, state)                                                              \
	F(field, "u64", u64, cpu_id, cpu_id)
TRACE_CLASS(clock, "power", (const char *name, unsigned int state, unsigned int cpu_id), CLOCK_FIELDS,
	    "%s state=%lu cpu_id=%lu", __get_str(name), (unsigned long)REC->state, (unsigned long)REC->cpu_id);
TRACE_EVENT_OF(clock, clock_enable);
TRACE_EVENT_OF(clock, clock_disable);
TRACE_EVENT_OF(clock, clock_set_rate);
TRACE_EVENT_OF(clock, power_domain_target);

#define CPU_LATENCY_QOS_REQUEST_FIELDS(F)                                                               \
	F(field, "s32", s32, value, value)
TRACE_CLASS(cpu_latency_qos_request, "power", (s32 value), CPU_LATENCY_QOS_REQUEST_FIELDS,
	    "CPU_DMA_LATENCY value=%d", REC->value);
TRACE_EVENT_OF(cpu_latency_qos_request, pm_qos_add_request);
TRACE_EVENT_OF(cpu_latency_qos_request, pm_qos_update_request);
TRACE_EVENT_OF(cpu_latency_qos_request, pm_qos_remove_request);

#define PM_QOS_UPDATE_FIELDS(F)                                                                                         \
	F(field, "enum pm_qos_req_action", enum pm_qos_req_action, action, static_cast<enum pm_qos_req_action>(action)) \
	F(field, "int", int, prev_value, prev_value)                                                                    \
	F(field, "int", int, curr_value, curr_value)
TRACE_CLASS(pm_qos_update, "power", (int action, int prev_value, int curr_value), PM_QOS_UPDATE_FIELDS,
	    "action=%s prev_value=%d curr_value=%d", __print_symbolic(REC->action, { PM_QOS_ADD_REQ, "ADD_REQ" },
	    { PM_QOS_UPDATE_REQ, "UPDATE_REQ" }, { PM_QOS_REMOVE_REQ, "REMOVE_REQ" }), REC->prev_value,
	    REC->curr_value);
TRACE_EVENT_OF(pm_qos_update, pm_qos_update_target);

TRACE_CLASS(pm_qos_update_flags, "power", (int action, int prev_value, int curr_value), PM_QOS_UPDATE_FIELDS,
	    "action=%s prev_value=0x%x curr_value=0x%x", __print_symbolic(REC->action, { PM_QOS_ADD_REQ, "ADD_REQ" },
	    { PM_QOS_UPDATE_REQ, "UPDATE_REQ" }, { PM_QOS_REMOVE_REQ, "REMOVE_REQ" }), REC->prev_value,
	    REC->curr_value);
TRACE_EVENT_OF(pm_qos_update_flags, pm_qos_update_flags);

#define DEV_PM_QOS_REQUEST_FIELDS(F)                                                                    \
	F(string, name, name)                                                                           \
	F(field, "enum dev_pm_qos_req_type", dev_pm_qos_req_type, type, static_cast<dev_pm_qos_req_type>(type)) \
	F(field, "s32", s32, new_value, new_value)
TRACE_CLASS(dev_pm_qos_request, "power", (const char *name, int type, s32 new_value),
	    DEV_PM_QOS_REQUEST_FIELDS,
	    "device=%s type=%s new_value=%d", __get_str(name), __print_symbolic(REC->type,
	    { DEV_PM_QOS_RESUME_LATENCY, "DEV_PM_QOS_RESUME_LATENCY" }, { DEV_PM_QOS_FLAGS, "DEV_PM_QOS_FLAGS" }),
	    REC->new_value);
TRACE_EVENT_OF(dev_pm_qos_request, dev_pm_qos_add_request);
TRACE_EVENT_OF(dev_pm_qos_request, dev_pm_qos_update_request);
TRACE_EVENT_OF(dev_pm_qos_request, dev_pm_qos_remove_request);
// clang-format on

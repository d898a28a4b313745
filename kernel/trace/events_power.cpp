// The "power" events: idle states and frequencies of the processor (fired
// by the idle loop, the CPU-idle framework and the CPU-frequency core),
// process freezing and thawing as suspend phases, quality-of-service
// requests and target updates (fired by PM QoS), and the device-callback,
// wake-up source, clock, power-domain and device QoS events that nothing in
// this system fires but tools expect to find described.
#include <ovrin/bug.h>
#include <ovrin/cpufreq.h>
#include <ovrin/device.h>
#include <ovrin/pm_qos.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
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

// A string argument copied into the record's tail.
struct tail_str {
	const char *s;
	unsigned int len;
	explicit tail_str(const char *str) : s(trace_str_or_null(str)), len(unsigned(strlen(s)) + 1) {}
	template <class R> unsigned int store(R *e, u32 &loc, unsigned int off) const
	{
		loc = trace_data_loc(unsigned(offsetof(R, __data)) + off, len);
		memcpy(e->__data + off, s, len);
		return off + len;
	}
};

// cpu_idle, cpu_frequency
struct trace_event_raw_cpu {
	struct trace_entry ent;
	u32 state;
	u32 cpu_id;
	char __data[];
};

void trace_event_raw_event_cpu(void *data, unsigned int state, unsigned int cpu_id)
{
	using R = trace_event_raw_cpu;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->state = state;
		e->cpu_id = cpu_id;
	});
}

enum print_line_t trace_raw_output_cpu(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_cpu *>(iter->ent);
	return trace_event_output(iter, event, "state=%lu cpu_id=%lu\n", (unsigned long)f->state,
				  (unsigned long)f->cpu_id);
}

constexpr struct trace_event_fields trace_event_fields_cpu[] = {
	TRACE_FIELD(trace_event_raw_cpu, "u32", state),
	TRACE_FIELD(trace_event_raw_cpu, "u32", cpu_id),
	{},
};

constexpr char print_fmt_cpu[] = "\"state=%lu cpu_id=%lu\", (unsigned long)REC->state, (unsigned long)REC->cpu_id";

// powernv_throttle
struct trace_event_raw_powernv_throttle {
	struct trace_entry ent;
	int chip_id;
	u32 __data_loc_reason;
	int pmax;
	char __data[];
};

void trace_event_raw_event_powernv_throttle(void *data, int chip_id, const char *reason, int pmax)
{
	using R = trace_event_raw_powernv_throttle;
	tail_str r(reason);
	trace_event_write<R>(data, r.len, [&](R *e) {
		e->chip_id = chip_id;
		r.store(e, e->__data_loc_reason, 0);
		e->pmax = pmax;
	});
}

enum print_line_t trace_raw_output_powernv_throttle(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_powernv_throttle *>(iter->ent);
	return trace_event_output(iter, event, "Chip %d Pmax %d %s\n", f->chip_id, f->pmax,
				  trace_get_str(f, f->__data_loc_reason));
}

constexpr struct trace_event_fields trace_event_fields_powernv_throttle[] = {
	TRACE_FIELD(trace_event_raw_powernv_throttle, "int", chip_id),
	TRACE_FIELD_DYN_STRING(reason),
	TRACE_FIELD(trace_event_raw_powernv_throttle, "int", pmax),
	{},
};

constexpr char print_fmt_powernv_throttle[] = "\"Chip %d Pmax %d %s\", REC->chip_id, REC->pmax, __get_str(reason)";

// pstate_sample
struct trace_event_raw_pstate_sample {
	struct trace_entry ent;
	u32 core_busy, scaled_busy, from, to;
	u64 mperf, aperf, tsc;
	u32 freq, io_boost;
	char __data[];
};

void trace_event_raw_event_pstate_sample(void *data, u32 core_busy, u32 scaled_busy, u32 from, u32 to, u64 mperf,
					 u64 aperf, u64 tsc, u32 freq, u32 io_boost)
{
	using R = trace_event_raw_pstate_sample;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->core_busy = core_busy;
		e->scaled_busy = scaled_busy;
		e->from = from;
		e->to = to;
		e->mperf = mperf;
		e->aperf = aperf;
		e->tsc = tsc;
		e->freq = freq;
		e->io_boost = io_boost;
	});
}

enum print_line_t trace_raw_output_pstate_sample(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_pstate_sample *>(iter->ent);
	return trace_event_output(
		iter, event,
		"core_busy=%lu scaled=%lu from=%lu to=%lu mperf=%llu aperf=%llu tsc=%llu freq=%lu io_boost=%lu\n",
		(unsigned long)f->core_busy, (unsigned long)f->scaled_busy, (unsigned long)f->from,
		(unsigned long)f->to, f->mperf, f->aperf, f->tsc, (unsigned long)f->freq, (unsigned long)f->io_boost);
}

constexpr struct trace_event_fields trace_event_fields_pstate_sample[] = {
	TRACE_FIELD(trace_event_raw_pstate_sample, "u32", core_busy),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u32", scaled_busy),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u32", from),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u32", to),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u64", mperf),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u64", aperf),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u64", tsc),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u32", freq),
	TRACE_FIELD(trace_event_raw_pstate_sample, "u32", io_boost),
	{},
};

constexpr char print_fmt_pstate_sample[] =
	"\"core_busy=%lu scaled=%lu from=%lu to=%lu mperf=%llu aperf=%llu tsc=%llu freq=%lu io_boost=%lu\", "
	"(unsigned long)REC->core_busy, (unsigned long)REC->scaled_busy, (unsigned long)REC->from, (unsigned "
	"long)REC->to, (unsigned long long)REC->mperf, (unsigned long long)REC->aperf, (unsigned long long)REC->tsc, "
	"(unsigned long)REC->freq, (unsigned long)REC->io_boost";

// cpu_frequency_limits
struct trace_event_raw_cpu_frequency_limits {
	struct trace_entry ent;
	u32 min_freq;
	u32 max_freq;
	u32 cpu_id;
	char __data[];
};

void trace_event_raw_event_cpu_frequency_limits(void *data, struct cpufreq_policy *policy)
{
	using R = trace_event_raw_cpu_frequency_limits;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->min_freq = policy->min;
		e->max_freq = policy->max;
		e->cpu_id = policy->cpu;
	});
}

enum print_line_t trace_raw_output_cpu_frequency_limits(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_cpu_frequency_limits *>(iter->ent);
	return trace_event_output(iter, event, "min=%lu max=%lu cpu_id=%lu\n", (unsigned long)f->min_freq,
				  (unsigned long)f->max_freq, (unsigned long)f->cpu_id);
}

constexpr struct trace_event_fields trace_event_fields_cpu_frequency_limits[] = {
	TRACE_FIELD(trace_event_raw_cpu_frequency_limits, "u32", min_freq),
	TRACE_FIELD(trace_event_raw_cpu_frequency_limits, "u32", max_freq),
	TRACE_FIELD(trace_event_raw_cpu_frequency_limits, "u32", cpu_id),
	{},
};

constexpr char print_fmt_cpu_frequency_limits[] =
	"\"min=%lu max=%lu cpu_id=%lu\", (unsigned long)REC->min_freq, (unsigned long)REC->max_freq, (unsigned "
	"long)REC->cpu_id";

const char *device_name_of(struct device *dev)
{
	return trace_str_or_null(dev_name(dev));
}

// device_pm_callback_start
struct trace_event_raw_device_pm_callback_start {
	struct trace_entry ent;
	u32 __data_loc_device;
	u32 __data_loc_driver;
	u32 __data_loc_parent;
	u32 __data_loc_pm_ops;
	int event;
	char __data[];
};

void trace_event_raw_event_device_pm_callback_start(void *data, struct device *dev, const char *pm_ops, int event)
{
	using R = trace_event_raw_device_pm_callback_start;
	tail_str d(device_name_of(dev)), drv(dev_driver_string(dev)),
		parent(dev->parent ? device_name_of(dev->parent) : "none"), ops(pm_ops ? pm_ops : "none ");
	trace_event_write<R>(data, d.len + drv.len + parent.len + ops.len, [&](R *e) {
		unsigned int off = d.store(e, e->__data_loc_device, 0);
		off = drv.store(e, e->__data_loc_driver, off);
		off = parent.store(e, e->__data_loc_parent, off);
		ops.store(e, e->__data_loc_pm_ops, off);
		e->event = event;
	});
}

enum print_line_t trace_raw_output_device_pm_callback_start(struct trace_iterator *iter, int,
							    struct trace_event *event)
{
	static constexpr struct trace_print_flags events[] = {
		{0x2, "suspend"}, {0x10, "resume"}, {0x1, "freeze"},	{0x8, "quiesce"}, {0x4, "hibernate"},
		{0x20, "thaw"},	  {0x40, "restore"}, {0x80, "recover"}, {0, nullptr},
	};
	auto *f = reinterpret_cast<trace_event_raw_device_pm_callback_start *>(iter->ent);
	return trace_event_output(iter, event, "%s %s, parent: %s, %s[%s]\n", trace_get_str(f, f->__data_loc_driver),
				  trace_get_str(f, f->__data_loc_device), trace_get_str(f, f->__data_loc_parent),
				  trace_get_str(f, f->__data_loc_pm_ops),
				  trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->event), events));
}

constexpr struct trace_event_fields trace_event_fields_device_pm_callback_start[] = {
	TRACE_FIELD_DYN_STRING(device), TRACE_FIELD_DYN_STRING(driver), TRACE_FIELD_DYN_STRING(parent),
	TRACE_FIELD_DYN_STRING(pm_ops), TRACE_FIELD(trace_event_raw_device_pm_callback_start, "int", event),
	{},
};

constexpr char print_fmt_device_pm_callback_start[] =
	"\"%s %s, parent: %s, %s[%s]\", __get_str(driver), __get_str(device), __get_str(parent), __get_str(pm_ops), "
	"__print_symbolic(REC->event, { 0x0002, \"suspend\" }, { 0x0010, \"resume\" }, { 0x0001, \"freeze\" }, { "
	"0x0008, \"quiesce\" }, { 0x0004, \"hibernate\" }, { 0x0020, \"thaw\" }, { 0x0040, \"restore\" }, { 0x0080, "
	"\"recover\" })";

// device_pm_callback_end
struct trace_event_raw_device_pm_callback_end {
	struct trace_entry ent;
	u32 __data_loc_device;
	u32 __data_loc_driver;
	int error;
	char __data[];
};

void trace_event_raw_event_device_pm_callback_end(void *data, struct device *dev, int error)
{
	using R = trace_event_raw_device_pm_callback_end;
	tail_str d(device_name_of(dev)), drv(dev_driver_string(dev));
	trace_event_write<R>(data, d.len + drv.len, [&](R *e) {
		drv.store(e, e->__data_loc_driver, d.store(e, e->__data_loc_device, 0));
		e->error = error;
	});
}

enum print_line_t trace_raw_output_device_pm_callback_end(struct trace_iterator *iter, int,
							  struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_device_pm_callback_end *>(iter->ent);
	return trace_event_output(iter, event, "%s %s, err=%d\n", trace_get_str(f, f->__data_loc_driver),
				  trace_get_str(f, f->__data_loc_device), f->error);
}

constexpr struct trace_event_fields trace_event_fields_device_pm_callback_end[] = {
	TRACE_FIELD_DYN_STRING(device),
	TRACE_FIELD_DYN_STRING(driver),
	TRACE_FIELD(trace_event_raw_device_pm_callback_end, "int", error),
	{},
};

constexpr char print_fmt_device_pm_callback_end[] =
	"\"%s %s, err=%d\", __get_str(driver), __get_str(device), REC->error";

// suspend_resume: the action is kept as the pointer itself.
struct trace_event_raw_suspend_resume {
	struct trace_entry ent;
	const char *action;
	int val;
	bool start;
	char __data[];
};

void trace_event_raw_event_suspend_resume(void *data, const char *action, int val, bool start)
{
	using R = trace_event_raw_suspend_resume;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->action = action;
		e->val = val;
		e->start = start;
	});
}

enum print_line_t trace_raw_output_suspend_resume(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_suspend_resume *>(iter->ent);
	return trace_event_output(iter, event, "%s[%u] %s\n", f->action, (unsigned int)f->val,
				  f->start ? "begin" : "end");
}

constexpr struct trace_event_fields trace_event_fields_suspend_resume[] = {
	TRACE_FIELD(trace_event_raw_suspend_resume, "const char *", action),
	TRACE_FIELD(trace_event_raw_suspend_resume, "int", val),
	TRACE_FIELD(trace_event_raw_suspend_resume, "bool", start),
	{},
};

constexpr char print_fmt_suspend_resume[] =
	"\"%s[%u] %s\", REC->action, (unsigned int)REC->val, (REC->start)?\"begin\":\"end\"";

// wakeup_source_activate, wakeup_source_deactivate
struct trace_event_raw_wakeup_source {
	struct trace_entry ent;
	u32 __data_loc_name;
	u64 state;
	char __data[];
};

void trace_event_raw_event_wakeup_source(void *data, const char *name, unsigned int state)
{
	using R = trace_event_raw_wakeup_source;
	tail_str n(name);
	trace_event_write<R>(data, n.len, [&](R *e) {
		n.store(e, e->__data_loc_name, 0);
		e->state = state;
	});
}

enum print_line_t trace_raw_output_wakeup_source(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_wakeup_source *>(iter->ent);
	return trace_event_output(iter, event, "%s state=0x%lx\n", trace_get_str(f, f->__data_loc_name),
				  (unsigned long)f->state);
}

constexpr struct trace_event_fields trace_event_fields_wakeup_source[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_wakeup_source, "u64", state),
	{},
};

constexpr char print_fmt_wakeup_source[] = "\"%s state=0x%lx\", __get_str(name), (unsigned long)REC->state";

// clock_enable, clock_disable, clock_set_rate; power_domain_target
struct trace_event_raw_clock {
	struct trace_entry ent;
	u32 __data_loc_name;
	u64 state;
	u64 cpu_id;
	char __data[];
};

void trace_event_raw_event_clock(void *data, const char *name, unsigned int state, unsigned int cpu_id)
{
	using R = trace_event_raw_clock;
	tail_str n(name);
	trace_event_write<R>(data, n.len, [&](R *e) {
		n.store(e, e->__data_loc_name, 0);
		e->state = state;
		e->cpu_id = cpu_id;
	});
}

enum print_line_t trace_raw_output_clock(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_clock *>(iter->ent);
	return trace_event_output(iter, event, "%s state=%lu cpu_id=%lu\n", trace_get_str(f, f->__data_loc_name),
				  (unsigned long)f->state, (unsigned long)f->cpu_id);
}

constexpr struct trace_event_fields trace_event_fields_clock[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_clock, "u64", state),
	TRACE_FIELD(trace_event_raw_clock, "u64", cpu_id),
	{},
};

constexpr char print_fmt_clock[] =
	"\"%s state=%lu cpu_id=%lu\", __get_str(name), (unsigned long)REC->state, (unsigned long)REC->cpu_id";

constexpr auto &trace_event_raw_event_power_domain = trace_event_raw_event_clock;
constexpr auto &trace_raw_output_power_domain = trace_raw_output_clock;
constexpr auto &trace_event_fields_power_domain = trace_event_fields_clock;
constexpr auto &print_fmt_power_domain = print_fmt_clock;

// pm_qos_add_request, pm_qos_update_request, pm_qos_remove_request
struct trace_event_raw_cpu_latency_qos_request {
	struct trace_entry ent;
	s32 value;
	char __data[];
};

void trace_event_raw_event_cpu_latency_qos_request(void *data, s32 value)
{
	using R = trace_event_raw_cpu_latency_qos_request;
	trace_event_write<R>(data, 0, [&](R *e) { e->value = value; });
}

enum print_line_t trace_raw_output_cpu_latency_qos_request(struct trace_iterator *iter, int,
							   struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_cpu_latency_qos_request *>(iter->ent);
	return trace_event_output(iter, event, "CPU_DMA_LATENCY value=%d\n", f->value);
}

constexpr struct trace_event_fields trace_event_fields_cpu_latency_qos_request[] = {
	TRACE_FIELD(trace_event_raw_cpu_latency_qos_request, "s32", value),
	{},
};

constexpr char print_fmt_cpu_latency_qos_request[] = "\"CPU_DMA_LATENCY value=%d\", REC->value";

// pm_qos_update_target; pm_qos_update_flags prints its values in hex
// under a routine of its own.
struct trace_event_raw_pm_qos_update {
	struct trace_entry ent;
	enum pm_qos_req_action action;
	int prev_value;
	int curr_value;
	char __data[];
};

void trace_event_raw_event_pm_qos_update(void *data, int action, int prev_value, int curr_value)
{
	using R = trace_event_raw_pm_qos_update;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->action = static_cast<enum pm_qos_req_action>(action);
		e->prev_value = prev_value;
		e->curr_value = curr_value;
	});
}

constexpr struct trace_print_flags qos_actions[] = {
	{0, "ADD_REQ"},
	{1, "UPDATE_REQ"},
	{2, "REMOVE_REQ"},
	{0, nullptr},
};

enum print_line_t trace_raw_output_pm_qos_update(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_pm_qos_update *>(iter->ent);
	return trace_event_output(iter, event, "action=%s prev_value=%d curr_value=%d\n",
				  trace_print_symbols_seq(&iter->tmp_seq, f->action, qos_actions), f->prev_value,
				  f->curr_value);
}

constexpr struct trace_event_fields trace_event_fields_pm_qos_update[] = {
	TRACE_FIELD(trace_event_raw_pm_qos_update, "enum pm_qos_req_action", action),
	TRACE_FIELD(trace_event_raw_pm_qos_update, "int", prev_value),
	TRACE_FIELD(trace_event_raw_pm_qos_update, "int", curr_value),
	{},
};

#define QOS_ACTIONS                                                                                              \
	"__print_symbolic(REC->action, { PM_QOS_ADD_REQ, \"ADD_REQ\" }, { PM_QOS_UPDATE_REQ, \"UPDATE_REQ\" }, { " \
	"PM_QOS_REMOVE_REQ, \"REMOVE_REQ\" })"
constexpr char print_fmt_pm_qos_update[] =
	"\"action=%s prev_value=%d curr_value=%d\", " QOS_ACTIONS ", REC->prev_value, REC->curr_value";
constexpr char print_fmt_pm_qos_update_flags[] =
	"\"action=%s prev_value=0x%x curr_value=0x%x\", " QOS_ACTIONS ", REC->prev_value, REC->curr_value";

constexpr auto &trace_event_raw_event_pm_qos_update_flags = trace_event_raw_event_pm_qos_update;
constexpr auto &trace_event_fields_pm_qos_update_flags = trace_event_fields_pm_qos_update;

enum print_line_t trace_raw_output_pm_qos_update_flags(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<trace_event_raw_pm_qos_update *>(iter->ent);
	if (f->ent.type != event->type) {
		WARN_ON_ONCE(1);
		return TRACE_TYPE_UNHANDLED;
	}
	trace_seq_init(&iter->tmp_seq);
	trace_output_call(iter, "pm_qos_update_flags", "action=%s prev_value=0x%x curr_value=0x%x\n",
			  trace_print_symbols_seq(&iter->tmp_seq, f->action, qos_actions), f->prev_value,
			  f->curr_value);
	return trace_handle_return(&iter->seq);
}

// dev_pm_qos_add_request, dev_pm_qos_update_request, dev_pm_qos_remove_request
struct trace_event_raw_dev_pm_qos_request {
	struct trace_entry ent;
	u32 __data_loc_name;
	enum dev_pm_qos_req_type : int {
		DEV_PM_QOS_RESUME_LATENCY = 1,
		DEV_PM_QOS_FLAGS = 5,
	} type;
	s32 new_value;
	char __data[];
};

void trace_event_raw_event_dev_pm_qos_request(void *data, const char *name, int type, s32 new_value)
{
	using R = trace_event_raw_dev_pm_qos_request;
	tail_str n(name);
	trace_event_write<R>(data, n.len, [&](R *e) {
		n.store(e, e->__data_loc_name, 0);
		e->type = static_cast<R::dev_pm_qos_req_type>(type);
		e->new_value = new_value;
	});
}

enum print_line_t trace_raw_output_dev_pm_qos_request(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags types[] = {
		{1, "DEV_PM_QOS_RESUME_LATENCY"},
		{5, "DEV_PM_QOS_FLAGS"},
		{0, nullptr},
	};
	auto *f = reinterpret_cast<trace_event_raw_dev_pm_qos_request *>(iter->ent);
	return trace_event_output(iter, event, "device=%s type=%s new_value=%d\n", trace_get_str(f, f->__data_loc_name),
				  trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->type), types), f->new_value);
}

constexpr struct trace_event_fields trace_event_fields_dev_pm_qos_request[] = {
	TRACE_FIELD_DYN_STRING(name),
	TRACE_FIELD(trace_event_raw_dev_pm_qos_request, "enum dev_pm_qos_req_type", type),
	TRACE_FIELD(trace_event_raw_dev_pm_qos_request, "s32", new_value),
	{},
};

constexpr char print_fmt_dev_pm_qos_request[] =
	"\"device=%s type=%s new_value=%d\", __get_str(name), __print_symbolic(REC->type, { "
	"DEV_PM_QOS_RESUME_LATENCY, \"DEV_PM_QOS_RESUME_LATENCY\" }, { DEV_PM_QOS_FLAGS, \"DEV_PM_QOS_FLAGS\" }), "
	"REC->new_value";

} // namespace

DEFINE_EVENT_CLASS_DESC(cpu, "power", (unsigned int, unsigned int));
DEFINE_EVENT_CALL(cpu, cpu_idle);
DEFINE_EVENT_CALL(cpu, cpu_frequency);
DEFINE_EVENT_CLASS_DESC(powernv_throttle, "power", (int, const char *, int));
DEFINE_EVENT_CALL(powernv_throttle, powernv_throttle);
DEFINE_EVENT_CLASS_DESC(pstate_sample, "power", (u32, u32, u32, u32, u64, u64, u64, u32, u32));
DEFINE_EVENT_CALL(pstate_sample, pstate_sample);
DEFINE_EVENT_CLASS_DESC(cpu_frequency_limits, "power", (struct cpufreq_policy *));
DEFINE_EVENT_CALL(cpu_frequency_limits, cpu_frequency_limits);
DEFINE_EVENT_CLASS_DESC(device_pm_callback_start, "power", (struct device *, const char *, int));
DEFINE_EVENT_CALL(device_pm_callback_start, device_pm_callback_start);
DEFINE_EVENT_CLASS_DESC(device_pm_callback_end, "power", (struct device *, int));
DEFINE_EVENT_CALL(device_pm_callback_end, device_pm_callback_end);
DEFINE_EVENT_CLASS_DESC(suspend_resume, "power", (const char *, int, bool));
DEFINE_EVENT_CALL(suspend_resume, suspend_resume);
DEFINE_EVENT_CLASS_DESC(wakeup_source, "power", (const char *, unsigned int));
DEFINE_EVENT_CALL(wakeup_source, wakeup_source_activate);
DEFINE_EVENT_CALL(wakeup_source, wakeup_source_deactivate);
DEFINE_EVENT_CLASS_DESC(clock, "power", (const char *, unsigned int, unsigned int));
DEFINE_EVENT_CALL(clock, clock_enable);
DEFINE_EVENT_CALL(clock, clock_disable);
DEFINE_EVENT_CALL(clock, clock_set_rate);
DEFINE_EVENT_CLASS_DESC(power_domain, "power", (const char *, unsigned int, unsigned int));
DEFINE_EVENT_CALL(power_domain, power_domain_target);
DEFINE_EVENT_CLASS_DESC(cpu_latency_qos_request, "power", (s32));
DEFINE_EVENT_CALL(cpu_latency_qos_request, pm_qos_add_request);
DEFINE_EVENT_CALL(cpu_latency_qos_request, pm_qos_update_request);
DEFINE_EVENT_CALL(cpu_latency_qos_request, pm_qos_remove_request);
DEFINE_EVENT_CLASS_DESC(pm_qos_update, "power", (int, int, int));
DEFINE_EVENT_CALL(pm_qos_update, pm_qos_update_target);
DEFINE_EVENT_CLASS_DESC(pm_qos_update_flags, "power", (int, int, int));
DEFINE_EVENT_CALL(pm_qos_update_flags, pm_qos_update_flags);
DEFINE_EVENT_CLASS_DESC(dev_pm_qos_request, "power", (const char *, int, s32));
DEFINE_EVENT_CALL(dev_pm_qos_request, dev_pm_qos_add_request);
DEFINE_EVENT_CALL(dev_pm_qos_request, dev_pm_qos_update_request);
DEFINE_EVENT_CALL(dev_pm_qos_request, dev_pm_qos_remove_request);

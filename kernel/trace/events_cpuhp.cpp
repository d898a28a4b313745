// The CPU hot-plug events: a state's callback called for a CPU (single or
// multi-instance) and its result.
#include <ovrin/trace_cpuhp.h>
#include <ovrin/trace_event_glue.h>

DEFINE_TRACEPOINT(cpuhp_enter);
DEFINE_TRACEPOINT_ITER(cpuhp_enter, (unsigned int cpu, int target, int idx, void *fun), (cpu, target, idx, fun))
DEFINE_TRACEPOINT(cpuhp_multi_enter);
DEFINE_TRACEPOINT_ITER(cpuhp_multi_enter, (unsigned int cpu, int target, int idx, void *fun),
		       (cpu, target, idx, fun))
DEFINE_TRACEPOINT(cpuhp_exit);
DEFINE_TRACEPOINT_ITER(cpuhp_exit, (unsigned int cpu, int state, int idx, int ret), (cpu, state, idx, ret))

namespace {

struct trace_event_raw_cpuhp_enter {
	struct trace_entry ent;
	unsigned int cpu;
	int target;
	int idx;
	void *fun;
	char __data[];
};

void trace_event_raw_event_cpuhp_enter(void *data, unsigned int cpu, int target, int idx, void *fun)
{
	using R = trace_event_raw_cpuhp_enter;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->cpu = cpu;
		e->target = target;
		e->idx = idx;
		e->fun = fun;
	});
}

enum print_line_t trace_raw_output_cpuhp_enter(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_cpuhp_enter *>(iter->ent);
	return trace_event_output(iter, event, "cpu: %04u target: %3d step: %3d (%ps)\n", f->cpu, f->target, f->idx,
				  f->fun);
}

constexpr struct trace_event_fields trace_event_fields_cpuhp_enter[] = {
	TRACE_FIELD(trace_event_raw_cpuhp_enter, "unsigned int", cpu),
	TRACE_FIELD(trace_event_raw_cpuhp_enter, "int", target),
	TRACE_FIELD(trace_event_raw_cpuhp_enter, "int", idx),
	TRACE_FIELD(trace_event_raw_cpuhp_enter, "void *", fun),
	{},
};

constexpr char print_fmt_cpuhp_enter[] =
	"\"cpu: %04u target: %3d step: %3d (%ps)\", REC->cpu, REC->target, REC->idx, REC->fun";

struct trace_event_raw_cpuhp_exit {
	struct trace_entry ent;
	unsigned int cpu;
	int state;
	int idx;
	int ret;
	char __data[];
};

void trace_event_raw_event_cpuhp_exit(void *data, unsigned int cpu, int state, int idx, int ret)
{
	using R = trace_event_raw_cpuhp_exit;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->cpu = cpu;
		e->state = state;
		e->idx = idx;
		e->ret = ret;
	});
}

enum print_line_t trace_raw_output_cpuhp_exit(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_cpuhp_exit *>(iter->ent);
	return trace_event_output(iter, event, " cpu: %04u  state: %3d step: %3d ret: %d\n", f->cpu, f->state, f->idx,
				  f->ret);
}

constexpr struct trace_event_fields trace_event_fields_cpuhp_exit[] = {
	TRACE_FIELD(trace_event_raw_cpuhp_exit, "unsigned int", cpu),
	TRACE_FIELD(trace_event_raw_cpuhp_exit, "int", state),
	TRACE_FIELD(trace_event_raw_cpuhp_exit, "int", idx),
	TRACE_FIELD(trace_event_raw_cpuhp_exit, "int", ret),
	{},
};

constexpr char print_fmt_cpuhp_exit[] =
	"\" cpu: %04u  state: %3d step: %3d ret: %d\", REC->cpu, REC->state, REC->idx, REC->ret";

} // namespace

DEFINE_EVENT_CLASS_DESC(cpuhp_enter, "cpuhp", (unsigned int, int, int, void *));
DEFINE_EVENT_CALL(cpuhp_enter, cpuhp_enter);
DEFINE_EVENT_CALL(cpuhp_enter, cpuhp_multi_enter);
DEFINE_EVENT_CLASS_DESC(cpuhp_exit, "cpuhp", (unsigned int, int, int, int));
DEFINE_EVENT_CALL(cpuhp_exit, cpuhp_exit);

// The CPU hot-plug events: a state's callback called for a CPU (single or
// multi-instance) and its result.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_cpuhp.h>
#include <ovrin/trace_event_define.h>

DEFINE_TRACEPOINT(cpuhp_enter);
DEFINE_TRACEPOINT_ITER(cpuhp_enter, (unsigned int cpu, int target, int idx, void *fun), (cpu, target, idx, fun))
DEFINE_TRACEPOINT(cpuhp_multi_enter);
DEFINE_TRACEPOINT_ITER(cpuhp_multi_enter, (unsigned int cpu, int target, int idx, void *fun),
		       (cpu, target, idx, fun))
DEFINE_TRACEPOINT(cpuhp_exit);
DEFINE_TRACEPOINT_ITER(cpuhp_exit, (unsigned int cpu, int state, int idx, int ret), (cpu, state, idx, ret))

#define CPUHP_ENTER_FIELDS(F)                                                                           \
	F(field, "unsigned int", unsigned int, cpu, cpu)                                                 \
	F(field, "int", int, target, target)                                                             \
	F(field, "int", int, idx, idx)                                                                   \
	F(field, "void *", void *, fun, fun)
TRACE_CLASS(cpuhp_enter, "cpuhp", (unsigned int cpu, int target, int idx, void *fun), CPUHP_ENTER_FIELDS,
	    "cpu: %04u target: %3d step: %3d (%ps)", REC->cpu, REC->target, REC->idx, REC->fun);
TRACE_EVENT_OF(cpuhp_enter, cpuhp_enter);
TRACE_EVENT_OF(cpuhp_enter, cpuhp_multi_enter);

#define CPUHP_EXIT_FIELDS(F)                                                                            \
	F(field, "unsigned int", unsigned int, cpu, cpu)                                                 \
	F(field, "int", int, state, state)                                                               \
	F(field, "int", int, idx, idx)                                                                   \
	F(field, "int", int, ret, ret)
TRACE_CLASS(cpuhp_exit, "cpuhp", (unsigned int cpu, int state, int idx, int ret), CPUHP_EXIT_FIELDS,
	    " cpu: %04u  state: %3d step: %3d ret: %d", REC->cpu, REC->state, REC->idx, REC->ret);
TRACE_EVENT_OF(cpuhp_exit, cpuhp_exit);
// clang-format on

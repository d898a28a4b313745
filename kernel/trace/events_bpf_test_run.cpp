// The test-run event: what handing a program's output back returned.
#include <ovrin/trace_bpf_test_run.h>
#include <ovrin/trace_event_glue.h>

DEFINE_TRACEPOINT(bpf_test_finish);
DEFINE_TRACEPOINT_ITER(bpf_test_finish, (int *err), (err))

namespace {

struct trace_event_raw_bpf_test_finish {
	struct trace_entry ent;
	int err;
	char __data[];
};

void trace_event_raw_event_bpf_test_finish(void *data, int *err)
{
	using R = trace_event_raw_bpf_test_finish;
	trace_event_write<R>(data, 0, [&](R *e) { e->err = *err; });
}

enum print_line_t trace_raw_output_bpf_test_finish(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_bpf_test_finish *>(iter->ent);
	return trace_event_output(iter, event, "bpf_test_finish with err=%d\n", f->err);
}

constexpr struct trace_event_fields trace_event_fields_bpf_test_finish[] = {
	TRACE_FIELD(trace_event_raw_bpf_test_finish, "int", err),
	{},
};

constexpr char print_fmt_bpf_test_finish[] = "\"bpf_test_finish with err=%d\", REC->err";

} // namespace

DEFINE_EVENT_CLASS_DESC(bpf_test_finish, "bpf_test_run", (int *));
DEFINE_EVENT_CALL(bpf_test_finish, bpf_test_finish);

// Stand-in for trace events as perf events see them: no trace event can
// be bound to a perf event yet, so the tracepoint source takes none.
#include <ovrin/errno.h>
#include <ovrin/perf_event.h>

extern "C" {
int perf_trace_init(struct perf_event *) { return -ENOENT; }
void perf_trace_destroy(struct perf_event *) {}
int perf_trace_add(struct perf_event *, int) { return -EINVAL; }
void perf_trace_del(struct perf_event *, int) {}
}

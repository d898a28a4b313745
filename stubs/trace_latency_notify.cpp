// Stand-in for the announcement of a new maximum latency until the
// "tracing_max_latency" file and its work queue exist: nobody is told.
#include <ovrin/trace.h>

extern "C" void latency_fsnotify(struct trace_array *)
{
}

// The renderer frame the events of every subsystem print through.
#include <ovrin/stdarg.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_seq.h>

enum print_line_t trace_event_output(struct trace_iterator *iter, struct trace_event *event, const char *fmt, ...)
{
	enum print_line_t ret = trace_raw_output_prep(iter, event);
	if (ret != TRACE_TYPE_HANDLED)
		return ret;
	auto *call = container_of(event, struct trace_event_call, event);
	trace_seq_printf(&iter->seq, "%s: ", trace_event_name(call));
	va_list ap;
	va_start(ap, fmt);
	trace_seq_vprintf(&iter->seq, trace_event_format(iter, fmt), ap);
	va_end(ap);
	return trace_handle_return(&iter->seq);
}

// The writer and renderer frames the events of every subsystem share.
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

namespace {

// The record of an event with triggers to run, held silent or with a pid
// filter: the checks first.
noinline void *reserve_checked(struct trace_event_buffer *fbuffer, struct trace_event_file *file, unsigned int size)
{
	if (trace_trigger_soft_disabled(file))
		return nullptr;
	return trace_event_buffer_reserve(fbuffer, file, size);
}

} // namespace

void *trace_event_record_reserve(struct trace_event_buffer *fbuffer, void *data, unsigned int size)
{
	if (trace_event_data_is_perf(data)) [[unlikely]]
		return perf_trace_event_reserve(fbuffer, data, size);
	auto *file = static_cast<struct trace_event_file *>(data);
	// The flags trace_trigger_soft_disabled() reads, tested at once.
	const unsigned long eflags = READ_ONCE(file->flags);
	constexpr unsigned long checked =
		EVENT_FILE_FL_TRIGGER_MODE | EVENT_FILE_FL_SOFT_DISABLED | EVENT_FILE_FL_PID_FILTER;
	if ((eflags & checked) && !(eflags & EVENT_FILE_FL_TRIGGER_COND)) [[unlikely]]
		return reserve_checked(fbuffer, file, size);
	return trace_event_buffer_reserve(fbuffer, file, size);
}

void trace_event_record_commit(struct trace_event_buffer *fbuffer, void *data)
{
	if (trace_event_data_is_perf(data)) [[unlikely]]
		perf_trace_event_submit(fbuffer);
	else
		trace_event_buffer_commit(fbuffer);
}

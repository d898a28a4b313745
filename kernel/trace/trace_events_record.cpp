// What the "record-cmd" and "record-tgid" options do to enabled events:
// each enabled event file holds one request for command names (thread-group
// ids) from the scheduler's switches while the option is set, noted in its
// RECORDED_CMD (RECORDED_TGID) bit, so that it gives back exactly what it
// took when it is disabled or the option is cleared.
#include <ovrin/bitops.h>
#include <ovrin/lock_held.h>
#include <ovrin/mutex.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>

namespace {

// Under event_mutex (the option's writer takes it before trace_types_lock).
void enable_record(bool enable, unsigned int bit, void (*start)(void), void (*stop)(void))
{
	lock_held(&event_mutex);
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		struct trace_event_file *file;
		list_for_each_entry(file, &tr->events, list) {
			if (!(file->flags & EVENT_FILE_FL_ENABLED))
				continue;
			// A file holds at most one request, whichever array's
			// option asked for it.
			const bool held = file->flags & (1ul << bit);
			if (enable && !held) {
				start();
				set_bit(bit, &file->flags);
			} else if (!enable && held) {
				stop();
				clear_bit(bit, &file->flags);
			}
		}
	}
}

} // namespace

extern "C" {

void trace_event_enable_cmd_record(bool enable)
{
	static_assert(EVENT_FILE_FL_RECORDED_CMD == 1u << 1);
	enable_record(enable, 1, tracing_start_cmdline_record, tracing_stop_cmdline_record);
}

void trace_event_enable_tgid_record(bool enable)
{
	static_assert(EVENT_FILE_FL_RECORDED_TGID == 1u << 2);
	enable_record(enable, 2, tracing_start_tgid_record, tracing_stop_tgid_record);
}

} // extern "C"

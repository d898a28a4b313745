// The device frequency scaling event: after a monitor run, the device's
// name, its frequency, the busy and total time last measured and the
// polling interval; the line shows the load they make.
#include <ovrin/devfreq.h>
#include <ovrin/string.h>
#include <ovrin/trace_devfreq.h>
#include <ovrin/trace_event_glue.h>

DEFINE_TRACEPOINT(devfreq_monitor);
DEFINE_TRACEPOINT_ITER(devfreq_monitor, (struct devfreq * devfreq), (devfreq))

namespace {

// devfreq_monitor
struct trace_event_raw_devfreq_monitor {
	struct trace_entry ent;
	unsigned long freq;
	unsigned long busy_time;
	unsigned long total_time;
	unsigned int polling_ms;
	u32 __data_loc_dev_name;
	char __data[];
};

void trace_event_raw_event_devfreq_monitor(void *data, struct devfreq *devfreq)
{
	using R = trace_event_raw_devfreq_monitor;
	const char *name = trace_str_or_null(dev_name(&devfreq->dev));
	unsigned int len = unsigned(strlen(name)) + 1;
	trace_event_write<R>(data, len, [&](R *e) {
		e->freq = devfreq->previous_freq;
		e->busy_time = devfreq->last_status.busy_time;
		e->total_time = devfreq->last_status.total_time;
		e->polling_ms = devfreq->profile->polling_ms;
		e->__data_loc_dev_name = trace_data_loc(offsetof(R, __data), len);
		memcpy(e->__data, name, len);
	});
}

enum print_line_t trace_raw_output_devfreq_monitor(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devfreq_monitor *>(iter->ent);
	unsigned long load = f->total_time ? 100 * f->busy_time / f->total_time : 0;
	return trace_event_output(iter, event, "dev_name=%s freq=%lu polling_ms=%u load=%lu\n",
				  trace_get_str(f, f->__data_loc_dev_name), f->freq, f->polling_ms, load);
}

constexpr struct trace_event_fields trace_event_fields_devfreq_monitor[] = {
	TRACE_FIELD(trace_event_raw_devfreq_monitor, "unsigned long", freq),
	TRACE_FIELD(trace_event_raw_devfreq_monitor, "unsigned long", busy_time),
	TRACE_FIELD(trace_event_raw_devfreq_monitor, "unsigned long", total_time),
	TRACE_FIELD(trace_event_raw_devfreq_monitor, "unsigned int", polling_ms),
	TRACE_FIELD_DYN_STRING(dev_name),
	{},
};

constexpr char print_fmt_devfreq_monitor[] =
	"\"dev_name=%s freq=%lu polling_ms=%u load=%lu\", __get_str(dev_name), REC->freq, REC->polling_ms, "
	"REC->total_time == 0 ? 0 : (100 * REC->busy_time) / REC->total_time";

} // namespace

DEFINE_EVENT_CLASS_DESC(devfreq_monitor, "devfreq", (struct devfreq *));
DEFINE_EVENT_CALL(devfreq_monitor, devfreq_monitor);

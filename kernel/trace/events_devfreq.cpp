// The device frequency scaling event: after a monitor run, the device's
// name, its frequency, the busy and total time last measured and the
// polling interval; the line shows the load they make.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/devfreq.h>
#include <ovrin/trace_devfreq.h>
#include <ovrin/trace_event_define.h>

DEFINE_TRACEPOINT(devfreq_monitor);
DEFINE_TRACEPOINT_ITER(devfreq_monitor, (struct devfreq * devfreq), (devfreq))

#define DEVFREQ_MONITOR_FIELDS(F)                                                                       \
	F(field, "unsigned long", unsigned long, freq, devfreq->previous_freq)                           \
	F(field, "unsigned long", unsigned long, busy_time, devfreq->last_status.busy_time)              \
	F(field, "unsigned long", unsigned long, total_time, devfreq->last_status.total_time)            \
	F(field, "unsigned int", unsigned int, polling_ms, devfreq->profile->polling_ms)                 \
	F(string, dev_name, dev_name(&devfreq->dev))
TRACE_CLASS(devfreq_monitor, "devfreq", (struct devfreq * devfreq), DEVFREQ_MONITOR_FIELDS,
	    "dev_name=%s freq=%lu polling_ms=%u load=%lu", __get_str(dev_name), REC->freq, REC->polling_ms,
	    REC->total_time == 0 ? 0 : (100 * REC->busy_time) / REC->total_time);
TRACE_EVENT_OF(devfreq_monitor, devfreq_monitor);
// clang-format on

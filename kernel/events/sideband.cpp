// Side-band records: what an event's buffer learns besides its samples.
#include <ovrin/perf_event.h>

extern "C" {

void perf_log_throttle(struct perf_event *event, int enable)
{
	struct {
		struct perf_event_header header;
		u64 time;
		u64 id;
		u64 stream_id;
	} throttle_event = {
		.header = {.type = u32(enable ? PERF_RECORD_UNTHROTTLE : PERF_RECORD_THROTTLE),
			   .misc = 0,
			   .size = sizeof(throttle_event)},
		.time = event->clock(),
		.id = primary_event_id(event),
		.stream_id = event->id,
	};
	struct perf_sample_data sample;
	perf_event_header__init_id(&throttle_event.header, &sample, event);
	struct perf_output_handle handle;
	if (perf_output_begin(&handle, &sample, event, throttle_event.header.size))
		return;
	perf_output_copy(&handle, &throttle_event, sizeof throttle_event);
	perf_event__output_id_sample(event, &handle, &sample);
	perf_output_end(&handle);
}
}

// The DMA fence events: one class for every step of a fence's life, its
// record the driver and timeline names and the low halves of its context
// and sequence number.
#include <ovrin/dma-fence.h>
#include <ovrin/string.h>
#include <ovrin/trace_dma_fence.h>
#include <ovrin/trace_event_glue.h>

#define DMA_FENCE_TRACEPOINT(ev)  \
	DEFINE_TRACEPOINT(ev); \
	DEFINE_TRACEPOINT_ITER(ev, (struct dma_fence * fence), (fence))

DMA_FENCE_TRACEPOINT(dma_fence_emit)
DMA_FENCE_TRACEPOINT(dma_fence_init)
DMA_FENCE_TRACEPOINT(dma_fence_destroy)
DMA_FENCE_TRACEPOINT(dma_fence_enable_signal)
DMA_FENCE_TRACEPOINT(dma_fence_signaled)
DMA_FENCE_TRACEPOINT(dma_fence_wait_start)
DMA_FENCE_TRACEPOINT(dma_fence_wait_end)

namespace {

struct trace_event_raw_dma_fence {
	struct trace_entry ent;
	u32 __data_loc_driver;
	u32 __data_loc_timeline;
	unsigned int context;
	unsigned int seqno;
	char __data[];
};

void trace_event_raw_event_dma_fence(void *data, struct dma_fence *fence)
{
	using R = trace_event_raw_dma_fence;
	const char *driver = trace_str_or_null(fence->ops->get_driver_name(fence));
	const char *timeline = trace_str_or_null(fence->ops->get_timeline_name(fence));
	unsigned int dl = unsigned(strlen(driver)) + 1, tl = unsigned(strlen(timeline)) + 1;
	trace_event_write<R>(data, dl + tl, [&](R *e) {
		e->__data_loc_driver = trace_data_loc(offsetof(R, __data), dl);
		memcpy(e->__data, driver, dl);
		e->__data_loc_timeline = trace_data_loc(unsigned(offsetof(R, __data)) + dl, tl);
		memcpy(e->__data + dl, timeline, tl);
		e->context = unsigned(fence->context);
		e->seqno = unsigned(fence->seqno);
	});
}

enum print_line_t trace_raw_output_dma_fence(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_dma_fence *>(iter->ent);
	return trace_event_output(iter, event, "driver=%s timeline=%s context=%u seqno=%u\n",
				  trace_get_str(f, f->__data_loc_driver), trace_get_str(f, f->__data_loc_timeline),
				  f->context, f->seqno);
}

constexpr struct trace_event_fields trace_event_fields_dma_fence[] = {
	TRACE_FIELD_DYN_STRING(driver),
	TRACE_FIELD_DYN_STRING(timeline),
	TRACE_FIELD(trace_event_raw_dma_fence, "unsigned int", context),
	TRACE_FIELD(trace_event_raw_dma_fence, "unsigned int", seqno),
	{},
};

constexpr char print_fmt_dma_fence[] = "\"driver=%s timeline=%s context=%u seqno=%u\", __get_str(driver), "
				       "__get_str(timeline), REC->context, REC->seqno";

} // namespace

DEFINE_EVENT_CLASS_DESC(dma_fence, "dma_fence", (struct dma_fence *));
DEFINE_EVENT_CALL(dma_fence, dma_fence_emit);
DEFINE_EVENT_CALL(dma_fence, dma_fence_init);
DEFINE_EVENT_CALL(dma_fence, dma_fence_destroy);
DEFINE_EVENT_CALL(dma_fence, dma_fence_enable_signal);
DEFINE_EVENT_CALL(dma_fence, dma_fence_signaled);
DEFINE_EVENT_CALL(dma_fence, dma_fence_wait_start);
DEFINE_EVENT_CALL(dma_fence, dma_fence_wait_end);

// The DMA fence events: one class for every step of a fence's life, its
// record the driver and timeline names and the low halves of its context
// and sequence number.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/dma-fence.h>
#include <ovrin/trace_dma_fence.h>
#include <ovrin/trace_event_define.h>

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

#define DMA_FENCE_FIELDS(F)                                                                             \
	F(string, driver, fence->ops->get_driver_name(fence))                                            \
	F(string, timeline, fence->ops->get_timeline_name(fence))                                        \
	F(field, "unsigned int", unsigned int, context, unsigned(fence->context))                        \
	F(field, "unsigned int", unsigned int, seqno, unsigned(fence->seqno))
TRACE_CLASS(dma_fence, "dma_fence", (struct dma_fence * fence), DMA_FENCE_FIELDS,
	    "driver=%s timeline=%s context=%u seqno=%u", __get_str(driver), __get_str(timeline), REC->context,
	    REC->seqno);
TRACE_EVENT_OF(dma_fence, dma_fence_emit);
TRACE_EVENT_OF(dma_fence, dma_fence_init);
TRACE_EVENT_OF(dma_fence, dma_fence_destroy);
TRACE_EVENT_OF(dma_fence, dma_fence_enable_signal);
TRACE_EVENT_OF(dma_fence, dma_fence_signaled);
TRACE_EVENT_OF(dma_fence, dma_fence_wait_start);
TRACE_EVENT_OF(dma_fence, dma_fence_wait_end);
// clang-format on

// The DMA fence trace events ("dma_fence" system): a fence initialised,
// destroyed, asked to signal, signaled, and a wait begun and ended, each
// with the fence's driver and timeline names, context and sequence number.
#pragma once

#include <ovrin/tracepoint.h>

struct dma_fence;

DECLARE_TRACE_EVENT(dma_fence_emit, (struct dma_fence * fence), (fence))
DECLARE_TRACE_EVENT(dma_fence_init, (struct dma_fence * fence), (fence))
DECLARE_TRACE_EVENT(dma_fence_destroy, (struct dma_fence * fence), (fence))
DECLARE_TRACE_EVENT(dma_fence_enable_signal, (struct dma_fence * fence), (fence))
DECLARE_TRACE_EVENT(dma_fence_signaled, (struct dma_fence * fence), (fence))
DECLARE_TRACE_EVENT(dma_fence_wait_start, (struct dma_fence * fence), (fence))
DECLARE_TRACE_EVENT(dma_fence_wait_end, (struct dma_fence * fence), (fence))

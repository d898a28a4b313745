// The per-CPU allocator's trace events ("percpu" system): an area handed
// out (with its chunk, offset and address), freed, or refused, and a
// chunk made or destroyed.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

DECLARE_TRACE_EVENT(percpu_alloc_percpu,
		    (bool reserved, bool is_atomic, size_t size, size_t align, void *base_addr, int off, void *ptr),
		    (reserved, is_atomic, size, align, base_addr, off, ptr))
DECLARE_TRACE_EVENT(percpu_free_percpu, (void *base_addr, int off, void *ptr), (base_addr, off, ptr))
DECLARE_TRACE_EVENT(percpu_alloc_percpu_fail, (bool reserved, bool is_atomic, size_t size, size_t align),
		    (reserved, is_atomic, size, align))
DECLARE_TRACE_EVENT(percpu_create_chunk, (void *base_addr), (base_addr))
DECLARE_TRACE_EVENT(percpu_destroy_chunk, (void *base_addr), (base_addr))

// The per-CPU allocator's events: an area's request and where it went, an
// area freed, a request refused, and a chunk's base address as it is made
// and destroyed.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_percpu.h>

DEFINE_TRACEPOINT(percpu_alloc_percpu);
DEFINE_TRACEPOINT_ITER(percpu_alloc_percpu,
		       (bool reserved, bool is_atomic, size_t size, size_t align, void *base_addr, int off, void *ptr),
		       (reserved, is_atomic, size, align, base_addr, off, ptr))
DEFINE_TRACEPOINT(percpu_free_percpu);
DEFINE_TRACEPOINT_ITER(percpu_free_percpu, (void *base_addr, int off, void *ptr), (base_addr, off, ptr))
DEFINE_TRACEPOINT(percpu_alloc_percpu_fail);
DEFINE_TRACEPOINT_ITER(percpu_alloc_percpu_fail, (bool reserved, bool is_atomic, size_t size, size_t align),
		       (reserved, is_atomic, size, align))
DEFINE_TRACEPOINT(percpu_create_chunk);
DEFINE_TRACEPOINT_ITER(percpu_create_chunk, (void *base_addr), (base_addr))
DEFINE_TRACEPOINT(percpu_destroy_chunk);
DEFINE_TRACEPOINT_ITER(percpu_destroy_chunk, (void *base_addr), (base_addr))

#define PERCPU_ALLOC_FIELDS(F)                                                                          \
	F(field, "bool", bool, reserved, reserved)                                                       \
	F(field, "bool", bool, is_atomic, is_atomic)                                                     \
	F(field, "size_t", size_t, size, size)                                                           \
	F(field, "size_t", size_t, align, align)                                                         \
	F(field, "void *", void *, base_addr, base_addr)                                                 \
	F(field, "int", int, off, off)                                                                   \
	F(field, "void *", void *, ptr, ptr)
TRACE_CLASS(percpu_alloc_percpu, "percpu",
	    (bool reserved, bool is_atomic, size_t size, size_t align, void *base_addr, int off, void *ptr),
	    PERCPU_ALLOC_FIELDS, "reserved=%d is_atomic=%d size=%zu align=%zu base_addr=%p off=%d ptr=%p",
	    REC->reserved, REC->is_atomic, REC->size, REC->align, REC->base_addr, REC->off, REC->ptr);
TRACE_EVENT_OF(percpu_alloc_percpu, percpu_alloc_percpu);

#define PERCPU_FREE_FIELDS(F)                                                                           \
	F(field, "void *", void *, base_addr, base_addr)                                                 \
	F(field, "int", int, off, off)                                                                   \
	F(field, "void *", void *, ptr, ptr)
TRACE_CLASS(percpu_free_percpu, "percpu", (void *base_addr, int off, void *ptr), PERCPU_FREE_FIELDS,
	    "base_addr=%p off=%d ptr=%p", REC->base_addr, REC->off, REC->ptr);
TRACE_EVENT_OF(percpu_free_percpu, percpu_free_percpu);

#define PERCPU_ALLOC_FAIL_FIELDS(F)                                                                     \
	F(field, "bool", bool, reserved, reserved)                                                       \
	F(field, "bool", bool, is_atomic, is_atomic)                                                     \
	F(field, "size_t", size_t, size, size)                                                           \
	F(field, "size_t", size_t, align, align)
TRACE_CLASS(percpu_alloc_percpu_fail, "percpu", (bool reserved, bool is_atomic, size_t size, size_t align),
	    PERCPU_ALLOC_FAIL_FIELDS, "reserved=%d is_atomic=%d size=%zu align=%zu", REC->reserved, REC->is_atomic,
	    REC->size, REC->align);
TRACE_EVENT_OF(percpu_alloc_percpu_fail, percpu_alloc_percpu_fail);

#define PERCPU_CHUNK_FIELDS(F) F(field, "void *", void *, base_addr, base_addr)
TRACE_CLASS(percpu_chunk, "percpu", (void *base_addr), PERCPU_CHUNK_FIELDS, "base_addr=%p", REC->base_addr);
TRACE_EVENT_OF(percpu_chunk, percpu_create_chunk);
TRACE_EVENT_OF(percpu_chunk, percpu_destroy_chunk);
// clang-format on

// The kmem tracing stand-in's test hook (see trace_kmem.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct page;

// The record of the last event called while enabled.
struct stub_kmem_event {
	const char *name;
	unsigned long count; // events recorded so far
	struct page *page;
	unsigned int order;
	int migratetype;
	int fallback_order;
	int fallback_migratetype;
	gfp_t gfp_flags;
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
};
__BEGIN_DECLS
extern struct stub_kmem_event stub_kmem_trace;
__END_DECLS

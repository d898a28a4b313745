// The object allocator's node-aware allocation events ("kmem" system):
// the kmalloc and kmem_cache_alloc records with the node asked for.  This
// build has one node and no node-aware entry points, so nothing fires
// them; they are defined for tools that enable "kmem:*".
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

DECLARE_TRACE_EVENT(kmalloc_node,
		    (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags,
		     int node),
		    (call_site, ptr, bytes_req, bytes_alloc, gfp_flags, node))
DECLARE_TRACE_EVENT(kmem_cache_alloc_node,
		    (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags,
		     int node),
		    (call_site, ptr, bytes_req, bytes_alloc, gfp_flags, node))

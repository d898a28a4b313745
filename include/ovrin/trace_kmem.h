// Trace events of the "kmem" system: blocks taken from and returned to the
// page allocator, pageblocks taken over by another migrate type, and the
// object allocator's allocations and frees.  call_site is the caller's
// return address.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct page;

// A failed request passes a null page.
DECLARE_TRACE_EVENT(mm_page_alloc, (struct page * page, unsigned int order, gfp_t gfp_flags, int migratetype),
		    (page, order, gfp_flags, migratetype))
DECLARE_TRACE_EVENT(mm_page_alloc_zone_locked, (struct page * page, unsigned int order, int migratetype),
		    (page, order, migratetype))
DECLARE_TRACE_EVENT(mm_page_alloc_extfrag,
		    (struct page * page, int alloc_order, int fallback_order, int alloc_migratetype,
		     int fallback_migratetype),
		    (page, alloc_order, fallback_order, alloc_migratetype, fallback_migratetype))
DECLARE_TRACE_EVENT(mm_page_free, (struct page * page, unsigned int order), (page, order))
DECLARE_TRACE_EVENT(mm_page_free_batched, (struct page * page), (page))
DECLARE_TRACE_EVENT(mm_page_pcpu_drain, (struct page * page, unsigned int order, int migratetype),
		    (page, order, migratetype))
DECLARE_TRACE_EVENT(kmalloc,
		    (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
		     gfp_t gfp_flags),
		    (call_site, ptr, bytes_req, bytes_alloc, gfp_flags))
DECLARE_TRACE_EVENT(kmem_cache_alloc,
		    (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
		     gfp_t gfp_flags),
		    (call_site, ptr, bytes_req, bytes_alloc, gfp_flags))
DECLARE_TRACE_EVENT(kfree, (unsigned long call_site, const void *ptr), (call_site, ptr))
DECLARE_TRACE_EVENT(kmem_cache_free, (unsigned long call_site, const void *ptr), (call_site, ptr))
struct mm_struct;
// A resident-page counter's new value (count in pages).
DECLARE_TRACE_EVENT(rss_stat, (struct mm_struct * mm, int member, long count), (mm, member, count))
// clang-format on

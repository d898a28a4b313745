// Stand-in for the tracing side of the "kmem" trace events until tracing is
// built: no trace record is written anywhere.  Every event starts disabled;
// a test that enables one (its key) finds its last call in stub_kmem_trace.
#include <ovrin/mm_struct.h>
#include <ovrin/trace_kmem.h>

#include "trace_kmem.h"

extern "C" {

constinit struct stub_kmem_event stub_kmem_trace;

// The "rss_stat" event: nothing is recorded.
void mm_trace_rss_stat(struct mm_struct *, int, long) {}

} // extern "C"

// The events' descriptors are real (probes attach through the registry),
// their iterators below only record.
DEFINE_TRACEPOINT(mm_page_alloc);
DEFINE_TRACEPOINT(mm_page_alloc_zone_locked);
DEFINE_TRACEPOINT(mm_page_alloc_extfrag);
DEFINE_TRACEPOINT(mm_page_free);
DEFINE_TRACEPOINT(mm_page_free_batched);
DEFINE_TRACEPOINT(mm_page_pcpu_drain);
DEFINE_TRACEPOINT(kmalloc);
DEFINE_TRACEPOINT(kmem_cache_alloc);
DEFINE_TRACEPOINT(kfree);
DEFINE_TRACEPOINT(kmem_cache_free);

namespace {

stub_kmem_event &record(const char *name)
{
	unsigned long count = stub_kmem_trace.count;
	stub_kmem_trace = {};
	stub_kmem_trace.name = name;
	stub_kmem_trace.count = count + 1;
	return stub_kmem_trace;
}

void record_page(const char *name, struct page *page, unsigned int order, int migratetype)
{
	stub_kmem_event &e = record(name);
	e.page = page;
	e.order = order;
	e.migratetype = migratetype;
}

void record_object(const char *name, unsigned long call_site, const void *ptr, size_t bytes_req,
		   size_t bytes_alloc, gfp_t gfp_flags)
{
	stub_kmem_event &e = record(name);
	e.call_site = call_site;
	e.ptr = ptr;
	e.bytes_req = bytes_req;
	e.bytes_alloc = bytes_alloc;
	e.gfp_flags = gfp_flags;
}

} // namespace

extern "C" void __traceiter_mm_page_alloc(struct page *page, unsigned int order, gfp_t gfp_flags, int migratetype)
{
	record_page("mm_page_alloc", page, order, migratetype);
	stub_kmem_trace.gfp_flags = gfp_flags;
}

extern "C" void __traceiter_mm_page_alloc_zone_locked(struct page *page, unsigned int order, int migratetype)
{
	record_page("mm_page_alloc_zone_locked", page, order, migratetype);
}

extern "C" void __traceiter_mm_page_alloc_extfrag(struct page *page, int alloc_order, int fallback_order,
						  int alloc_migratetype, int fallback_migratetype)
{
	record_page("mm_page_alloc_extfrag", page, unsigned(alloc_order), alloc_migratetype);
	stub_kmem_trace.fallback_order = fallback_order;
	stub_kmem_trace.fallback_migratetype = fallback_migratetype;
}

extern "C" void __traceiter_mm_page_free(struct page *page, unsigned int order)
{
	record_page("mm_page_free", page, order, 0);
}

extern "C" void __traceiter_mm_page_free_batched(struct page *page)
{
	record_page("mm_page_free_batched", page, 0, 0);
}

extern "C" void __traceiter_mm_page_pcpu_drain(struct page *page, unsigned int order, int migratetype)
{
	record_page("mm_page_pcpu_drain", page, order, migratetype);
}

extern "C" void __traceiter_kmalloc(unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
				    gfp_t gfp_flags)
{
	record_object("kmalloc", call_site, ptr, bytes_req, bytes_alloc, gfp_flags);
}

extern "C" void __traceiter_kmem_cache_alloc(unsigned long call_site, const void *ptr, size_t bytes_req,
					     size_t bytes_alloc, gfp_t gfp_flags)
{
	record_object("kmem_cache_alloc", call_site, ptr, bytes_req, bytes_alloc, gfp_flags);
}

extern "C" void __traceiter_kfree(unsigned long call_site, const void *ptr)
{
	record_object("kfree", call_site, ptr, 0, 0, 0);
}

extern "C" void __traceiter_kmem_cache_free(unsigned long call_site, const void *ptr)
{
	record_object("kmem_cache_free", call_site, ptr, 0, 0, 0);
}

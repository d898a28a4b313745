// The "kmem" trace events: blocks taken from and given back to the page
// allocator (by frame number, shown with their page descriptor), pageblocks
// taken over by another migrate type, the object allocator's allocations
// and frees by call site, and an address space's resident-page counters.
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_kmem.h>

#include "internal.h"

DEFINE_TRACEPOINT(mm_page_alloc);
DEFINE_TRACEPOINT_ITER(mm_page_alloc, (struct page * page, unsigned int order, gfp_t gfp_flags, int migratetype),
		       (page, order, gfp_flags, migratetype))
DEFINE_TRACEPOINT(mm_page_alloc_zone_locked);
DEFINE_TRACEPOINT_ITER(mm_page_alloc_zone_locked, (struct page * page, unsigned int order, int migratetype),
		       (page, order, migratetype))
DEFINE_TRACEPOINT(mm_page_alloc_extfrag);
DEFINE_TRACEPOINT_ITER(mm_page_alloc_extfrag,
		       (struct page * page, int alloc_order, int fallback_order, int alloc_migratetype,
			int fallback_migratetype),
		       (page, alloc_order, fallback_order, alloc_migratetype, fallback_migratetype))
DEFINE_TRACEPOINT(mm_page_free);
DEFINE_TRACEPOINT_ITER(mm_page_free, (struct page * page, unsigned int order), (page, order))
DEFINE_TRACEPOINT(mm_page_free_batched);
DEFINE_TRACEPOINT_ITER(mm_page_free_batched, (struct page * page), (page))
DEFINE_TRACEPOINT(mm_page_pcpu_drain);
DEFINE_TRACEPOINT_ITER(mm_page_pcpu_drain, (struct page * page, unsigned int order, int migratetype),
		       (page, order, migratetype))
DEFINE_TRACEPOINT(kmalloc);
DEFINE_TRACEPOINT_ITER(kmalloc,
		       (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
			gfp_t gfp_flags),
		       (call_site, ptr, bytes_req, bytes_alloc, gfp_flags))
DEFINE_TRACEPOINT(kmem_cache_alloc);
DEFINE_TRACEPOINT_ITER(kmem_cache_alloc,
		       (unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc,
			gfp_t gfp_flags),
		       (call_site, ptr, bytes_req, bytes_alloc, gfp_flags))
DEFINE_TRACEPOINT(kfree);
DEFINE_TRACEPOINT_ITER(kfree, (unsigned long call_site, const void *ptr), (call_site, ptr))
DEFINE_TRACEPOINT(kmem_cache_free);
DEFINE_TRACEPOINT_ITER(kmem_cache_free, (unsigned long call_site, const void *ptr), (call_site, ptr))
DEFINE_TRACEPOINT(rss_stat);
DEFINE_TRACEPOINT_ITER(rss_stat, (struct mm_struct * mm, int member, long count), (mm, member, count))

void mm_trace_rss_stat(struct mm_struct *mm, int member, long count)
{
	trace_rss_stat(mm, member, count);
}

namespace {

// The page descriptor a frame number stands for; -1 (a failed request) none.
struct page *page_of(unsigned long pfn)
{
	return pfn == ~0UL ? nullptr : pfn_to_page(pfn);
}

unsigned long pfn_of(struct page *page)
{
	return page ? page_to_pfn(page) : ~0UL;
}

// An address space as the records name it: by its hashed address, never
// by the address itself.
unsigned int rss_mm_id(const struct mm_struct *mm)
{
	unsigned long id;
	if (ptr_to_hashval(mm, &id))
		id = 0;
	return unsigned(id);
}

const char *gfp_text(struct trace_iterator *iter, unsigned long gfp)
{
	return gfp ? trace_print_flags_seq(&iter->tmp_seq, "|", gfp, gfpflag_names) : "none";
}

#define GFP_PRINT "(REC->gfp_flags) ? __print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\""

} // namespace

// kmalloc, kmem_cache_alloc
#define KMEM_ALLOC_FIELDS(F)                                           \
	F(field, "unsigned long", unsigned long, call_site, call_site) \
	F(field, "const void *", const void *, ptr, ptr)               \
	F(field, "size_t", size_t, bytes_req, bytes_req)               \
	F(field, "size_t", size_t, bytes_alloc, bytes_alloc)           \
	F(field, "gfp_t", gfp_t, gfp_flags, gfp_flags)
TRACE_CLASS_RECORD(kmem_alloc, KMEM_ALLOC_FIELDS);
namespace {
enum print_line_t trace_raw_output_kmem_alloc(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_kmem_alloc *>(iter->ent);
	return trace_event_output(iter, event, "call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s\n",
				  reinterpret_cast<void *>(f->call_site), f->ptr, f->bytes_req, f->bytes_alloc,
				  gfp_text(iter, f->gfp_flags));
}
} // namespace
TRACE_CLASS_RENDERED(
	kmem_alloc, "kmem",
	(unsigned long call_site, const void *ptr, size_t bytes_req, size_t bytes_alloc, gfp_t gfp_flags),
	KMEM_ALLOC_FIELDS,
	"\"call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s\", (void *)REC->call_site, REC->ptr, "
	"REC->bytes_req, REC->bytes_alloc, " GFP_PRINT);
TRACE_EVENT_OF(kmem_alloc, kmalloc);
TRACE_EVENT_OF(kmem_alloc, kmem_cache_alloc);

// kfree, kmem_cache_free
#define KMEM_FREE_FIELDS(F)                                            \
	F(field, "unsigned long", unsigned long, call_site, call_site) \
	F(field, "const void *", const void *, ptr, ptr)
TRACE_CLASS_RECORD(kmem_free, KMEM_FREE_FIELDS);
namespace {
enum print_line_t trace_raw_output_kmem_free(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_kmem_free *>(iter->ent);
	return trace_event_output(iter, event, "call_site=%pS ptr=%p\n", reinterpret_cast<void *>(f->call_site),
				  f->ptr);
}
} // namespace
TRACE_CLASS_RENDERED(kmem_free, "kmem", (unsigned long call_site, const void *ptr), KMEM_FREE_FIELDS,
		     "\"call_site=%pS ptr=%p\", (void *)REC->call_site, REC->ptr");
TRACE_EVENT_OF(kmem_free, kfree);
TRACE_EVENT_OF(kmem_free, kmem_cache_free);

// mm_page_free
#define MM_PAGE_FREE_FIELDS(F)                                           \
	F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page)) \
	F(field, "unsigned int", unsigned int, order, order)
TRACE_CLASS_RECORD(mm_page_free, MM_PAGE_FREE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_page_free(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_free *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%d\n", page_of(f->pfn), f->pfn, int(f->order));
}
} // namespace
TRACE_CLASS_RENDERED(mm_page_free, "kmem", (struct page * page, unsigned int order), MM_PAGE_FREE_FIELDS,
		     "\"page=%p pfn=%lu order=%d\", pfn_to_page(REC->pfn), REC->pfn, REC->order");
TRACE_EVENT_OF(mm_page_free, mm_page_free);

// mm_page_free_batched
#define MM_PAGE_FREE_BATCHED_FIELDS(F) F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page))
TRACE_CLASS_RECORD(mm_page_free_batched, MM_PAGE_FREE_BATCHED_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_page_free_batched(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_free_batched *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=0\n", page_of(f->pfn), f->pfn);
}
} // namespace
TRACE_CLASS_RENDERED(mm_page_free_batched, "kmem", (struct page * page), MM_PAGE_FREE_BATCHED_FIELDS,
		     "\"page=%p pfn=%lu order=0\", pfn_to_page(REC->pfn), REC->pfn");
TRACE_EVENT_OF(mm_page_free_batched, mm_page_free_batched);

// mm_page_alloc
#define MM_PAGE_ALLOC_FIELDS(F)                                     \
	F(field, "unsigned long", unsigned long, pfn, pfn_of(page)) \
	F(field, "unsigned int", unsigned int, order, order)        \
	F(field, "gfp_t", gfp_t, gfp_flags, gfp_flags)              \
	F(field, "int", int, migratetype, migratetype)
TRACE_CLASS_RECORD(mm_page_alloc, MM_PAGE_ALLOC_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_page_alloc(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_alloc *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%d migratetype=%d gfp_flags=%s\n",
				  page_of(f->pfn), f->pfn, int(f->order), f->migratetype, gfp_text(iter, f->gfp_flags));
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_page_alloc, "kmem", (struct page * page, unsigned int order, gfp_t gfp_flags, int migratetype),
	MM_PAGE_ALLOC_FIELDS,
	"\"page=%p pfn=%lu order=%d migratetype=%d gfp_flags=%s\", REC->pfn != -1UL ? pfn_to_page(REC->pfn) : "
	"((void *)0), REC->pfn, REC->order, REC->migratetype, " GFP_PRINT);
TRACE_EVENT_OF(mm_page_alloc, mm_page_alloc);

// mm_page_alloc_zone_locked (class mm_page), mm_page_pcpu_drain
#define MM_PAGE_FIELDS(F)                                           \
	F(field, "unsigned long", unsigned long, pfn, pfn_of(page)) \
	F(field, "unsigned int", unsigned int, order, order)        \
	F(field, "int", int, migratetype, migratetype)
TRACE_CLASS_RECORD(mm_page, MM_PAGE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_page(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%u migratetype=%d percpu_refill=%d\n",
				  page_of(f->pfn), f->pfn, f->order, f->migratetype, f->order == 0);
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_page, "kmem", (struct page * page, unsigned int order, int migratetype), MM_PAGE_FIELDS,
	"\"page=%p pfn=%lu order=%u migratetype=%d percpu_refill=%d\", REC->pfn != -1UL ? pfn_to_page(REC->pfn) "
	": ((void *)0), REC->pfn, REC->order, REC->migratetype, REC->order == 0");
TRACE_EVENT_OF(mm_page, mm_page_alloc_zone_locked);

// mm_page_pcpu_drain: the record and writer of mm_page, a line of its own.
namespace {
constexpr auto &trace_event_raw_event_mm_page_pcpu_drain = trace_event_raw_event_mm_page;
constexpr const struct trace_event_fields *trace_event_fields_mm_page_pcpu_drain = trace_event_fields_mm_page;

enum print_line_t trace_raw_output_mm_page_pcpu_drain(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%d migratetype=%d\n", page_of(f->pfn), f->pfn,
				  int(f->order), f->migratetype);
}

constexpr char print_fmt_mm_page_pcpu_drain[] =
	"\"page=%p pfn=%lu order=%d migratetype=%d\", pfn_to_page(REC->pfn), REC->pfn, REC->order, REC->migratetype";
} // namespace
TRACE_CLASS_DESC(mm_page_pcpu_drain, "kmem");
TRACE_EVENT_OF(mm_page_pcpu_drain, mm_page_pcpu_drain);

namespace {

// mm_page_alloc_extfrag
constexpr int PAGEBLOCK_ORDER_SHOWN = 10;

} // namespace

#define MM_PAGE_ALLOC_EXTFRAG_FIELDS(F)                                  \
	F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page)) \
	F(field, "int", int, alloc_order, alloc_order)                   \
	F(field, "int", int, fallback_order, fallback_order)             \
	F(field, "int", int, alloc_migratetype, alloc_migratetype)       \
	F(field, "int", int, fallback_migratetype, fallback_migratetype) \
	F(field, "int", int, change_ownership, int(get_pageblock_migratetype(page)) == alloc_migratetype)
TRACE_CLASS_RECORD(mm_page_alloc_extfrag, MM_PAGE_ALLOC_EXTFRAG_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_page_alloc_extfrag(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_alloc_extfrag *>(iter->ent);
	return trace_event_output(iter, event,
				  "page=%p pfn=%lu alloc_order=%d fallback_order=%d pageblock_order=%d "
				  "alloc_migratetype=%d fallback_migratetype=%d fragmenting=%d change_ownership=%d\n",
				  page_of(f->pfn), f->pfn, f->alloc_order, f->fallback_order, PAGEBLOCK_ORDER_SHOWN,
				  f->alloc_migratetype, f->fallback_migratetype,
				  f->fallback_order < PAGEBLOCK_ORDER_SHOWN, f->change_ownership);
}
} // namespace
TRACE_CLASS_RENDERED(mm_page_alloc_extfrag, "kmem",
		     (struct page * page, int alloc_order, int fallback_order, int alloc_migratetype,
		      int fallback_migratetype),
		     MM_PAGE_ALLOC_EXTFRAG_FIELDS,
		     "\"page=%p pfn=%lu alloc_order=%d fallback_order=%d pageblock_order=%d alloc_migratetype=%d "
		     "fallback_migratetype=%d fragmenting=%d change_ownership=%d\", pfn_to_page(REC->pfn), REC->pfn, "
		     "REC->alloc_order, REC->fallback_order, 10, REC->alloc_migratetype, REC->fallback_migratetype, "
		     "REC->fallback_order < 10, REC->change_ownership");
TRACE_EVENT_OF(mm_page_alloc_extfrag, mm_page_alloc_extfrag);

// rss_stat
#define RSS_STAT_FIELDS(F)                                              \
	F(field, "unsigned int", unsigned int, mm_id, rss_mm_id(mm))    \
	F(field, "unsigned int", unsigned int, curr, current->mm == mm) \
	F(field, "int", int, member, member)                            \
	F(field, "long", long, size, count *long(PAGE_SIZE))
TRACE_CLASS_RECORD(rss_stat, RSS_STAT_FIELDS);
namespace {
enum print_line_t trace_raw_output_rss_stat(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rss_stat *>(iter->ent);
	return trace_event_output(iter, event, "mm_id=%u curr=%d member=%d size=%ldB\n", f->mm_id, int(f->curr),
				  f->member, f->size);
}
} // namespace
TRACE_CLASS_RENDERED(rss_stat, "kmem", (struct mm_struct * mm, int member, long count), RSS_STAT_FIELDS,
		     "\"mm_id=%u curr=%d member=%d size=%ldB\", REC->mm_id, REC->curr, "
		     "REC->member, REC->size");
TRACE_EVENT_OF(rss_stat, rss_stat);

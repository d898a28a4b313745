// The "kmem" trace events: blocks taken from and given back to the page
// allocator (by frame number, shown with their page descriptor), pageblocks
// taken over by another migrate type, the object allocator's allocations
// and frees by call site, and an address space's resident-page counters.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/trace_event_glue.h>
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

const char *gfp_text(struct trace_iterator *iter, unsigned long gfp)
{
	return gfp ? trace_print_flags_seq(&iter->tmp_seq, "|", gfp, gfpflag_names) : "none";
}

#define GFP_PRINT "(REC->gfp_flags) ? __print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\""

// kmalloc, kmem_cache_alloc
struct trace_event_raw_kmem_alloc {
	struct trace_entry ent;
	unsigned long call_site;
	const void *ptr;
	size_t bytes_req;
	size_t bytes_alloc;
	gfp_t gfp_flags;
	char __data[];
};

void trace_event_raw_event_kmem_alloc(void *data, unsigned long call_site, const void *ptr, size_t bytes_req,
				      size_t bytes_alloc, gfp_t gfp_flags)
{
	using R = trace_event_raw_kmem_alloc;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->call_site = call_site;
		e->ptr = ptr;
		e->bytes_req = bytes_req;
		e->bytes_alloc = bytes_alloc;
		e->gfp_flags = gfp_flags;
	});
}

enum print_line_t trace_raw_output_kmem_alloc(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_kmem_alloc *>(iter->ent);
	return trace_event_output(iter, event, "call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s\n",
				  reinterpret_cast<void *>(f->call_site), f->ptr, f->bytes_req, f->bytes_alloc,
				  gfp_text(iter, f->gfp_flags));
}

constexpr struct trace_event_fields trace_event_fields_kmem_alloc[] = {
	TRACE_FIELD(trace_event_raw_kmem_alloc, "unsigned long", call_site),
	TRACE_FIELD(trace_event_raw_kmem_alloc, "const void *", ptr),
	TRACE_FIELD(trace_event_raw_kmem_alloc, "size_t", bytes_req),
	TRACE_FIELD(trace_event_raw_kmem_alloc, "size_t", bytes_alloc),
	TRACE_FIELD(trace_event_raw_kmem_alloc, "gfp_t", gfp_flags),
	{},
};

constexpr char print_fmt_kmem_alloc[] =
	"\"call_site=%pS ptr=%p bytes_req=%zu bytes_alloc=%zu gfp_flags=%s\", (void *)REC->call_site, REC->ptr, "
	"REC->bytes_req, REC->bytes_alloc, " GFP_PRINT;

// kfree, kmem_cache_free
struct trace_event_raw_kmem_free {
	struct trace_entry ent;
	unsigned long call_site;
	const void *ptr;
	char __data[];
};

void trace_event_raw_event_kmem_free(void *data, unsigned long call_site, const void *ptr)
{
	using R = trace_event_raw_kmem_free;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->call_site = call_site;
		e->ptr = ptr;
	});
}

enum print_line_t trace_raw_output_kmem_free(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_kmem_free *>(iter->ent);
	return trace_event_output(iter, event, "call_site=%pS ptr=%p\n", reinterpret_cast<void *>(f->call_site),
				  f->ptr);
}

constexpr struct trace_event_fields trace_event_fields_kmem_free[] = {
	TRACE_FIELD(trace_event_raw_kmem_free, "unsigned long", call_site),
	TRACE_FIELD(trace_event_raw_kmem_free, "const void *", ptr),
	{},
};

constexpr char print_fmt_kmem_free[] = "\"call_site=%pS ptr=%p\", (void *)REC->call_site, REC->ptr";

// mm_page_free
struct trace_event_raw_mm_page_free {
	struct trace_entry ent;
	unsigned long pfn;
	unsigned int order;
	char __data[];
};

void trace_event_raw_event_mm_page_free(void *data, struct page *page, unsigned int order)
{
	using R = trace_event_raw_mm_page_free;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->pfn = page_to_pfn(page);
		e->order = order;
	});
}

enum print_line_t trace_raw_output_mm_page_free(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_free *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%d\n", page_of(f->pfn), f->pfn, int(f->order));
}

constexpr struct trace_event_fields trace_event_fields_mm_page_free[] = {
	TRACE_FIELD(trace_event_raw_mm_page_free, "unsigned long", pfn),
	TRACE_FIELD(trace_event_raw_mm_page_free, "unsigned int", order),
	{},
};

constexpr char print_fmt_mm_page_free[] =
	"\"page=%p pfn=%lu order=%d\", pfn_to_page(REC->pfn), REC->pfn, REC->order";

// mm_page_free_batched
struct trace_event_raw_mm_page_free_batched {
	struct trace_entry ent;
	unsigned long pfn;
	char __data[];
};

void trace_event_raw_event_mm_page_free_batched(void *data, struct page *page)
{
	using R = trace_event_raw_mm_page_free_batched;
	trace_event_write<R>(data, 0, [&](R *e) { e->pfn = page_to_pfn(page); });
}

enum print_line_t trace_raw_output_mm_page_free_batched(struct trace_iterator *iter, int,
							struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_free_batched *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=0\n", page_of(f->pfn), f->pfn);
}

constexpr struct trace_event_fields trace_event_fields_mm_page_free_batched[] = {
	TRACE_FIELD(trace_event_raw_mm_page_free_batched, "unsigned long", pfn),
	{},
};

constexpr char print_fmt_mm_page_free_batched[] = "\"page=%p pfn=%lu order=0\", pfn_to_page(REC->pfn), REC->pfn";

// mm_page_alloc
struct trace_event_raw_mm_page_alloc {
	struct trace_entry ent;
	unsigned long pfn;
	unsigned int order;
	gfp_t gfp_flags;
	int migratetype;
	char __data[];
};

void trace_event_raw_event_mm_page_alloc(void *data, struct page *page, unsigned int order, gfp_t gfp_flags,
					 int migratetype)
{
	using R = trace_event_raw_mm_page_alloc;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->pfn = pfn_of(page);
		e->order = order;
		e->gfp_flags = gfp_flags;
		e->migratetype = migratetype;
	});
}

enum print_line_t trace_raw_output_mm_page_alloc(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_alloc *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%d migratetype=%d gfp_flags=%s\n",
				  page_of(f->pfn), f->pfn, int(f->order), f->migratetype,
				  gfp_text(iter, f->gfp_flags));
}

constexpr struct trace_event_fields trace_event_fields_mm_page_alloc[] = {
	TRACE_FIELD(trace_event_raw_mm_page_alloc, "unsigned long", pfn),
	TRACE_FIELD(trace_event_raw_mm_page_alloc, "unsigned int", order),
	TRACE_FIELD(trace_event_raw_mm_page_alloc, "gfp_t", gfp_flags),
	TRACE_FIELD(trace_event_raw_mm_page_alloc, "int", migratetype),
	{},
};

constexpr char print_fmt_mm_page_alloc[] =
	"\"page=%p pfn=%lu order=%d migratetype=%d gfp_flags=%s\", REC->pfn != -1UL ? pfn_to_page(REC->pfn) : "
	"((void *)0), REC->pfn, REC->order, REC->migratetype, " GFP_PRINT;

// mm_page_alloc_zone_locked (class mm_page), mm_page_pcpu_drain
struct trace_event_raw_mm_page {
	struct trace_entry ent;
	unsigned long pfn;
	unsigned int order;
	int migratetype;
	char __data[];
};

void trace_event_raw_event_mm_page(void *data, struct page *page, unsigned int order, int migratetype)
{
	using R = trace_event_raw_mm_page;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->pfn = pfn_of(page);
		e->order = order;
		e->migratetype = migratetype;
	});
}

enum print_line_t trace_raw_output_mm_page(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%u migratetype=%d percpu_refill=%d\n",
				  page_of(f->pfn), f->pfn, f->order, f->migratetype, f->order == 0);
}

constexpr struct trace_event_fields trace_event_fields_mm_page[] = {
	TRACE_FIELD(trace_event_raw_mm_page, "unsigned long", pfn),
	TRACE_FIELD(trace_event_raw_mm_page, "unsigned int", order),
	TRACE_FIELD(trace_event_raw_mm_page, "int", migratetype),
	{},
};

constexpr char print_fmt_mm_page[] =
	"\"page=%p pfn=%lu order=%u migratetype=%d percpu_refill=%d\", REC->pfn != -1UL ? pfn_to_page(REC->pfn) "
	": ((void *)0), REC->pfn, REC->order, REC->migratetype, REC->order == 0";

// mm_page_pcpu_drain: the same record, its own line.
#define trace_event_raw_event_mm_page_pcpu_drain trace_event_raw_event_mm_page
#define trace_event_fields_mm_page_pcpu_drain trace_event_fields_mm_page

enum print_line_t trace_raw_output_mm_page_pcpu_drain(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page *>(iter->ent);
	return trace_event_output(iter, event, "page=%p pfn=%lu order=%d migratetype=%d\n", page_of(f->pfn), f->pfn,
				  int(f->order), f->migratetype);
}

constexpr char print_fmt_mm_page_pcpu_drain[] =
	"\"page=%p pfn=%lu order=%d migratetype=%d\", pfn_to_page(REC->pfn), REC->pfn, REC->order, REC->migratetype";

// mm_page_alloc_extfrag
constexpr int PAGEBLOCK_ORDER_SHOWN = 10;

struct trace_event_raw_mm_page_alloc_extfrag {
	struct trace_entry ent;
	unsigned long pfn;
	int alloc_order;
	int fallback_order;
	int alloc_migratetype;
	int fallback_migratetype;
	int change_ownership;
	char __data[];
};

void trace_event_raw_event_mm_page_alloc_extfrag(void *data, struct page *page, int alloc_order,
						 int fallback_order, int alloc_migratetype, int fallback_migratetype)
{
	using R = trace_event_raw_mm_page_alloc_extfrag;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->pfn = page_to_pfn(page);
		e->alloc_order = alloc_order;
		e->fallback_order = fallback_order;
		e->alloc_migratetype = alloc_migratetype;
		e->fallback_migratetype = fallback_migratetype;
		e->change_ownership = int(get_pageblock_migratetype(page)) == alloc_migratetype;
	});
}

enum print_line_t trace_raw_output_mm_page_alloc_extfrag(struct trace_iterator *iter, int,
							 struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_page_alloc_extfrag *>(iter->ent);
	return trace_event_output(iter, event,
				  "page=%p pfn=%lu alloc_order=%d fallback_order=%d pageblock_order=%d "
				  "alloc_migratetype=%d fallback_migratetype=%d fragmenting=%d change_ownership=%d\n",
				  page_of(f->pfn), f->pfn, f->alloc_order, f->fallback_order, PAGEBLOCK_ORDER_SHOWN,
				  f->alloc_migratetype, f->fallback_migratetype,
				  f->fallback_order < PAGEBLOCK_ORDER_SHOWN, f->change_ownership);
}

constexpr struct trace_event_fields trace_event_fields_mm_page_alloc_extfrag[] = {
	TRACE_FIELD(trace_event_raw_mm_page_alloc_extfrag, "unsigned long", pfn),
	TRACE_FIELD(trace_event_raw_mm_page_alloc_extfrag, "int", alloc_order),
	TRACE_FIELD(trace_event_raw_mm_page_alloc_extfrag, "int", fallback_order),
	TRACE_FIELD(trace_event_raw_mm_page_alloc_extfrag, "int", alloc_migratetype),
	TRACE_FIELD(trace_event_raw_mm_page_alloc_extfrag, "int", fallback_migratetype),
	TRACE_FIELD(trace_event_raw_mm_page_alloc_extfrag, "int", change_ownership),
	{},
};

constexpr char print_fmt_mm_page_alloc_extfrag[] =
	"\"page=%p pfn=%lu alloc_order=%d fallback_order=%d pageblock_order=%d alloc_migratetype=%d "
	"fallback_migratetype=%d fragmenting=%d change_ownership=%d\", pfn_to_page(REC->pfn), REC->pfn, "
	"REC->alloc_order, REC->fallback_order, 10, REC->alloc_migratetype, REC->fallback_migratetype, "
	"REC->fallback_order < 10, REC->change_ownership";

// rss_stat
struct trace_event_raw_rss_stat {
	struct trace_entry ent;
	unsigned int mm_id;
	unsigned int curr;
	int member;
	long size;
	char __data[];
};

void trace_event_raw_event_rss_stat(void *data, struct mm_struct *mm, int member, long count)
{
	using R = trace_event_raw_rss_stat;
	unsigned long id;
	if (ptr_to_hashval(mm, &id))
		id = 0;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->mm_id = unsigned(id);
		e->curr = current->mm == mm;
		e->member = member;
		e->size = count * long(PAGE_SIZE);
	});
}

enum print_line_t trace_raw_output_rss_stat(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_rss_stat *>(iter->ent);
	return trace_event_output(iter, event, "mm_id=%u curr=%d member=%d size=%ldB\n", f->mm_id, int(f->curr),
				  f->member, f->size);
}

constexpr struct trace_event_fields trace_event_fields_rss_stat[] = {
	TRACE_FIELD(trace_event_raw_rss_stat, "unsigned int", mm_id),
	TRACE_FIELD(trace_event_raw_rss_stat, "unsigned int", curr),
	TRACE_FIELD(trace_event_raw_rss_stat, "int", member),
	TRACE_FIELD(trace_event_raw_rss_stat, "long", size),
	{},
};

constexpr char print_fmt_rss_stat[] = "\"mm_id=%u curr=%d member=%d size=%ldB\", REC->mm_id, REC->curr, "
				      "REC->member, REC->size";

} // namespace

DEFINE_EVENT_CLASS_DESC(kmem_alloc, "kmem");
DEFINE_EVENT_CALL(kmem_alloc, kmalloc);
DEFINE_EVENT_CALL(kmem_alloc, kmem_cache_alloc);
DEFINE_EVENT_CLASS_DESC(kmem_free, "kmem");
DEFINE_EVENT_CALL(kmem_free, kfree);
DEFINE_EVENT_CALL(kmem_free, kmem_cache_free);
DEFINE_EVENT_CLASS_DESC(mm_page_free, "kmem");
DEFINE_EVENT_CALL(mm_page_free, mm_page_free);
DEFINE_EVENT_CLASS_DESC(mm_page_free_batched, "kmem");
DEFINE_EVENT_CALL(mm_page_free_batched, mm_page_free_batched);
DEFINE_EVENT_CLASS_DESC(mm_page_alloc, "kmem");
DEFINE_EVENT_CALL(mm_page_alloc, mm_page_alloc);
DEFINE_EVENT_CLASS_DESC(mm_page, "kmem");
DEFINE_EVENT_CALL(mm_page, mm_page_alloc_zone_locked);
DEFINE_EVENT_CLASS_DESC(mm_page_pcpu_drain, "kmem");
DEFINE_EVENT_CALL(mm_page_pcpu_drain, mm_page_pcpu_drain);
DEFINE_EVENT_CLASS_DESC(mm_page_alloc_extfrag, "kmem");
DEFINE_EVENT_CALL(mm_page_alloc_extfrag, mm_page_alloc_extfrag);
DEFINE_EVENT_CLASS_DESC(rss_stat, "kmem");
DEFINE_EVENT_CALL(rss_stat, rss_stat);
// clang-format on

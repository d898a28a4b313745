// The compaction and migration trace events: scanner passes, migrations of
// isolated pages, zone runs, the checks that end or refuse a run, deferral,
// kcompactd ("compaction"), and each migrate_pages call ("migrate").
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/list.h>
#include <ovrin/mmzone.h>
#include <ovrin/trace_compaction.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_flags.h>

DEFINE_TRACEPOINT(mm_compaction_isolate_migratepages);
DEFINE_TRACEPOINT_ITER(mm_compaction_isolate_migratepages,
		       (unsigned long start_pfn, unsigned long end_pfn, unsigned long nr_scanned,
			unsigned long nr_taken),
		       (start_pfn, end_pfn, nr_scanned, nr_taken))
DEFINE_TRACEPOINT(mm_compaction_isolate_freepages);
DEFINE_TRACEPOINT_ITER(mm_compaction_isolate_freepages,
		       (unsigned long start_pfn, unsigned long end_pfn, unsigned long nr_scanned,
			unsigned long nr_taken),
		       (start_pfn, end_pfn, nr_scanned, nr_taken))
DEFINE_TRACEPOINT(mm_compaction_migratepages);
DEFINE_TRACEPOINT_ITER(mm_compaction_migratepages,
		       (unsigned long nr_all, int migrate_rc, struct list_head *migratepages),
		       (nr_all, migrate_rc, migratepages))
DEFINE_TRACEPOINT(mm_compaction_begin);
DEFINE_TRACEPOINT_ITER(mm_compaction_begin,
		       (unsigned long zone_start, unsigned long migrate_pfn, unsigned long free_pfn,
			unsigned long zone_end, bool sync),
		       (zone_start, migrate_pfn, free_pfn, zone_end, sync))
DEFINE_TRACEPOINT(mm_compaction_end);
DEFINE_TRACEPOINT_ITER(mm_compaction_end,
		       (unsigned long zone_start, unsigned long migrate_pfn, unsigned long free_pfn,
			unsigned long zone_end, bool sync, int status),
		       (zone_start, migrate_pfn, free_pfn, zone_end, sync, status))
DEFINE_TRACEPOINT(mm_compaction_finished);
DEFINE_TRACEPOINT_ITER(mm_compaction_finished, (struct zone * zone, int order, int ret), (zone, order, ret))
DEFINE_TRACEPOINT(mm_compaction_suitable);
DEFINE_TRACEPOINT_ITER(mm_compaction_suitable, (struct zone * zone, int order, int ret), (zone, order, ret))
DEFINE_TRACEPOINT(mm_compaction_try_to_compact_pages);
DEFINE_TRACEPOINT_ITER(mm_compaction_try_to_compact_pages, (int order, unsigned int gfp_mask, int prio),
		       (order, gfp_mask, prio))
DEFINE_TRACEPOINT(mm_compaction_deferred);
DEFINE_TRACEPOINT_ITER(mm_compaction_deferred, (struct zone * zone, int order), (zone, order))
DEFINE_TRACEPOINT(mm_compaction_defer_compaction);
DEFINE_TRACEPOINT_ITER(mm_compaction_defer_compaction, (struct zone * zone, int order), (zone, order))
DEFINE_TRACEPOINT(mm_compaction_defer_reset);
DEFINE_TRACEPOINT_ITER(mm_compaction_defer_reset, (struct zone * zone, int order), (zone, order))
DEFINE_TRACEPOINT(mm_compaction_kcompactd_sleep);
DEFINE_TRACEPOINT_ITER(mm_compaction_kcompactd_sleep, (int nid), (nid))
DEFINE_TRACEPOINT(mm_compaction_wakeup_kcompactd);
DEFINE_TRACEPOINT_ITER(mm_compaction_wakeup_kcompactd, (int nid, int order, int highest_zoneidx),
		       (nid, order, highest_zoneidx))
DEFINE_TRACEPOINT(mm_compaction_kcompactd_wake);
DEFINE_TRACEPOINT_ITER(mm_compaction_kcompactd_wake, (int nid, int order, int highest_zoneidx),
		       (nid, order, highest_zoneidx))
DEFINE_TRACEPOINT(mm_migrate_pages);
DEFINE_TRACEPOINT_ITER(mm_migrate_pages,
		       (unsigned long succeeded, unsigned long failed, unsigned long thp_succeeded,
			unsigned long thp_failed, unsigned long thp_split, int mode, int reason),
		       (succeeded, failed, thp_succeeded, thp_failed, thp_split, mode, reason))

// The published symbol lists, as __print_symbolic shows them.
#define ZONE_TYPE_SYMBOLS "{ 0, \"Normal\" }, { 1, \"HighMem\" }, { 2, \"Movable\" }"
#define COMPACT_RESULT_SYMBOLS                                                                         \
	"{ 0, \"not_suitable_zone\" }, { 1, \"skipped\" }, { 2, \"deferred\" }, { 3, \"no_suitable_page\" }, " \
	"{ 4, \"continue\" }, { 5, \"complete\" }, { 6, \"partial_skipped\" }, { 7, \"contended\" }, "     \
	"{ 8, \"success\" }"

namespace {

constexpr struct trace_print_flags zone_type_names[] = {
	{ZONE_NORMAL, "Normal"}, {ZONE_HIGHMEM, "HighMem"}, {ZONE_MOVABLE, "Movable"}, {0, nullptr}};

constexpr struct trace_print_flags compact_result_names[] = {
	{0, "not_suitable_zone"}, {1, "skipped"}, {2, "deferred"}, {3, "no_suitable_page"}, {4, "continue"},
	{5, "complete"},	  {6, "partial_skipped"}, {7, "contended"}, {8, "success"},	   {0, nullptr}};

const char *zone_name(struct trace_iterator *iter, int idx)
{
	return trace_print_symbols_seq(&iter->tmp_seq, unsigned(idx), zone_type_names);
}

const char *result_name(struct trace_iterator *iter, int ret)
{
	return trace_print_symbols_seq(&iter->tmp_seq, unsigned(ret), compact_result_names);
}

// mm_compaction_isolate_migratepages, mm_compaction_isolate_freepages
struct trace_event_raw_mm_compaction_isolate_template {
	struct trace_entry ent;
	unsigned long start_pfn;
	unsigned long end_pfn;
	unsigned long nr_scanned;
	unsigned long nr_taken;
	char __data[];
};

void trace_event_raw_event_mm_compaction_isolate_template(void *data, unsigned long start_pfn,
							  unsigned long end_pfn, unsigned long nr_scanned,
							  unsigned long nr_taken)
{
	using R = trace_event_raw_mm_compaction_isolate_template;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->start_pfn = start_pfn;
		e->end_pfn = end_pfn;
		e->nr_scanned = nr_scanned;
		e->nr_taken = nr_taken;
	});
}

enum print_line_t trace_raw_output_mm_compaction_isolate_template(struct trace_iterator *iter, int,
								  struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_isolate_template *>(iter->ent);
	return trace_event_output(iter, event, "range=(0x%lx ~ 0x%lx) nr_scanned=%lu nr_taken=%lu\n", f->start_pfn,
				  f->end_pfn, f->nr_scanned, f->nr_taken);
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_isolate_template[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_isolate_template, "unsigned long", start_pfn),
	TRACE_FIELD(trace_event_raw_mm_compaction_isolate_template, "unsigned long", end_pfn),
	TRACE_FIELD(trace_event_raw_mm_compaction_isolate_template, "unsigned long", nr_scanned),
	TRACE_FIELD(trace_event_raw_mm_compaction_isolate_template, "unsigned long", nr_taken),
	{},
};

constexpr char print_fmt_mm_compaction_isolate_template[] =
	"\"range=(0x%lx ~ 0x%lx) nr_scanned=%lu nr_taken=%lu\", REC->start_pfn, REC->end_pfn, REC->nr_scanned, "
	"REC->nr_taken";

// mm_compaction_migratepages: a failed migration's pages still listed
// count as failed.
struct trace_event_raw_mm_compaction_migratepages {
	struct trace_entry ent;
	unsigned long nr_migrated;
	unsigned long nr_failed;
	char __data[];
};

void trace_event_raw_event_mm_compaction_migratepages(void *data, unsigned long nr_all, int migrate_rc,
						      struct list_head *migratepages)
{
	using R = trace_event_raw_mm_compaction_migratepages;
	unsigned long nr_failed = 0;
	if (migrate_rc >= 0) {
		nr_failed = unsigned(migrate_rc);
	} else {
		struct list_head *pos;
		list_for_each(pos, migratepages)
			nr_failed++;
	}
	trace_event_write<R>(data, 0, [&](R *e) {
		e->nr_migrated = nr_all - nr_failed;
		e->nr_failed = nr_failed;
	});
}

enum print_line_t trace_raw_output_mm_compaction_migratepages(struct trace_iterator *iter, int,
							      struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_migratepages *>(iter->ent);
	return trace_event_output(iter, event, "nr_migrated=%lu nr_failed=%lu\n", f->nr_migrated, f->nr_failed);
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_migratepages[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_migratepages, "unsigned long", nr_migrated),
	TRACE_FIELD(trace_event_raw_mm_compaction_migratepages, "unsigned long", nr_failed),
	{},
};

constexpr char print_fmt_mm_compaction_migratepages[] =
	"\"nr_migrated=%lu nr_failed=%lu\", REC->nr_migrated, REC->nr_failed";

// mm_compaction_begin
struct trace_event_raw_mm_compaction_begin {
	struct trace_entry ent;
	unsigned long zone_start;
	unsigned long migrate_pfn;
	unsigned long free_pfn;
	unsigned long zone_end;
	bool sync;
	char __data[];
};

void trace_event_raw_event_mm_compaction_begin(void *data, unsigned long zone_start, unsigned long migrate_pfn,
					       unsigned long free_pfn, unsigned long zone_end, bool sync)
{
	using R = trace_event_raw_mm_compaction_begin;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->zone_start = zone_start;
		e->migrate_pfn = migrate_pfn;
		e->free_pfn = free_pfn;
		e->zone_end = zone_end;
		e->sync = sync;
	});
}

enum print_line_t trace_raw_output_mm_compaction_begin(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_begin *>(iter->ent);
	return trace_event_output(iter, event,
				  "zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s\n",
				  f->zone_start, f->migrate_pfn, f->free_pfn, f->zone_end, f->sync ? "sync" : "async");
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_begin[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_begin, "unsigned long", zone_start),
	TRACE_FIELD(trace_event_raw_mm_compaction_begin, "unsigned long", migrate_pfn),
	TRACE_FIELD(trace_event_raw_mm_compaction_begin, "unsigned long", free_pfn),
	TRACE_FIELD(trace_event_raw_mm_compaction_begin, "unsigned long", zone_end),
	TRACE_FIELD(trace_event_raw_mm_compaction_begin, "bool", sync),
	{},
};

constexpr char print_fmt_mm_compaction_begin[] =
	"\"zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s\", REC->zone_start, "
	"REC->migrate_pfn, REC->free_pfn, REC->zone_end, REC->sync ? \"sync\" : \"async\"";

// mm_compaction_end
struct trace_event_raw_mm_compaction_end {
	struct trace_entry ent;
	unsigned long zone_start;
	unsigned long migrate_pfn;
	unsigned long free_pfn;
	unsigned long zone_end;
	bool sync;
	int status;
	char __data[];
};

void trace_event_raw_event_mm_compaction_end(void *data, unsigned long zone_start, unsigned long migrate_pfn,
					     unsigned long free_pfn, unsigned long zone_end, bool sync, int status)
{
	using R = trace_event_raw_mm_compaction_end;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->zone_start = zone_start;
		e->migrate_pfn = migrate_pfn;
		e->free_pfn = free_pfn;
		e->zone_end = zone_end;
		e->sync = sync;
		e->status = status;
	});
}

enum print_line_t trace_raw_output_mm_compaction_end(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_end *>(iter->ent);
	return trace_event_output(iter, event,
				  "zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s "
				  "status=%s\n",
				  f->zone_start, f->migrate_pfn, f->free_pfn, f->zone_end, f->sync ? "sync" : "async",
				  result_name(iter, f->status));
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_end[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_end, "unsigned long", zone_start),
	TRACE_FIELD(trace_event_raw_mm_compaction_end, "unsigned long", migrate_pfn),
	TRACE_FIELD(trace_event_raw_mm_compaction_end, "unsigned long", free_pfn),
	TRACE_FIELD(trace_event_raw_mm_compaction_end, "unsigned long", zone_end),
	TRACE_FIELD(trace_event_raw_mm_compaction_end, "bool", sync),
	TRACE_FIELD(trace_event_raw_mm_compaction_end, "int", status),
	{},
};

constexpr char print_fmt_mm_compaction_end[] =
	"\"zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s status=%s\", REC->zone_start, "
	"REC->migrate_pfn, REC->free_pfn, REC->zone_end, REC->sync ? \"sync\" : \"async\", "
	"__print_symbolic(REC->status, " COMPACT_RESULT_SYMBOLS ")";

// mm_compaction_finished, mm_compaction_suitable
struct trace_event_raw_mm_compaction_suitable_template {
	struct trace_entry ent;
	int nid;
	int idx;
	int order;
	int ret;
	char __data[];
};

void trace_event_raw_event_mm_compaction_suitable_template(void *data, struct zone *zone, int order, int ret)
{
	using R = trace_event_raw_mm_compaction_suitable_template;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->nid = 0;
		e->idx = zone_idx(zone);
		e->order = order;
		e->ret = ret;
	});
}

enum print_line_t trace_raw_output_mm_compaction_suitable_template(struct trace_iterator *iter, int,
								   struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_suitable_template *>(iter->ent);
	return trace_event_output(iter, event, "node=%d zone=%-8s order=%d ret=%s\n", f->nid, zone_name(iter, f->idx),
				  f->order, result_name(iter, f->ret));
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_suitable_template[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_suitable_template, "int", nid),
	TRACE_FIELD(trace_event_raw_mm_compaction_suitable_template, "enum zone_type", idx),
	TRACE_FIELD(trace_event_raw_mm_compaction_suitable_template, "int", order),
	TRACE_FIELD(trace_event_raw_mm_compaction_suitable_template, "int", ret),
	{},
};

constexpr char print_fmt_mm_compaction_suitable_template[] =
	"\"node=%d zone=%-8s order=%d ret=%s\", REC->nid, __print_symbolic(REC->idx, " ZONE_TYPE_SYMBOLS "), "
	"REC->order, __print_symbolic(REC->ret, " COMPACT_RESULT_SYMBOLS ")";

// mm_compaction_try_to_compact_pages
struct trace_event_raw_mm_compaction_try_to_compact_pages {
	struct trace_entry ent;
	int order;
	unsigned int gfp_mask;
	int prio;
	char __data[];
};

void trace_event_raw_event_mm_compaction_try_to_compact_pages(void *data, int order, unsigned int gfp_mask,
							      int prio)
{
	using R = trace_event_raw_mm_compaction_try_to_compact_pages;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->order = order;
		e->gfp_mask = gfp_mask;
		e->prio = prio;
	});
}

enum print_line_t trace_raw_output_mm_compaction_try_to_compact_pages(struct trace_iterator *iter, int,
								      struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_try_to_compact_pages *>(iter->ent);
	const char *gfp = f->gfp_mask ? trace_print_flags_seq(&iter->tmp_seq, "|", f->gfp_mask, gfpflag_names) : "none";
	return trace_event_output(iter, event, "order=%d gfp_mask=%s priority=%d\n", f->order, gfp, f->prio);
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_try_to_compact_pages[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_try_to_compact_pages, "int", order),
	TRACE_FIELD(trace_event_raw_mm_compaction_try_to_compact_pages, "gfp_t", gfp_mask),
	TRACE_FIELD(trace_event_raw_mm_compaction_try_to_compact_pages, "int", prio),
	{},
};

constexpr char print_fmt_mm_compaction_try_to_compact_pages[] =
	"\"order=%d gfp_mask=%s priority=%d\", REC->order, (REC->gfp_mask) ? __print_flags(REC->gfp_mask, \"|\", "
	"gfpflag_string) : \"none\", REC->prio";

// mm_compaction_deferred, mm_compaction_defer_compaction,
// mm_compaction_defer_reset: the zone's deferral state as it is now.
struct trace_event_raw_mm_compaction_defer_template {
	struct trace_entry ent;
	int nid;
	int idx;
	int order;
	unsigned int considered;
	unsigned int defer_shift;
	int order_failed;
	char __data[];
};

void trace_event_raw_event_mm_compaction_defer_template(void *data, struct zone *zone, int order)
{
	using R = trace_event_raw_mm_compaction_defer_template;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->nid = 0;
		e->idx = zone_idx(zone);
		e->order = order;
		e->considered = zone->compact_considered;
		e->defer_shift = zone->compact_defer_shift;
		e->order_failed = zone->compact_order_failed;
	});
}

enum print_line_t trace_raw_output_mm_compaction_defer_template(struct trace_iterator *iter, int,
								struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_defer_template *>(iter->ent);
	// A shift past the word's width (never stored by compaction) shows 0.
	unsigned long limit = f->defer_shift < 32 ? 1UL << f->defer_shift : 0;
	return trace_event_output(iter, event, "node=%d zone=%-8s order=%d order_failed=%d consider=%u limit=%lu\n",
				  f->nid, zone_name(iter, f->idx), f->order, f->order_failed, f->considered, limit);
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_defer_template[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_defer_template, "int", nid),
	TRACE_FIELD(trace_event_raw_mm_compaction_defer_template, "enum zone_type", idx),
	TRACE_FIELD(trace_event_raw_mm_compaction_defer_template, "int", order),
	TRACE_FIELD(trace_event_raw_mm_compaction_defer_template, "unsigned int", considered),
	TRACE_FIELD(trace_event_raw_mm_compaction_defer_template, "unsigned int", defer_shift),
	TRACE_FIELD(trace_event_raw_mm_compaction_defer_template, "int", order_failed),
	{},
};

constexpr char print_fmt_mm_compaction_defer_template[] =
	"\"node=%d zone=%-8s order=%d order_failed=%d consider=%u limit=%lu\", REC->nid, "
	"__print_symbolic(REC->idx, " ZONE_TYPE_SYMBOLS "), REC->order, REC->order_failed, REC->considered, "
	"1UL << REC->defer_shift";

// mm_compaction_kcompactd_sleep
struct trace_event_raw_mm_compaction_kcompactd_sleep {
	struct trace_entry ent;
	int nid;
	char __data[];
};

void trace_event_raw_event_mm_compaction_kcompactd_sleep(void *data, int nid)
{
	using R = trace_event_raw_mm_compaction_kcompactd_sleep;
	trace_event_write<R>(data, 0, [&](R *e) { e->nid = nid; });
}

enum print_line_t trace_raw_output_mm_compaction_kcompactd_sleep(struct trace_iterator *iter, int,
								 struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_kcompactd_sleep *>(iter->ent);
	return trace_event_output(iter, event, "nid=%d\n", f->nid);
}

constexpr struct trace_event_fields trace_event_fields_mm_compaction_kcompactd_sleep[] = {
	TRACE_FIELD(trace_event_raw_mm_compaction_kcompactd_sleep, "int", nid),
	{},
};

constexpr char print_fmt_mm_compaction_kcompactd_sleep[] = "\"nid=%d\", REC->nid";

// mm_compaction_wakeup_kcompactd, mm_compaction_kcompactd_wake
struct trace_event_raw_kcompactd_wake_template {
	struct trace_entry ent;
	int nid;
	int order;
	int highest_zoneidx;
	char __data[];
};

void trace_event_raw_event_kcompactd_wake_template(void *data, int nid, int order, int highest_zoneidx)
{
	using R = trace_event_raw_kcompactd_wake_template;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->nid = nid;
		e->order = order;
		e->highest_zoneidx = highest_zoneidx;
	});
}

enum print_line_t trace_raw_output_kcompactd_wake_template(struct trace_iterator *iter, int,
							   struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_kcompactd_wake_template *>(iter->ent);
	return trace_event_output(iter, event, "nid=%d order=%d classzone_idx=%-8s\n", f->nid, f->order,
				  zone_name(iter, f->highest_zoneidx));
}

constexpr struct trace_event_fields trace_event_fields_kcompactd_wake_template[] = {
	TRACE_FIELD(trace_event_raw_kcompactd_wake_template, "int", nid),
	TRACE_FIELD(trace_event_raw_kcompactd_wake_template, "int", order),
	TRACE_FIELD(trace_event_raw_kcompactd_wake_template, "enum zone_type", highest_zoneidx),
	{},
};

constexpr char print_fmt_kcompactd_wake_template[] =
	"\"nid=%d order=%d classzone_idx=%-8s\", REC->nid, REC->order, __print_symbolic(REC->highest_zoneidx, "
	ZONE_TYPE_SYMBOLS ")";

// mm_migrate_pages
struct trace_event_raw_mm_migrate_pages {
	struct trace_entry ent;
	unsigned long succeeded;
	unsigned long failed;
	unsigned long thp_succeeded;
	unsigned long thp_failed;
	unsigned long thp_split;
	int mode;
	int reason;
	char __data[];
};

void trace_event_raw_event_mm_migrate_pages(void *data, unsigned long succeeded, unsigned long failed,
					    unsigned long thp_succeeded, unsigned long thp_failed,
					    unsigned long thp_split, int mode, int reason)
{
	using R = trace_event_raw_mm_migrate_pages;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->succeeded = succeeded;
		e->failed = failed;
		e->thp_succeeded = thp_succeeded;
		e->thp_failed = thp_failed;
		e->thp_split = thp_split;
		e->mode = mode;
		e->reason = reason;
	});
}

enum print_line_t trace_raw_output_mm_migrate_pages(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags modes[] = {
		{0, "MIGRATE_ASYNC"}, {1, "MIGRATE_SYNC_LIGHT"}, {2, "MIGRATE_SYNC"}, {0, nullptr}};
	static constexpr struct trace_print_flags reasons[] = {
		{0, "compaction"},	 {1, "memory_failure"}, {2, "memory_hotplug"}, {3, "syscall_or_cpuset"},
		{4, "mempolicy_mbind"}, {5, "numa_misplaced"}, {6, "contig_range"},   {0, nullptr}};
	auto *f = reinterpret_cast<struct trace_event_raw_mm_migrate_pages *>(iter->ent);
	const char *mode = trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->mode), modes);
	const char *reason = trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->reason), reasons);
	return trace_event_output(iter, event,
				  "nr_succeeded=%lu nr_failed=%lu nr_thp_succeeded=%lu nr_thp_failed=%lu "
				  "nr_thp_split=%lu mode=%s reason=%s\n",
				  f->succeeded, f->failed, f->thp_succeeded, f->thp_failed, f->thp_split, mode, reason);
}

constexpr struct trace_event_fields trace_event_fields_mm_migrate_pages[] = {
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "unsigned long", succeeded),
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "unsigned long", failed),
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "unsigned long", thp_succeeded),
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "unsigned long", thp_failed),
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "unsigned long", thp_split),
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "enum migrate_mode", mode),
	TRACE_FIELD(trace_event_raw_mm_migrate_pages, "int", reason),
	{},
};

constexpr char print_fmt_mm_migrate_pages[] =
	"\"nr_succeeded=%lu nr_failed=%lu nr_thp_succeeded=%lu nr_thp_failed=%lu nr_thp_split=%lu mode=%s "
	"reason=%s\", REC->succeeded, REC->failed, REC->thp_succeeded, REC->thp_failed, REC->thp_split, "
	"__print_symbolic(REC->mode, { 0, \"MIGRATE_ASYNC\" }, { 1, \"MIGRATE_SYNC_LIGHT\" }, "
	"{ 2, \"MIGRATE_SYNC\" }), __print_symbolic(REC->reason, { 0, \"compaction\" }, { 1, \"memory_failure\" }, "
	"{ 2, \"memory_hotplug\" }, { 3, \"syscall_or_cpuset\" }, { 4, \"mempolicy_mbind\" }, "
	"{ 5, \"numa_misplaced\" }, { 6, \"contig_range\" })";

} // namespace

DEFINE_EVENT_CLASS_DESC(mm_compaction_isolate_template, "compaction");
DEFINE_EVENT_CALL(mm_compaction_isolate_template, mm_compaction_isolate_migratepages);
DEFINE_EVENT_CALL(mm_compaction_isolate_template, mm_compaction_isolate_freepages);
DEFINE_EVENT_CLASS_DESC(mm_compaction_migratepages, "compaction");
DEFINE_EVENT_CALL(mm_compaction_migratepages, mm_compaction_migratepages);
DEFINE_EVENT_CLASS_DESC(mm_compaction_begin, "compaction");
DEFINE_EVENT_CALL(mm_compaction_begin, mm_compaction_begin);
DEFINE_EVENT_CLASS_DESC(mm_compaction_end, "compaction");
DEFINE_EVENT_CALL(mm_compaction_end, mm_compaction_end);
DEFINE_EVENT_CLASS_DESC(mm_compaction_suitable_template, "compaction");
DEFINE_EVENT_CALL(mm_compaction_suitable_template, mm_compaction_finished);
DEFINE_EVENT_CALL(mm_compaction_suitable_template, mm_compaction_suitable);
DEFINE_EVENT_CLASS_DESC(mm_compaction_try_to_compact_pages, "compaction");
DEFINE_EVENT_CALL(mm_compaction_try_to_compact_pages, mm_compaction_try_to_compact_pages);
DEFINE_EVENT_CLASS_DESC(mm_compaction_defer_template, "compaction");
DEFINE_EVENT_CALL(mm_compaction_defer_template, mm_compaction_deferred);
DEFINE_EVENT_CALL(mm_compaction_defer_template, mm_compaction_defer_compaction);
DEFINE_EVENT_CALL(mm_compaction_defer_template, mm_compaction_defer_reset);
DEFINE_EVENT_CLASS_DESC(mm_compaction_kcompactd_sleep, "compaction");
DEFINE_EVENT_CALL(mm_compaction_kcompactd_sleep, mm_compaction_kcompactd_sleep);
DEFINE_EVENT_CLASS_DESC(kcompactd_wake_template, "compaction");
DEFINE_EVENT_CALL(kcompactd_wake_template, mm_compaction_wakeup_kcompactd);
DEFINE_EVENT_CALL(kcompactd_wake_template, mm_compaction_kcompactd_wake);
DEFINE_EVENT_CLASS_DESC(mm_migrate_pages, "migrate");
DEFINE_EVENT_CALL(mm_migrate_pages, mm_migrate_pages);
// clang-format on

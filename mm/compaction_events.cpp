// The compaction and migration trace events: scanner passes, migrations of
// isolated pages, zone runs, the checks that end or refuse a run, deferral,
// kcompactd ("compaction"), and each migrate_pages call ("migrate").
#include <ovrin/list.h>
#include <ovrin/mmzone.h>
#include <ovrin/trace_compaction.h>
#include <ovrin/trace_event_define.h>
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
#define COMPACT_RESULT_SYMBOLS                                                                                 \
	"{ 0, \"not_suitable_zone\" }, { 1, \"skipped\" }, { 2, \"deferred\" }, { 3, \"no_suitable_page\" }, " \
	"{ 4, \"continue\" }, { 5, \"complete\" }, { 6, \"partial_skipped\" }, { 7, \"contended\" }, "         \
	"{ 8, \"success\" }"

namespace {

constexpr struct trace_print_flags zone_type_names[] = {
	{ZONE_NORMAL, "Normal"}, {ZONE_HIGHMEM, "HighMem"}, {ZONE_MOVABLE, "Movable"}, {0, nullptr}};

constexpr struct trace_print_flags compact_result_names[] = {
	{0, "not_suitable_zone"}, {1, "skipped"},	  {2, "deferred"},  {3, "no_suitable_page"}, {4, "continue"},
	{5, "complete"},	  {6, "partial_skipped"}, {7, "contended"}, {8, "success"},	     {0, nullptr}};

const char *zone_name(struct trace_iterator *iter, int idx)
{
	return trace_print_symbols_seq(&iter->tmp_seq, unsigned(idx), zone_type_names);
}

const char *result_name(struct trace_iterator *iter, int ret)
{
	return trace_print_symbols_seq(&iter->tmp_seq, unsigned(ret), compact_result_names);
}

// The pages a migration failed on: its count, or after an error the
// pages still listed.
unsigned long migrate_failed(int migrate_rc, struct list_head *migratepages)
{
	if (migrate_rc >= 0)
		return unsigned(migrate_rc);
	unsigned long nr_failed = 0;
	struct list_head *pos;
	list_for_each(pos, migratepages)
		nr_failed++;
	return nr_failed;
}

} // namespace

// mm_compaction_isolate_migratepages, mm_compaction_isolate_freepages
#define MM_COMPACTION_ISOLATE_TEMPLATE_FIELDS(F)                         \
	F(field, "unsigned long", unsigned long, start_pfn, start_pfn)   \
	F(field, "unsigned long", unsigned long, end_pfn, end_pfn)       \
	F(field, "unsigned long", unsigned long, nr_scanned, nr_scanned) \
	F(field, "unsigned long", unsigned long, nr_taken, nr_taken)
TRACE_CLASS_RECORD(mm_compaction_isolate_template, MM_COMPACTION_ISOLATE_TEMPLATE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_isolate_template(struct trace_iterator *iter, int,
								  struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_isolate_template *>(iter->ent);
	return trace_event_output(iter, event, "range=(0x%lx ~ 0x%lx) nr_scanned=%lu nr_taken=%lu\n", f->start_pfn,
				  f->end_pfn, f->nr_scanned, f->nr_taken);
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_compaction_isolate_template, "compaction",
	(unsigned long start_pfn, unsigned long end_pfn, unsigned long nr_scanned, unsigned long nr_taken),
	MM_COMPACTION_ISOLATE_TEMPLATE_FIELDS,
	"\"range=(0x%lx ~ 0x%lx) nr_scanned=%lu nr_taken=%lu\", REC->start_pfn, REC->end_pfn, REC->nr_scanned, "
	"REC->nr_taken");
TRACE_EVENT_OF(mm_compaction_isolate_template, mm_compaction_isolate_migratepages);
TRACE_EVENT_OF(mm_compaction_isolate_template, mm_compaction_isolate_freepages);

// mm_compaction_migratepages: a failed migration's pages still listed
// count as failed.  Both fields come from one count, made before the
// record is reserved, so that the list is walked once and outside it: the
// one writer here the definitions cannot make.
#define MM_COMPACTION_MIGRATEPAGES_FIELDS(F)                                      \
	F(field, "unsigned long", unsigned long, nr_migrated, nr_all - nr_failed) \
	F(field, "unsigned long", unsigned long, nr_failed, nr_failed)
TRACE_CLASS_RECORD(mm_compaction_migratepages, MM_COMPACTION_MIGRATEPAGES_FIELDS);
namespace {
void trace_event_raw_event_mm_compaction_migratepages(void *data, unsigned long nr_all, int migrate_rc,
						      struct list_head *migratepages)
{
	using R = trace_event_raw_mm_compaction_migratepages;
	const unsigned long nr_failed = migrate_failed(migrate_rc, migratepages);
	trace_event_write<R>(data, 0, [&](R *e) { MM_COMPACTION_MIGRATEPAGES_FIELDS(TRACE_DEF_STORE) });
}

enum print_line_t trace_raw_output_mm_compaction_migratepages(struct trace_iterator *iter, int,
							      struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_migratepages *>(iter->ent);
	return trace_event_output(iter, event, "nr_migrated=%lu nr_failed=%lu\n", f->nr_migrated, f->nr_failed);
}

constexpr char print_fmt_mm_compaction_migratepages[] =
	"\"nr_migrated=%lu nr_failed=%lu\", REC->nr_migrated, REC->nr_failed";
} // namespace
TRACE_CLASS_DESC(mm_compaction_migratepages, "compaction");
TRACE_EVENT_OF(mm_compaction_migratepages, mm_compaction_migratepages);

// mm_compaction_begin
#define MM_COMPACTION_BEGIN_FIELDS(F)                                      \
	F(field, "unsigned long", unsigned long, zone_start, zone_start)   \
	F(field, "unsigned long", unsigned long, migrate_pfn, migrate_pfn) \
	F(field, "unsigned long", unsigned long, free_pfn, free_pfn)       \
	F(field, "unsigned long", unsigned long, zone_end, zone_end)       \
	F(field, "bool", bool, sync, sync)
TRACE_CLASS_RECORD(mm_compaction_begin, MM_COMPACTION_BEGIN_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_begin(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_begin *>(iter->ent);
	return trace_event_output(iter, event,
				  "zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s\n",
				  f->zone_start, f->migrate_pfn, f->free_pfn, f->zone_end, f->sync ? "sync" : "async");
}
} // namespace
TRACE_CLASS_RENDERED(mm_compaction_begin, "compaction",
		     (unsigned long zone_start, unsigned long migrate_pfn, unsigned long free_pfn,
		      unsigned long zone_end, bool sync),
		     MM_COMPACTION_BEGIN_FIELDS,
		     "\"zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s\", REC->zone_start, "
		     "REC->migrate_pfn, REC->free_pfn, REC->zone_end, REC->sync ? \"sync\" : \"async\"");
TRACE_EVENT_OF(mm_compaction_begin, mm_compaction_begin);

// mm_compaction_end
#define MM_COMPACTION_END_FIELDS(F)                                        \
	F(field, "unsigned long", unsigned long, zone_start, zone_start)   \
	F(field, "unsigned long", unsigned long, migrate_pfn, migrate_pfn) \
	F(field, "unsigned long", unsigned long, free_pfn, free_pfn)       \
	F(field, "unsigned long", unsigned long, zone_end, zone_end)       \
	F(field, "bool", bool, sync, sync)                                 \
	F(field, "int", int, status, status)
TRACE_CLASS_RECORD(mm_compaction_end, MM_COMPACTION_END_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_end(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_end *>(iter->ent);
	return trace_event_output(iter, event,
				  "zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s "
				  "status=%s\n",
				  f->zone_start, f->migrate_pfn, f->free_pfn, f->zone_end, f->sync ? "sync" : "async",
				  result_name(iter, f->status));
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_compaction_end, "compaction",
	(unsigned long zone_start, unsigned long migrate_pfn, unsigned long free_pfn, unsigned long zone_end, bool sync,
	 int status),
	MM_COMPACTION_END_FIELDS,
	"\"zone_start=0x%lx migrate_pfn=0x%lx free_pfn=0x%lx zone_end=0x%lx, mode=%s status=%s\", REC->zone_start, "
	"REC->migrate_pfn, REC->free_pfn, REC->zone_end, REC->sync ? \"sync\" : \"async\", "
	"__print_symbolic(REC->status, " COMPACT_RESULT_SYMBOLS ")");
TRACE_EVENT_OF(mm_compaction_end, mm_compaction_end);

// mm_compaction_finished, mm_compaction_suitable
#define MM_COMPACTION_SUITABLE_TEMPLATE_FIELDS(F)            \
	F(field, "int", int, nid, 0)                         \
	F(field, "enum zone_type", int, idx, zone_idx(zone)) \
	F(field, "int", int, order, order)                   \
	F(field, "int", int, ret, ret)
TRACE_CLASS_RECORD(mm_compaction_suitable_template, MM_COMPACTION_SUITABLE_TEMPLATE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_suitable_template(struct trace_iterator *iter, int,
								   struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_suitable_template *>(iter->ent);
	return trace_event_output(iter, event, "node=%d zone=%-8s order=%d ret=%s\n", f->nid, zone_name(iter, f->idx),
				  f->order, result_name(iter, f->ret));
}
} // namespace
TRACE_CLASS_RENDERED(mm_compaction_suitable_template, "compaction", (struct zone * zone, int order, int ret),
		     MM_COMPACTION_SUITABLE_TEMPLATE_FIELDS,
		     "\"node=%d zone=%-8s order=%d ret=%s\", REC->nid, __print_symbolic(REC->idx, " ZONE_TYPE_SYMBOLS
		     "), "
		     "REC->order, __print_symbolic(REC->ret, " COMPACT_RESULT_SYMBOLS ")");
TRACE_EVENT_OF(mm_compaction_suitable_template, mm_compaction_finished);
TRACE_EVENT_OF(mm_compaction_suitable_template, mm_compaction_suitable);

// mm_compaction_try_to_compact_pages
#define MM_COMPACTION_TRY_TO_COMPACT_PAGES_FIELDS(F)        \
	F(field, "int", int, order, order)                  \
	F(field, "gfp_t", unsigned int, gfp_mask, gfp_mask) \
	F(field, "int", int, prio, prio)
TRACE_CLASS_RECORD(mm_compaction_try_to_compact_pages, MM_COMPACTION_TRY_TO_COMPACT_PAGES_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_try_to_compact_pages(struct trace_iterator *iter, int,
								      struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_try_to_compact_pages *>(iter->ent);
	const char *gfp = f->gfp_mask ? trace_print_flags_seq(&iter->tmp_seq, "|", f->gfp_mask, gfpflag_names) : "none";
	return trace_event_output(iter, event, "order=%d gfp_mask=%s priority=%d\n", f->order, gfp, f->prio);
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_compaction_try_to_compact_pages, "compaction", (int order, unsigned int gfp_mask, int prio),
	MM_COMPACTION_TRY_TO_COMPACT_PAGES_FIELDS,
	"\"order=%d gfp_mask=%s priority=%d\", REC->order, (REC->gfp_mask) ? __print_flags(REC->gfp_mask, \"|\", "
	"gfpflag_string) : \"none\", REC->prio");
TRACE_EVENT_OF(mm_compaction_try_to_compact_pages, mm_compaction_try_to_compact_pages);

// mm_compaction_deferred, mm_compaction_defer_compaction,
// mm_compaction_defer_reset: the zone's deferral state as it is now.
#define MM_COMPACTION_DEFER_TEMPLATE_FIELDS(F)                                         \
	F(field, "int", int, nid, 0)                                                   \
	F(field, "enum zone_type", int, idx, zone_idx(zone))                           \
	F(field, "int", int, order, order)                                             \
	F(field, "unsigned int", unsigned int, considered, zone->compact_considered)   \
	F(field, "unsigned int", unsigned int, defer_shift, zone->compact_defer_shift) \
	F(field, "int", int, order_failed, zone->compact_order_failed)
TRACE_CLASS_RECORD(mm_compaction_defer_template, MM_COMPACTION_DEFER_TEMPLATE_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_defer_template(struct trace_iterator *iter, int,
								struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_defer_template *>(iter->ent);
	// A shift past the word's width (never stored by compaction) shows 0.
	unsigned long limit = f->defer_shift < 32 ? 1UL << f->defer_shift : 0;
	return trace_event_output(iter, event, "node=%d zone=%-8s order=%d order_failed=%d consider=%u limit=%lu\n",
				  f->nid, zone_name(iter, f->idx), f->order, f->order_failed, f->considered, limit);
}
} // namespace
TRACE_CLASS_RENDERED(mm_compaction_defer_template, "compaction", (struct zone * zone, int order),
		     MM_COMPACTION_DEFER_TEMPLATE_FIELDS,
		     "\"node=%d zone=%-8s order=%d order_failed=%d consider=%u limit=%lu\", REC->nid, "
		     "__print_symbolic(REC->idx, " ZONE_TYPE_SYMBOLS
		     "), REC->order, REC->order_failed, REC->considered, "
		     "1UL << REC->defer_shift");
TRACE_EVENT_OF(mm_compaction_defer_template, mm_compaction_deferred);
TRACE_EVENT_OF(mm_compaction_defer_template, mm_compaction_defer_compaction);
TRACE_EVENT_OF(mm_compaction_defer_template, mm_compaction_defer_reset);

// mm_compaction_kcompactd_sleep
#define MM_COMPACTION_KCOMPACTD_SLEEP_FIELDS(F) F(field, "int", int, nid, nid)
TRACE_CLASS_RECORD(mm_compaction_kcompactd_sleep, MM_COMPACTION_KCOMPACTD_SLEEP_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_compaction_kcompactd_sleep(struct trace_iterator *iter, int,
								 struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_mm_compaction_kcompactd_sleep *>(iter->ent);
	return trace_event_output(iter, event, "nid=%d\n", f->nid);
}
} // namespace
TRACE_CLASS_RENDERED(mm_compaction_kcompactd_sleep, "compaction", (int nid), MM_COMPACTION_KCOMPACTD_SLEEP_FIELDS,
		     "\"nid=%d\", REC->nid");
TRACE_EVENT_OF(mm_compaction_kcompactd_sleep, mm_compaction_kcompactd_sleep);

// mm_compaction_wakeup_kcompactd, mm_compaction_kcompactd_wake
#define KCOMPACTD_WAKE_TEMPLATE_FIELDS(F)  \
	F(field, "int", int, nid, nid)     \
	F(field, "int", int, order, order) \
	F(field, "enum zone_type", int, highest_zoneidx, highest_zoneidx)
TRACE_CLASS_RECORD(kcompactd_wake_template, KCOMPACTD_WAKE_TEMPLATE_FIELDS);
namespace {
enum print_line_t trace_raw_output_kcompactd_wake_template(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_kcompactd_wake_template *>(iter->ent);
	return trace_event_output(iter, event, "nid=%d order=%d classzone_idx=%-8s\n", f->nid, f->order,
				  zone_name(iter, f->highest_zoneidx));
}
} // namespace
TRACE_CLASS_RENDERED(kcompactd_wake_template, "compaction", (int nid, int order, int highest_zoneidx),
		     KCOMPACTD_WAKE_TEMPLATE_FIELDS,
		     "\"nid=%d order=%d classzone_idx=%-8s\", REC->nid, REC->order, "
		     "__print_symbolic(REC->highest_zoneidx, " ZONE_TYPE_SYMBOLS ")");
TRACE_EVENT_OF(kcompactd_wake_template, mm_compaction_wakeup_kcompactd);
TRACE_EVENT_OF(kcompactd_wake_template, mm_compaction_kcompactd_wake);

// mm_migrate_pages
#define MM_MIGRATE_PAGES_FIELDS(F)                                             \
	F(field, "unsigned long", unsigned long, succeeded, succeeded)         \
	F(field, "unsigned long", unsigned long, failed, failed)               \
	F(field, "unsigned long", unsigned long, thp_succeeded, thp_succeeded) \
	F(field, "unsigned long", unsigned long, thp_failed, thp_failed)       \
	F(field, "unsigned long", unsigned long, thp_split, thp_split)         \
	F(field, "enum migrate_mode", int, mode, mode)                         \
	F(field, "int", int, reason, reason)
TRACE_CLASS_RECORD(mm_migrate_pages, MM_MIGRATE_PAGES_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_migrate_pages(struct trace_iterator *iter, int, struct trace_event *event)
{
	static constexpr struct trace_print_flags modes[] = {
		{0, "MIGRATE_ASYNC"}, {1, "MIGRATE_SYNC_LIGHT"}, {2, "MIGRATE_SYNC"}, {0, nullptr}};
	static constexpr struct trace_print_flags reasons[] = {
		{0, "compaction"},	{1, "memory_failure"}, {2, "memory_hotplug"}, {3, "syscall_or_cpuset"},
		{4, "mempolicy_mbind"}, {5, "numa_misplaced"}, {6, "contig_range"},   {0, nullptr}};
	auto *f = reinterpret_cast<struct trace_event_raw_mm_migrate_pages *>(iter->ent);
	const char *mode = trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->mode), modes);
	const char *reason = trace_print_symbols_seq(&iter->tmp_seq, unsigned(f->reason), reasons);
	return trace_event_output(iter, event,
				  "nr_succeeded=%lu nr_failed=%lu nr_thp_succeeded=%lu nr_thp_failed=%lu "
				  "nr_thp_split=%lu mode=%s reason=%s\n",
				  f->succeeded, f->failed, f->thp_succeeded, f->thp_failed, f->thp_split, mode, reason);
}
} // namespace
TRACE_CLASS_RENDERED(
	mm_migrate_pages, "migrate",
	(unsigned long succeeded, unsigned long failed, unsigned long thp_succeeded, unsigned long thp_failed,
	 unsigned long thp_split, int mode, int reason),
	MM_MIGRATE_PAGES_FIELDS,
	"\"nr_succeeded=%lu nr_failed=%lu nr_thp_succeeded=%lu nr_thp_failed=%lu nr_thp_split=%lu mode=%s "
	"reason=%s\", REC->succeeded, REC->failed, REC->thp_succeeded, REC->thp_failed, REC->thp_split, "
	"__print_symbolic(REC->mode, { 0, \"MIGRATE_ASYNC\" }, { 1, \"MIGRATE_SYNC_LIGHT\" }, "
	"{ 2, \"MIGRATE_SYNC\" }), __print_symbolic(REC->reason, { 0, \"compaction\" }, { 1, \"memory_failure\" }, "
	"{ 2, \"memory_hotplug\" }, { 3, \"syscall_or_cpuset\" }, { 4, \"mempolicy_mbind\" }, "
	"{ 5, \"numa_misplaced\" }, { 6, \"contig_range\" })");
TRACE_EVENT_OF(mm_migrate_pages, mm_migrate_pages);

// Page reclaim's events: the LRU scans (isolation, the inactive and active
// passes, with the lists' flags by name), a page reclaim wrote out, kswapd's
// wake-ups and sleeps, and direct reclaim's start and result.  Allocation
// flags print by the allocator's names, as the kmem events do.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/mm.h>
#include <ovrin/swap.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_flags.h>
#include <ovrin/trace_vmscan.h>

#include "vmscan.h"

DEFINE_TRACEPOINT(mm_vmscan_lru_isolate);
DEFINE_TRACEPOINT_ITER(mm_vmscan_lru_isolate,
		       (int highest_zoneidx, int order, unsigned long nr_requested, unsigned long nr_scanned,
			unsigned long nr_skipped, unsigned long nr_taken, unsigned int isolate_mode, int lru),
		       (highest_zoneidx, order, nr_requested, nr_scanned, nr_skipped, nr_taken, isolate_mode, lru))
DEFINE_TRACEPOINT(mm_vmscan_lru_shrink_inactive);
DEFINE_TRACEPOINT_ITER(mm_vmscan_lru_shrink_inactive,
		       (int nid, unsigned long nr_scanned, unsigned long nr_reclaimed, const struct reclaim_stat *stat,
			int priority, int file),
		       (nid, nr_scanned, nr_reclaimed, stat, priority, file))
DEFINE_TRACEPOINT(mm_vmscan_lru_shrink_active);
DEFINE_TRACEPOINT_ITER(mm_vmscan_lru_shrink_active,
		       (int nid, unsigned long nr_taken, unsigned long nr_active, unsigned long nr_deactivated,
			unsigned long nr_referenced, int priority, int file),
		       (nid, nr_taken, nr_active, nr_deactivated, nr_referenced, priority, file))
DEFINE_TRACEPOINT(mm_vmscan_inactive_list_is_low);
DEFINE_TRACEPOINT_ITER(mm_vmscan_inactive_list_is_low,
		       (int nid, int reclaim_idx, unsigned long total_inactive, unsigned long inactive,
			unsigned long total_active, unsigned long active, unsigned long ratio, int file),
		       (nid, reclaim_idx, total_inactive, inactive, total_active, active, ratio, file))
DEFINE_TRACEPOINT(mm_vmscan_node_reclaim_begin);
DEFINE_TRACEPOINT_ITER(mm_vmscan_node_reclaim_begin, (int nid, int order, gfp_t gfp_flags), (nid, order, gfp_flags))
DEFINE_TRACEPOINT(mm_vmscan_node_reclaim_end);
DEFINE_TRACEPOINT_ITER(mm_vmscan_node_reclaim_end, (unsigned long nr_reclaimed), (nr_reclaimed))
DEFINE_TRACEPOINT(mm_vmscan_writepage);
DEFINE_TRACEPOINT_ITER(mm_vmscan_writepage, (struct page * page), (page))
DEFINE_TRACEPOINT(mm_vmscan_kswapd_sleep);
DEFINE_TRACEPOINT_ITER(mm_vmscan_kswapd_sleep, (int nid), (nid))
DEFINE_TRACEPOINT(mm_vmscan_kswapd_wake);
DEFINE_TRACEPOINT_ITER(mm_vmscan_kswapd_wake, (int nid, int zid, int order), (nid, zid, order))
DEFINE_TRACEPOINT(mm_vmscan_wakeup_kswapd);
DEFINE_TRACEPOINT_ITER(mm_vmscan_wakeup_kswapd, (int nid, int zid, int order, gfp_t gfp_flags),
		       (nid, zid, order, gfp_flags))
DEFINE_TRACEPOINT(mm_vmscan_direct_reclaim_begin);
DEFINE_TRACEPOINT_ITER(mm_vmscan_direct_reclaim_begin, (int order, gfp_t gfp_flags), (order, gfp_flags))
DEFINE_TRACEPOINT(mm_vmscan_direct_reclaim_end);
DEFINE_TRACEPOINT_ITER(mm_vmscan_direct_reclaim_end, (unsigned long nr_reclaimed), (nr_reclaimed))

static_assert(LRU_INACTIVE_ANON == 0 && LRU_ACTIVE_ANON == 1 && LRU_INACTIVE_FILE == 2 && LRU_ACTIVE_FILE == 3 &&
	      LRU_UNEVICTABLE == 4);

namespace {

const char *gfp_text(struct trace_iterator *iter, gfp_t gfp)
{
	return gfp ? trace_print_flags_seq(&iter->tmp_seq, "|", gfp, gfpflag_names) : "none";
}

} // namespace

#define MM_VMSCAN_LRU_ISOLATE_FIELDS(F)                                                                 \
	F(field, "int", int, highest_zoneidx, highest_zoneidx)                                           \
	F(field, "int", int, order, order)                                                               \
	F(field, "unsigned long", unsigned long, nr_requested, nr_requested)                             \
	F(field, "unsigned long", unsigned long, nr_scanned, nr_scanned)                                 \
	F(field, "unsigned long", unsigned long, nr_skipped, nr_skipped)                                 \
	F(field, "unsigned long", unsigned long, nr_taken, nr_taken)                                     \
	F(field, "isolate_mode_t", unsigned int, isolate_mode, isolate_mode)                             \
	F(field, "int", int, lru, lru)
TRACE_CLASS(mm_vmscan_lru_isolate, "vmscan",
	    (int highest_zoneidx, int order, unsigned long nr_requested, unsigned long nr_scanned,
	     unsigned long nr_skipped, unsigned long nr_taken, unsigned int isolate_mode, int lru),
	    MM_VMSCAN_LRU_ISOLATE_FIELDS,
	    "isolate_mode=%d classzone=%d order=%d nr_requested=%lu nr_scanned=%lu nr_skipped=%lu nr_taken=%lu lru=%s",
	    REC->isolate_mode, REC->highest_zoneidx, REC->order, REC->nr_requested, REC->nr_scanned,
	    REC->nr_skipped, REC->nr_taken,
	    __print_symbolic(REC->lru, { 0, "inactive_anon" }, { 1, "active_anon" }, { 2, "inactive_file" },
			     { 3, "active_file" }, { 4, "unevictable" }));
TRACE_EVENT_OF(mm_vmscan_lru_isolate, mm_vmscan_lru_isolate);

#define MM_VMSCAN_LRU_SHRINK_INACTIVE_FIELDS(F)                                                         \
	F(field, "int", int, nid, nid)                                                                   \
	F(field, "unsigned long", unsigned long, nr_scanned, nr_scanned)                                 \
	F(field, "unsigned long", unsigned long, nr_reclaimed, nr_reclaimed)                             \
	F(field, "unsigned long", unsigned long, nr_dirty, stat->nr_dirty)                               \
	F(field, "unsigned long", unsigned long, nr_writeback, stat->nr_writeback)                       \
	F(field, "unsigned long", unsigned long, nr_congested, stat->nr_congested)                       \
	F(field, "unsigned long", unsigned long, nr_immediate, stat->nr_immediate)                       \
	F(field, "unsigned int", unsigned int, nr_activate0, stat->nr_activate[0])                       \
	F(field, "unsigned int", unsigned int, nr_activate1, stat->nr_activate[1])                       \
	F(field, "unsigned long", unsigned long, nr_ref_keep, stat->nr_ref_keep)                         \
	F(field, "unsigned long", unsigned long, nr_unmap_fail, stat->nr_unmap_fail)                     \
	F(field, "int", int, priority, priority)                                                         \
	F(field, "int", int, reclaim_flags, int(trace_reclaim_flags(file)))
TRACE_CLASS(mm_vmscan_lru_shrink_inactive, "vmscan",
	    (int nid, unsigned long nr_scanned, unsigned long nr_reclaimed, const struct reclaim_stat *stat,
	     int priority, int file),
	    MM_VMSCAN_LRU_SHRINK_INACTIVE_FIELDS,
	    "nid=%d nr_scanned=%ld nr_reclaimed=%ld nr_dirty=%ld nr_writeback=%ld nr_congested=%ld nr_immediate=%ld nr_activate_anon=%d nr_activate_file=%d nr_ref_keep=%ld nr_unmap_fail=%ld priority=%d flags=%s",
	    REC->nid, REC->nr_scanned, REC->nr_reclaimed, REC->nr_dirty, REC->nr_writeback, REC->nr_congested,
	    REC->nr_immediate, REC->nr_activate0, REC->nr_activate1, REC->nr_ref_keep, REC->nr_unmap_fail,
	    REC->priority,
	    (REC->reclaim_flags) ? __print_flags(REC->reclaim_flags, "|", { 0x1, "RECLAIM_WB_ANON" },
						 { 0x2, "RECLAIM_WB_FILE" }, { 0x10, "RECLAIM_WB_MIXED" },
						 { 0x4, "RECLAIM_WB_SYNC" }, { 0x8, "RECLAIM_WB_ASYNC" })
				 : "RECLAIM_WB_NONE");
TRACE_EVENT_OF(mm_vmscan_lru_shrink_inactive, mm_vmscan_lru_shrink_inactive);

#define MM_VMSCAN_LRU_SHRINK_ACTIVE_FIELDS(F)                                                           \
	F(field, "int", int, nid, nid)                                                                   \
	F(field, "unsigned long", unsigned long, nr_taken, nr_taken)                                     \
	F(field, "unsigned long", unsigned long, nr_active, nr_active)                                   \
	F(field, "unsigned long", unsigned long, nr_deactivated, nr_deactivated)                         \
	F(field, "unsigned long", unsigned long, nr_referenced, nr_referenced)                           \
	F(field, "int", int, priority, priority)                                                         \
	F(field, "int", int, reclaim_flags, int(trace_reclaim_flags(file)))
TRACE_CLASS(mm_vmscan_lru_shrink_active, "vmscan",
	    (int nid, unsigned long nr_taken, unsigned long nr_active, unsigned long nr_deactivated,
	     unsigned long nr_referenced, int priority, int file),
	    MM_VMSCAN_LRU_SHRINK_ACTIVE_FIELDS,
	    "nid=%d nr_taken=%ld nr_active=%ld nr_deactivated=%ld nr_referenced=%ld priority=%d flags=%s", REC->nid,
	    REC->nr_taken, REC->nr_active, REC->nr_deactivated, REC->nr_referenced, REC->priority,
	    (REC->reclaim_flags) ? __print_flags(REC->reclaim_flags, "|", { 0x1, "RECLAIM_WB_ANON" },
						 { 0x2, "RECLAIM_WB_FILE" }, { 0x10, "RECLAIM_WB_MIXED" },
						 { 0x4, "RECLAIM_WB_SYNC" }, { 0x8, "RECLAIM_WB_ASYNC" })
				 : "RECLAIM_WB_NONE");
TRACE_EVENT_OF(mm_vmscan_lru_shrink_active, mm_vmscan_lru_shrink_active);

#define MM_VMSCAN_INACTIVE_LIST_IS_LOW_FIELDS(F)                                                        \
	F(field, "int", int, nid, nid)                                                                   \
	F(field, "int", int, reclaim_idx, reclaim_idx)                                                   \
	F(field, "unsigned long", unsigned long, total_inactive, total_inactive)                         \
	F(field, "unsigned long", unsigned long, inactive, inactive)                                     \
	F(field, "unsigned long", unsigned long, total_active, total_active)                             \
	F(field, "unsigned long", unsigned long, active, active)                                         \
	F(field, "unsigned long", unsigned long, ratio, ratio)                                           \
	F(field, "int", int, reclaim_flags, int(trace_reclaim_flags(file)))
TRACE_CLASS(mm_vmscan_inactive_list_is_low, "vmscan",
	    (int nid, int reclaim_idx, unsigned long total_inactive, unsigned long inactive,
	     unsigned long total_active, unsigned long active, unsigned long ratio, int file),
	    MM_VMSCAN_INACTIVE_LIST_IS_LOW_FIELDS,
	    "nid=%d reclaim_idx=%d total_inactive=%ld inactive=%ld total_active=%ld active=%ld ratio=%ld flags=%s",
	    REC->nid, REC->reclaim_idx, REC->total_inactive, REC->inactive, REC->total_active, REC->active,
	    REC->ratio,
	    (REC->reclaim_flags) ? __print_flags(REC->reclaim_flags, "|", { 0x1, "RECLAIM_WB_ANON" },
						 { 0x2, "RECLAIM_WB_FILE" }, { 0x10, "RECLAIM_WB_MIXED" },
						 { 0x4, "RECLAIM_WB_SYNC" }, { 0x8, "RECLAIM_WB_ASYNC" })
				 : "RECLAIM_WB_NONE");
TRACE_EVENT_OF(mm_vmscan_inactive_list_is_low, mm_vmscan_inactive_list_is_low);

#define MM_VMSCAN_WRITEPAGE_FIELDS(F)                                                                   \
	F(field, "unsigned long", unsigned long, pfn, page_to_pfn(page))                                 \
	F(field, "int", int, reclaim_flags, int(trace_reclaim_flags(page_is_file_lru(page))))
TRACE_CLASS(mm_vmscan_writepage, "vmscan", (struct page * page), MM_VMSCAN_WRITEPAGE_FIELDS,
	    "page=%p pfn=%lu flags=%s", pfn_to_page(REC->pfn), REC->pfn,
	    (REC->reclaim_flags) ? __print_flags(REC->reclaim_flags, "|", { 0x1, "RECLAIM_WB_ANON" },
						 { 0x2, "RECLAIM_WB_FILE" }, { 0x10, "RECLAIM_WB_MIXED" },
						 { 0x4, "RECLAIM_WB_SYNC" }, { 0x8, "RECLAIM_WB_ASYNC" })
				 : "RECLAIM_WB_NONE");
TRACE_EVENT_OF(mm_vmscan_writepage, mm_vmscan_writepage);

#define MM_VMSCAN_KSWAPD_SLEEP_FIELDS(F) F(field, "int", int, nid, nid)
TRACE_CLASS(mm_vmscan_kswapd_sleep, "vmscan", (int nid), MM_VMSCAN_KSWAPD_SLEEP_FIELDS, "nid=%d", REC->nid);
TRACE_EVENT_OF(mm_vmscan_kswapd_sleep, mm_vmscan_kswapd_sleep);

#define MM_VMSCAN_KSWAPD_WAKE_FIELDS(F)                                                                 \
	F(field, "int", int, nid, nid)                                                                   \
	F(field, "int", int, zid, zid)                                                                   \
	F(field, "int", int, order, order)
TRACE_CLASS(mm_vmscan_kswapd_wake, "vmscan", (int nid, int zid, int order), MM_VMSCAN_KSWAPD_WAKE_FIELDS,
	    "nid=%d order=%d", REC->nid, REC->order);
TRACE_EVENT_OF(mm_vmscan_kswapd_wake, mm_vmscan_kswapd_wake);

// The classes with allocation flags, whose names come from the
// allocator's table.
#define MM_VMSCAN_WAKEUP_KSWAPD_FIELDS(F)                                                               \
	F(field, "int", int, nid, nid)                                                                   \
	F(field, "int", int, zid, zid)                                                                   \
	F(field, "int", int, order, order)                                                               \
	F(field, "gfp_t", gfp_t, gfp_flags, gfp_flags)
TRACE_CLASS_RECORD(mm_vmscan_wakeup_kswapd, MM_VMSCAN_WAKEUP_KSWAPD_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_vmscan_wakeup_kswapd(struct trace_iterator *iter, int, struct trace_event *event)
{
	const auto *f = reinterpret_cast<const trace_event_raw_mm_vmscan_wakeup_kswapd *>(iter->ent);
	return trace_event_output(iter, event, "nid=%d order=%d gfp_flags=%s\n", f->nid, f->order,
				  gfp_text(iter, f->gfp_flags));
}
} // namespace
TRACE_CLASS_RENDERED(mm_vmscan_wakeup_kswapd, "vmscan", (int nid, int zid, int order, gfp_t gfp_flags),
		     MM_VMSCAN_WAKEUP_KSWAPD_FIELDS,
		     "\"nid=%d order=%d gfp_flags=%s\", REC->nid, REC->order, (REC->gfp_flags) ? "
		     "__print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\"");
TRACE_EVENT_OF(mm_vmscan_wakeup_kswapd, mm_vmscan_wakeup_kswapd);

#define MM_VMSCAN_NODE_RECLAIM_BEGIN_FIELDS(F)                                                          \
	F(field, "int", int, nid, nid)                                                                   \
	F(field, "int", int, order, order)                                                               \
	F(field, "gfp_t", gfp_t, gfp_flags, gfp_flags)
TRACE_CLASS_RECORD(mm_vmscan_node_reclaim_begin, MM_VMSCAN_NODE_RECLAIM_BEGIN_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_vmscan_node_reclaim_begin(struct trace_iterator *iter, int,
								struct trace_event *event)
{
	const auto *f = reinterpret_cast<const trace_event_raw_mm_vmscan_node_reclaim_begin *>(iter->ent);
	return trace_event_output(iter, event, "nid=%d order=%d gfp_flags=%s\n", f->nid, f->order,
				  gfp_text(iter, f->gfp_flags));
}
} // namespace
TRACE_CLASS_RENDERED(mm_vmscan_node_reclaim_begin, "vmscan", (int nid, int order, gfp_t gfp_flags),
		     MM_VMSCAN_NODE_RECLAIM_BEGIN_FIELDS,
		     "\"nid=%d order=%d gfp_flags=%s\", REC->nid, REC->order, (REC->gfp_flags) ? "
		     "__print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\"");
TRACE_EVENT_OF(mm_vmscan_node_reclaim_begin, mm_vmscan_node_reclaim_begin);

#define MM_VMSCAN_DIRECT_RECLAIM_BEGIN_FIELDS(F)                                                        \
	F(field, "int", int, order, order)                                                               \
	F(field, "gfp_t", gfp_t, gfp_flags, gfp_flags)
TRACE_CLASS_RECORD(mm_vmscan_direct_reclaim_begin, MM_VMSCAN_DIRECT_RECLAIM_BEGIN_FIELDS);
namespace {
enum print_line_t trace_raw_output_mm_vmscan_direct_reclaim_begin(struct trace_iterator *iter, int,
								  struct trace_event *event)
{
	const auto *f = reinterpret_cast<const trace_event_raw_mm_vmscan_direct_reclaim_begin *>(iter->ent);
	return trace_event_output(iter, event, "order=%d gfp_flags=%s\n", f->order, gfp_text(iter, f->gfp_flags));
}
} // namespace
TRACE_CLASS_RENDERED(mm_vmscan_direct_reclaim_begin, "vmscan", (int order, gfp_t gfp_flags),
		     MM_VMSCAN_DIRECT_RECLAIM_BEGIN_FIELDS,
		     "\"order=%d gfp_flags=%s\", REC->order, (REC->gfp_flags) ? "
		     "__print_flags(REC->gfp_flags, \"|\", gfpflag_string) : \"none\"");
TRACE_EVENT_OF(mm_vmscan_direct_reclaim_begin, mm_vmscan_direct_reclaim_begin);

// The end of direct and of node reclaim: the pages reclaimed.
#define MM_VMSCAN_RECLAIM_END_FIELDS(F) F(field, "unsigned long", unsigned long, nr_reclaimed, nr_reclaimed)
TRACE_CLASS(mm_vmscan_reclaim_end, "vmscan", (unsigned long nr_reclaimed), MM_VMSCAN_RECLAIM_END_FIELDS,
	    "nr_reclaimed=%lu", REC->nr_reclaimed);
TRACE_EVENT_OF(mm_vmscan_reclaim_end, mm_vmscan_direct_reclaim_end);
TRACE_EVENT_OF(mm_vmscan_reclaim_end, mm_vmscan_node_reclaim_end);
// clang-format on

// Page reclaim's trace events ("vmscan" system, beside the shrinker
// events of <ovrin/trace_mm.h>): pages isolated from an LRU list, the
// inactive and active lists shrunk, a page written out by reclaim,
// kswapd woken, working and going to sleep, and direct reclaim's start
// and end.  The list events' flags say which lists: 0x9 anon, 0xa file.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct page;
struct reclaim_stat;

#define RECLAIM_WB_ANON 0x0001u
#define RECLAIM_WB_FILE 0x0002u
#define RECLAIM_WB_MIXED 0x0010u
#define RECLAIM_WB_SYNC 0x0004u
#define RECLAIM_WB_ASYNC 0x0008u
// The flags of a list's events: its kind, written asynchronously.
#define trace_reclaim_flags(file) ((file) ? RECLAIM_WB_FILE | RECLAIM_WB_ASYNC : RECLAIM_WB_ANON | RECLAIM_WB_ASYNC)

DECLARE_TRACE_EVENT(mm_vmscan_lru_isolate,
		    (int highest_zoneidx, int order, unsigned long nr_requested, unsigned long nr_scanned,
		     unsigned long nr_skipped, unsigned long nr_taken, unsigned int isolate_mode, int lru),
		    (highest_zoneidx, order, nr_requested, nr_scanned, nr_skipped, nr_taken, isolate_mode, lru))
DECLARE_TRACE_EVENT(mm_vmscan_lru_shrink_inactive,
		    (int nid, unsigned long nr_scanned, unsigned long nr_reclaimed, const struct reclaim_stat *stat,
		     int priority, int file),
		    (nid, nr_scanned, nr_reclaimed, stat, priority, file))
DECLARE_TRACE_EVENT(mm_vmscan_lru_shrink_active,
		    (int nid, unsigned long nr_taken, unsigned long nr_active, unsigned long nr_deactivated,
		     unsigned long nr_referenced, int priority, int file),
		    (nid, nr_taken, nr_active, nr_deactivated, nr_referenced, priority, file))
// Defined for tools; this build's reclaim does not fire these three.
DECLARE_TRACE_EVENT(mm_vmscan_inactive_list_is_low,
		    (int nid, int reclaim_idx, unsigned long total_inactive, unsigned long inactive,
		     unsigned long total_active, unsigned long active, unsigned long ratio, int file),
		    (nid, reclaim_idx, total_inactive, inactive, total_active, active, ratio, file))
DECLARE_TRACE_EVENT(mm_vmscan_node_reclaim_begin, (int nid, int order, gfp_t gfp_flags), (nid, order, gfp_flags))
DECLARE_TRACE_EVENT(mm_vmscan_node_reclaim_end, (unsigned long nr_reclaimed), (nr_reclaimed))
DECLARE_TRACE_EVENT(mm_vmscan_writepage, (struct page * page), (page))
DECLARE_TRACE_EVENT(mm_vmscan_kswapd_sleep, (int nid), (nid))
DECLARE_TRACE_EVENT(mm_vmscan_kswapd_wake, (int nid, int zid, int order), (nid, zid, order))
DECLARE_TRACE_EVENT(mm_vmscan_wakeup_kswapd, (int nid, int zid, int order, gfp_t gfp_flags),
		    (nid, zid, order, gfp_flags))
DECLARE_TRACE_EVENT(mm_vmscan_direct_reclaim_begin, (int order, gfp_t gfp_flags), (order, gfp_flags))
DECLARE_TRACE_EVENT(mm_vmscan_direct_reclaim_end, (unsigned long nr_reclaimed), (nr_reclaimed))

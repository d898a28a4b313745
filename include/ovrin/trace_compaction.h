// The trace events of compaction ("compaction" system): each scanner's
// isolation pass, each migration of the isolated pages, a zone run's
// beginning and end, the finished and suitability checks, direct
// compaction's start, deferral, and kcompactd's sleeps and wake-ups; and
// each migrate_pages call ("migrate": mm_migrate_pages).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>

struct list_head;
struct zone;

DECLARE_TRACE_EVENT(mm_compaction_isolate_migratepages,
		    (unsigned long start_pfn, unsigned long end_pfn, unsigned long nr_scanned,
		     unsigned long nr_taken),
		    (start_pfn, end_pfn, nr_scanned, nr_taken))
DECLARE_TRACE_EVENT(mm_compaction_isolate_freepages,
		    (unsigned long start_pfn, unsigned long end_pfn, unsigned long nr_scanned,
		     unsigned long nr_taken),
		    (start_pfn, end_pfn, nr_scanned, nr_taken))
DECLARE_TRACE_EVENT(mm_compaction_migratepages,
		    (unsigned long nr_all, int migrate_rc, struct list_head *migratepages),
		    (nr_all, migrate_rc, migratepages))
DECLARE_TRACE_EVENT(mm_compaction_begin,
		    (unsigned long zone_start, unsigned long migrate_pfn, unsigned long free_pfn,
		     unsigned long zone_end, bool sync),
		    (zone_start, migrate_pfn, free_pfn, zone_end, sync))
DECLARE_TRACE_EVENT(mm_compaction_end,
		    (unsigned long zone_start, unsigned long migrate_pfn, unsigned long free_pfn,
		     unsigned long zone_end, bool sync, int status),
		    (zone_start, migrate_pfn, free_pfn, zone_end, sync, status))
DECLARE_TRACE_EVENT(mm_compaction_finished, (struct zone * zone, int order, int ret), (zone, order, ret))
DECLARE_TRACE_EVENT(mm_compaction_suitable, (struct zone * zone, int order, int ret), (zone, order, ret))
DECLARE_TRACE_EVENT(mm_compaction_try_to_compact_pages, (int order, unsigned int gfp_mask, int prio),
		    (order, gfp_mask, prio))
DECLARE_TRACE_EVENT(mm_compaction_deferred, (struct zone * zone, int order), (zone, order))
DECLARE_TRACE_EVENT(mm_compaction_defer_compaction, (struct zone * zone, int order), (zone, order))
DECLARE_TRACE_EVENT(mm_compaction_defer_reset, (struct zone * zone, int order), (zone, order))
DECLARE_TRACE_EVENT(mm_compaction_kcompactd_sleep, (int nid), (nid))
DECLARE_TRACE_EVENT(mm_compaction_wakeup_kcompactd, (int nid, int order, int highest_zoneidx),
		    (nid, order, highest_zoneidx))
DECLARE_TRACE_EVENT(mm_compaction_kcompactd_wake, (int nid, int order, int highest_zoneidx),
		    (nid, order, highest_zoneidx))
DECLARE_TRACE_EVENT(mm_migrate_pages,
		    (unsigned long succeeded, unsigned long failed, unsigned long thp_succeeded,
		     unsigned long thp_failed, unsigned long thp_split, int mode, int reason),
		    (succeeded, failed, thp_succeeded, thp_failed, thp_split, mode, reason))
// clang-format on

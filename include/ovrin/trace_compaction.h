// Stand-in header (see stubs/README.md) for the trace events of the
// "compaction" system and the "mm_migrate_pages" event of "migrate":
// tracing is not built, nothing is recorded.
#pragma once

#include <ovrin/list.h>

struct pglist_data;
struct zone;

static inline void trace_mm_compaction_isolate_migratepages(unsigned long, unsigned long, unsigned long,
							     unsigned long)
{
}
static inline void trace_mm_compaction_isolate_freepages(unsigned long, unsigned long, unsigned long,
							  unsigned long)
{
}
static inline void trace_mm_compaction_migratepages(unsigned long, int, struct list_head *) {}
static inline void trace_mm_compaction_begin(unsigned long, unsigned long, unsigned long, unsigned long, bool) {}
static inline void trace_mm_compaction_end(unsigned long, unsigned long, unsigned long, unsigned long, bool, int) {}
static inline void trace_mm_compaction_finished(struct zone *, int, int) {}
static inline void trace_mm_compaction_suitable(struct zone *, int, int) {}
static inline void trace_mm_compaction_try_to_compact_pages(int, unsigned int, int) {}
static inline void trace_mm_compaction_deferred(struct zone *, int) {}
static inline void trace_mm_compaction_defer_compaction(struct zone *, int) {}
static inline void trace_mm_compaction_defer_reset(struct zone *, int) {}
static inline void trace_mm_compaction_kcompactd_sleep(int) {}
static inline void trace_mm_compaction_wakeup_kcompactd(int, int, int) {}
static inline void trace_mm_compaction_kcompactd_wake(int, int, int) {}
static inline void trace_mm_migrate_pages(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long,
					  int, int)
{
}

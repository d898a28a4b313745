// The OOM killer's trace events ("oom" system): a process's adjustment
// changed, a victim marked (with its memory at the kill), the reaper
// woken for it, starting, finishing or skipping its reaping; and the
// allocator's decisions to retry reclaim (per zone) and compaction.
#pragma once

#include <ovrin/compaction.h>
#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct task_struct;
struct zoneref;

DECLARE_TRACE_EVENT(oom_score_adj_update, (struct task_struct * task), (task))
DECLARE_TRACE_EVENT(mark_victim, (struct task_struct * task, uid_t uid), (task, uid))
DECLARE_TRACE_EVENT(wake_reaper, (int pid), (pid))
DECLARE_TRACE_EVENT(start_task_reaping, (int pid), (pid))
DECLARE_TRACE_EVENT(finish_task_reaping, (int pid), (pid))
DECLARE_TRACE_EVENT(skip_task_reaping, (int pid), (pid))
DECLARE_TRACE_EVENT(reclaim_retry_zone,
		    (struct zoneref * zoneref, int order, unsigned long reclaimable, unsigned long available,
		     unsigned long min_wmark, int no_progress_loops, bool wmark_check),
		    (zoneref, order, reclaimable, available, min_wmark, no_progress_loops, wmark_check))
DECLARE_TRACE_EVENT(compact_retry,
		    (int order, enum compact_priority priority, enum compact_result result, int retries,
		     int max_retries, bool ret),
		    (order, priority, result, retries, max_retries, ret))

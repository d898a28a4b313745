// The OOM killer's events ("oom" system): a process's adjustment set, a
// victim marked with its memory in kB, the reaper's progress through it,
// and the allocator's retry decisions for reclaim and compaction.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmzone.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_oom.h>

DEFINE_TRACEPOINT(oom_score_adj_update);
DEFINE_TRACEPOINT_ITER(oom_score_adj_update, (struct task_struct * task), (task))
DEFINE_TRACEPOINT(mark_victim);
DEFINE_TRACEPOINT_ITER(mark_victim, (struct task_struct * task, uid_t uid), (task, uid))
DEFINE_TRACEPOINT(wake_reaper);
DEFINE_TRACEPOINT_ITER(wake_reaper, (int pid), (pid))
DEFINE_TRACEPOINT(start_task_reaping);
DEFINE_TRACEPOINT_ITER(start_task_reaping, (int pid), (pid))
DEFINE_TRACEPOINT(finish_task_reaping);
DEFINE_TRACEPOINT_ITER(finish_task_reaping, (int pid), (pid))
DEFINE_TRACEPOINT(skip_task_reaping);
DEFINE_TRACEPOINT_ITER(skip_task_reaping, (int pid), (pid))
DEFINE_TRACEPOINT(reclaim_retry_zone);
DEFINE_TRACEPOINT_ITER(reclaim_retry_zone,
		       (struct zoneref * zoneref, int order, unsigned long reclaimable, unsigned long available,
			unsigned long min_wmark, int no_progress_loops, bool wmark_check),
		       (zoneref, order, reclaimable, available, min_wmark, no_progress_loops, wmark_check))
DEFINE_TRACEPOINT(compact_retry);
DEFINE_TRACEPOINT_ITER(compact_retry,
		       (int order, enum compact_priority priority, enum compact_result result, int retries,
			int max_retries, bool ret),
		       (order, priority, result, retries, max_retries, ret))

namespace {

// A victim's memory in kB; none once it has let its space go.
unsigned long mm_kb(struct task_struct *task, int member)
{
	return task->mm ? get_mm_counter(task->mm, member) << (PAGE_SHIFT - 10) : 0;
}

unsigned long total_vm_kb(struct task_struct *task)
{
	return task->mm ? task->mm->total_vm << (PAGE_SHIFT - 10) : 0;
}

unsigned long pgtables_kb(struct task_struct *task)
{
	return task->mm ? static_cast<unsigned long>(atomic_long_read(&task->mm->pgtables_bytes)) >> 10 : 0;
}

// What a compaction result means for the caller: 1 failed (the zones were
// scanned whole), 2 withdrawn (skipped, deferred or contended), 3 progress.
int compact_feedback(enum compact_result result)
{
	switch (result) {
	case COMPACT_COMPLETE:
		return 1;
	case COMPACT_SKIPPED:
	case COMPACT_DEFERRED:
	case COMPACT_PARTIAL_SKIPPED:
	case COMPACT_CONTENDED:
		return 2;
	default:
		return 3;
	}
}

} // namespace

#define OOM_SCORE_ADJ_UPDATE_FIELDS(F)                                                                  \
	F(field, "pid_t", int, pid, task->pid)                                                           \
	F(comm, comm, task->comm)                                                                       \
	F(field, "short", short, oom_score_adj, task->signal->oom_score_adj)
TRACE_CLASS(oom_score_adj_update, "oom", (struct task_struct * task), OOM_SCORE_ADJ_UPDATE_FIELDS,
	    "pid=%d comm=%s oom_score_adj=%hd", REC->pid, REC->comm, REC->oom_score_adj);
TRACE_EVENT_OF(oom_score_adj_update, oom_score_adj_update);

#define MARK_VICTIM_FIELDS(F)                                                                           \
	F(field, "int", int, pid, task->pid)                                                             \
	F(string, comm, task->comm)                                                                     \
	F(field, "unsigned long", unsigned long, total_vm, total_vm_kb(task))                            \
	F(field, "unsigned long", unsigned long, anon_rss, mm_kb(task, MM_ANONPAGES))                    \
	F(field, "unsigned long", unsigned long, file_rss, mm_kb(task, MM_FILEPAGES))                    \
	F(field, "unsigned long", unsigned long, shmem_rss, mm_kb(task, MM_SHMEMPAGES))                  \
	F(field, "uid_t", uid_t, uid, uid)                                                               \
	F(field, "unsigned long", unsigned long, pgtables, pgtables_kb(task))                            \
	F(field, "short", short, oom_score_adj, task->signal->oom_score_adj)
TRACE_CLASS(mark_victim, "oom", (struct task_struct * task, uid_t uid), MARK_VICTIM_FIELDS,
	    "pid=%d comm=%s total-vm=%lukB anon-rss=%lukB file-rss:%lukB shmem-rss:%lukB uid=%u pgtables=%lukB oom_score_adj=%hd",
	    REC->pid, __get_str(comm), REC->total_vm, REC->anon_rss, REC->file_rss, REC->shmem_rss, REC->uid,
	    REC->pgtables, REC->oom_score_adj);
TRACE_EVENT_OF(mark_victim, mark_victim);

#define REAPER_PID_FIELDS(F) F(field, "int", int, pid, pid)
TRACE_CLASS(reaper_pid_template, "oom", (int pid), REAPER_PID_FIELDS, "pid=%d", REC->pid);
TRACE_EVENT_OF(reaper_pid_template, wake_reaper);
TRACE_EVENT_OF(reaper_pid_template, start_task_reaping);
TRACE_EVENT_OF(reaper_pid_template, finish_task_reaping);
TRACE_EVENT_OF(reaper_pid_template, skip_task_reaping);

#define RECLAIM_RETRY_ZONE_FIELDS(F)                                                                    \
	F(field, "int", int, node, 0)                                                                    \
	F(field, "int", int, zone_idx, zoneref->zone_idx)                                                \
	F(field, "int", int, order, order)                                                               \
	F(field, "unsigned long", unsigned long, reclaimable, reclaimable)                               \
	F(field, "unsigned long", unsigned long, available, available)                                   \
	F(field, "unsigned long", unsigned long, min_wmark, min_wmark)                                   \
	F(field, "int", int, no_progress_loops, no_progress_loops)                                       \
	F(field, "bool", bool, wmark_check, wmark_check)
TRACE_CLASS(reclaim_retry_zone, "oom",
	    (struct zoneref * zoneref, int order, unsigned long reclaimable, unsigned long available,
	     unsigned long min_wmark, int no_progress_loops, bool wmark_check),
	    RECLAIM_RETRY_ZONE_FIELDS,
	    "node=%d zone=%-8s order=%d reclaimable=%lu available=%lu min_wmark=%lu no_progress_loops=%d wmark_check=%d",
	    REC->node, __print_symbolic(REC->zone_idx, { 0, "Normal" }, { 1, "HighMem" }, { 2, "Movable" }),
	    REC->order, REC->reclaimable, REC->available, REC->min_wmark, REC->no_progress_loops,
	    REC->wmark_check);
TRACE_EVENT_OF(reclaim_retry_zone, reclaim_retry_zone);

#define COMPACT_RETRY_FIELDS(F)                                                                         \
	F(field, "int", int, order, order)                                                               \
	F(field, "int", int, priority, priority)                                                         \
	F(field, "int", int, result, compact_feedback(result))                                           \
	F(field, "int", int, retries, retries)                                                           \
	F(field, "int", int, max_retries, max_retries)                                                   \
	F(field, "bool", bool, ret, ret)
TRACE_CLASS(compact_retry, "oom",
	    (int order, enum compact_priority priority, enum compact_result result, int retries, int max_retries,
	     bool ret),
	    COMPACT_RETRY_FIELDS,
	    "order=%d priority=%s compaction_result=%s retries=%d max_retries=%d should_retry=%d", REC->order,
	    __print_symbolic(REC->priority, { 0, "COMPACT_PRIO_SYNC_FULL" }, { 1, "COMPACT_PRIO_SYNC_LIGHT" },
			     { 2, "COMPACT_PRIO_ASYNC" }),
	    __print_symbolic(REC->result, { 1, "failed" }, { 2, "withdrawn" }, { 3, "progress" }), REC->retries,
	    REC->max_retries, REC->ret);
TRACE_EVENT_OF(compact_retry, compact_retry);
// clang-format on

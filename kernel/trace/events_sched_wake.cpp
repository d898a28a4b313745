// The scheduler's events of running ("sched" system): a task woken (at
// the wake-up's start, once runnable, and a new task's first), run time
// charged, a priority borrowed or given back, and the events of placement
// across processors and memory nodes, which a one-processor build without
// NUMA never emits; and the bare trace points of the load tracking.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/sched.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_sched.h>

DEFINE_TRACEPOINT(sched_waking);
DEFINE_TRACEPOINT_ITER(sched_waking, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_wakeup);
DEFINE_TRACEPOINT_ITER(sched_wakeup, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_wakeup_new);
DEFINE_TRACEPOINT_ITER(sched_wakeup_new, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_migrate_task);
DEFINE_TRACEPOINT_ITER(sched_migrate_task, (struct task_struct *p, int dest_cpu), (p, dest_cpu))
DEFINE_TRACEPOINT(sched_stat_runtime);
DEFINE_TRACEPOINT_ITER(sched_stat_runtime, (struct task_struct *p, u64 runtime, u64 vruntime), (p, runtime, vruntime))
DEFINE_TRACEPOINT(sched_pi_setprio);
DEFINE_TRACEPOINT_ITER(sched_pi_setprio, (struct task_struct *p, struct task_struct *pi_task), (p, pi_task))
DEFINE_TRACEPOINT(sched_move_numa);
DEFINE_TRACEPOINT_ITER(sched_move_numa, (struct task_struct *p, int src_cpu, int dst_cpu), (p, src_cpu, dst_cpu))
DEFINE_TRACEPOINT(sched_stick_numa);
DEFINE_TRACEPOINT_ITER(sched_stick_numa, (struct task_struct *src, int src_cpu, struct task_struct *dst, int dst_cpu),
		       (src, src_cpu, dst, dst_cpu))
DEFINE_TRACEPOINT(sched_swap_numa);
DEFINE_TRACEPOINT_ITER(sched_swap_numa, (struct task_struct *src, int src_cpu, struct task_struct *dst, int dst_cpu),
		       (src, src_cpu, dst, dst_cpu))
DEFINE_TRACEPOINT(sched_wake_idle_without_ipi);
DEFINE_TRACEPOINT_ITER(sched_wake_idle_without_ipi, (int cpu), (cpu))

DEFINE_TRACEPOINT(pelt_cfs_tp);
DEFINE_TRACEPOINT_ITER(pelt_cfs_tp, (struct cfs_rq * cfs_rq), (cfs_rq))
DEFINE_TRACEPOINT(pelt_rt_tp);
DEFINE_TRACEPOINT_ITER(pelt_rt_tp, (struct rq * rq), (rq))
DEFINE_TRACEPOINT(pelt_dl_tp);
DEFINE_TRACEPOINT_ITER(pelt_dl_tp, (struct rq * rq), (rq))
DEFINE_TRACEPOINT(pelt_thermal_tp);
DEFINE_TRACEPOINT_ITER(pelt_thermal_tp, (struct rq * rq), (rq))
DEFINE_TRACEPOINT(pelt_irq_tp);
DEFINE_TRACEPOINT_ITER(pelt_irq_tp, (struct rq * rq), (rq))
DEFINE_TRACEPOINT(pelt_se_tp);
DEFINE_TRACEPOINT_ITER(pelt_se_tp, (struct sched_entity * se), (se))
DEFINE_TRACEPOINT(sched_cpu_capacity_tp);
DEFINE_TRACEPOINT_ITER(sched_cpu_capacity_tp, (struct rq * rq), (rq))
DEFINE_TRACEPOINT(sched_overutilized_tp);
DEFINE_TRACEPOINT_ITER(sched_overutilized_tp, (struct root_domain * rd, bool overutilized), (rd, overutilized))
DEFINE_TRACEPOINT(sched_util_est_cfs_tp);
DEFINE_TRACEPOINT_ITER(sched_util_est_cfs_tp, (struct cfs_rq * cfs_rq), (cfs_rq))
DEFINE_TRACEPOINT(sched_util_est_se_tp);
DEFINE_TRACEPOINT_ITER(sched_util_est_se_tp, (struct sched_entity * se), (se))
DEFINE_TRACEPOINT(sched_update_nr_running_tp);
DEFINE_TRACEPOINT_ITER(sched_update_nr_running_tp, (struct rq * rq, int change), (rq, change))

extern "C" void call_trace_sched_update_nr_running(struct rq *rq, int count)
{
	__traceiter_sched_update_nr_running_tp(rq, count);
}

// One processor: every wake-up succeeds where the task already is.
#define SCHED_WAKEUP_FIELDS(F)                                                                          \
	F(comm, comm, p->comm)                                                                          \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "int", int, prio, p->prio)                                                              \
	F(field, "int", int, success, 1)                                                                 \
	F(field, "int", int, target_cpu, 0)
TRACE_CLASS(sched_wakeup_template, "sched", (struct task_struct *p), SCHED_WAKEUP_FIELDS,
	    "comm=%s pid=%d prio=%d target_cpu=%03d", REC->comm, REC->pid, REC->prio, REC->target_cpu);
TRACE_EVENT_OF(sched_wakeup_template, sched_waking);
TRACE_EVENT_OF(sched_wakeup_template, sched_wakeup);
TRACE_EVENT_OF(sched_wakeup_template, sched_wakeup_new);

#define SCHED_MIGRATE_TASK_FIELDS(F)                                                                    \
	F(comm, comm, p->comm)                                                                          \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "int", int, prio, p->prio)                                                              \
	F(field, "int", int, orig_cpu, 0)                                                                \
	F(field, "int", int, dest_cpu, dest_cpu)
TRACE_CLASS(sched_migrate_task, "sched", (struct task_struct *p, int dest_cpu), SCHED_MIGRATE_TASK_FIELDS,
	    "comm=%s pid=%d prio=%d orig_cpu=%d dest_cpu=%d", REC->comm, REC->pid, REC->prio, REC->orig_cpu,
	    REC->dest_cpu);
TRACE_EVENT_OF(sched_migrate_task, sched_migrate_task);

#define SCHED_STAT_RUNTIME_FIELDS(F)                                                                    \
	F(comm, comm, p->comm)                                                                          \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "u64", u64, runtime, runtime)                                                           \
	F(field, "u64", u64, vruntime, vruntime)
TRACE_CLASS(sched_stat_runtime, "sched", (struct task_struct *p, u64 runtime, u64 vruntime),
	    SCHED_STAT_RUNTIME_FIELDS, "comm=%s pid=%d runtime=%Lu [ns] vruntime=%Lu [ns]", REC->comm, REC->pid,
	    (unsigned long long)REC->runtime, (unsigned long long)REC->vruntime);
TRACE_EVENT_OF(sched_stat_runtime, sched_stat_runtime);

namespace {

// What the task runs at once the donor's priority applies.
int pi_new_prio(struct task_struct *p, struct task_struct *pi_task)
{
	return pi_task && pi_task->prio < p->normal_prio ? pi_task->prio : p->normal_prio;
}

} // namespace

#define SCHED_PI_SETPRIO_FIELDS(F)                                                                      \
	F(comm, comm, p->comm)                                                                          \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "int", int, oldprio, p->prio)                                                           \
	F(field, "int", int, newprio, pi_new_prio(p, pi_task))
TRACE_CLASS(sched_pi_setprio, "sched", (struct task_struct *p, struct task_struct *pi_task),
	    SCHED_PI_SETPRIO_FIELDS, "comm=%s pid=%d oldprio=%d newprio=%d", REC->comm, REC->pid, REC->oldprio,
	    REC->newprio);
TRACE_EVENT_OF(sched_pi_setprio, sched_pi_setprio);

// No memory nodes: every task's node and group are node 0's.
#define SCHED_MOVE_NUMA_FIELDS(F)                                                                       \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "pid_t", int, tgid, p->tgid)                                                            \
	F(field, "pid_t", int, ngid, 0)                                                                  \
	F(field, "int", int, src_cpu, src_cpu)                                                           \
	F(field, "int", int, src_nid, 0)                                                                 \
	F(field, "int", int, dst_cpu, dst_cpu)                                                           \
	F(field, "int", int, dst_nid, 0)
TRACE_CLASS(sched_move_numa, "sched", (struct task_struct *p, int src_cpu, int dst_cpu), SCHED_MOVE_NUMA_FIELDS,
	    "pid=%d tgid=%d ngid=%d src_cpu=%d src_nid=%d dst_cpu=%d dst_nid=%d", REC->pid, REC->tgid, REC->ngid,
	    REC->src_cpu, REC->src_nid, REC->dst_cpu, REC->dst_nid);
TRACE_EVENT_OF(sched_move_numa, sched_move_numa);

#define SCHED_NUMA_PAIR_FIELDS(F)                                                                       \
	F(field, "pid_t", int, src_pid, src->pid)                                                        \
	F(field, "pid_t", int, src_tgid, src->tgid)                                                      \
	F(field, "pid_t", int, src_ngid, 0)                                                              \
	F(field, "int", int, src_cpu, src_cpu)                                                           \
	F(field, "int", int, src_nid, 0)                                                                 \
	F(field, "pid_t", int, dst_pid, dst ? dst->pid : 0)                                              \
	F(field, "pid_t", int, dst_tgid, dst ? dst->tgid : 0)                                            \
	F(field, "pid_t", int, dst_ngid, 0)                                                              \
	F(field, "int", int, dst_cpu, dst_cpu)                                                           \
	F(field, "int", int, dst_nid, 0)
TRACE_CLASS(sched_numa_pair_template, "sched",
	    (struct task_struct * src, int src_cpu, struct task_struct *dst, int dst_cpu), SCHED_NUMA_PAIR_FIELDS,
	    "src_pid=%d src_tgid=%d src_ngid=%d src_cpu=%d src_nid=%d dst_pid=%d dst_tgid=%d dst_ngid=%d dst_cpu=%d dst_nid=%d",
	    REC->src_pid, REC->src_tgid, REC->src_ngid, REC->src_cpu, REC->src_nid, REC->dst_pid, REC->dst_tgid,
	    REC->dst_ngid, REC->dst_cpu, REC->dst_nid);
TRACE_EVENT_OF(sched_numa_pair_template, sched_stick_numa);
TRACE_EVENT_OF(sched_numa_pair_template, sched_swap_numa);

#define SCHED_WAKE_IDLE_WITHOUT_IPI_FIELDS(F) F(field, "int", int, cpu, cpu)
TRACE_CLASS(sched_wake_idle_without_ipi, "sched", (int cpu), SCHED_WAKE_IDLE_WITHOUT_IPI_FIELDS, "cpu=%d",
	    REC->cpu);
TRACE_EVENT_OF(sched_wake_idle_without_ipi, sched_wake_idle_without_ipi);
// clang-format on

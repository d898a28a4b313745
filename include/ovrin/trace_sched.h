// The scheduler's trace points: a context switch, a fork (parent, child)
// and a task's release, which tracing also filters on; wake-ups, run time,
// priority inheritance, a process's exit, wait and exec, kernel threads
// stopped and their workers' items; and the bare points (no event record)
// outside probes attach to.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct task_struct;
struct pid;
struct ovrin_binprm;
struct kthread_worker;
struct kthread_work;
struct rq;
struct cfs_rq;
struct sched_entity;
struct root_domain;

DECLARE_TRACE_EVENT(sched_switch, (bool preempt, struct task_struct *prev, struct task_struct *next),
		    (preempt, prev, next))
DECLARE_TRACE_EVENT(sched_process_fork, (struct task_struct *parent, struct task_struct *child), (parent, child))
DECLARE_TRACE_EVENT(sched_process_free, (struct task_struct *p), (p))
DECLARE_TRACE_EVENT(sched_process_exit, (struct task_struct *p), (p))
DECLARE_TRACE_EVENT(sched_wait_task, (struct task_struct *p), (p))
// The waiter is current; pid is what it waits for (null: any child).
DECLARE_TRACE_EVENT(sched_process_wait, (struct pid * pid), (pid))
DECLARE_TRACE_EVENT(sched_process_exec, (struct task_struct *p, pid_t old_pid, struct ovrin_binprm *bprm),
		    (p, old_pid, bprm))
DECLARE_TRACE_EVENT(sched_process_hang, (struct task_struct *p), (p))

DECLARE_TRACE_EVENT(sched_kthread_stop, (struct task_struct *t), (t))
DECLARE_TRACE_EVENT(sched_kthread_stop_ret, (int ret), (ret))
DECLARE_TRACE_EVENT(sched_kthread_work_queue_work, (struct kthread_worker * worker, struct kthread_work *work),
		    (worker, work))
DECLARE_TRACE_EVENT(sched_kthread_work_execute_start, (struct kthread_work * work), (work))
// The function is read before the call: the item may be gone after it.
DECLARE_TRACE_EVENT(sched_kthread_work_execute_end, (struct kthread_work * work, void (*function)(struct kthread_work *)),
		    (work, function))

DECLARE_TRACE_EVENT(sched_waking, (struct task_struct *p), (p))
DECLARE_TRACE_EVENT(sched_wakeup, (struct task_struct *p), (p))
DECLARE_TRACE_EVENT(sched_wakeup_new, (struct task_struct *p), (p))
DECLARE_TRACE_EVENT(sched_migrate_task, (struct task_struct *p, int dest_cpu), (p, dest_cpu))
DECLARE_TRACE_EVENT(sched_stat_runtime, (struct task_struct *p, u64 runtime, u64 vruntime), (p, runtime, vruntime))
DECLARE_TRACE_EVENT(sched_pi_setprio, (struct task_struct *p, struct task_struct *pi_task), (p, pi_task))
DECLARE_TRACE_EVENT(sched_move_numa, (struct task_struct *p, int src_cpu, int dst_cpu), (p, src_cpu, dst_cpu))
DECLARE_TRACE_EVENT(sched_stick_numa,
		    (struct task_struct *src, int src_cpu, struct task_struct *dst, int dst_cpu),
		    (src, src_cpu, dst, dst_cpu))
DECLARE_TRACE_EVENT(sched_swap_numa, (struct task_struct *src, int src_cpu, struct task_struct *dst, int dst_cpu),
		    (src, src_cpu, dst, dst_cpu))
DECLARE_TRACE_EVENT(sched_wake_idle_without_ipi, (int cpu), (cpu))

// Bare trace points: no event, only probes attached by name.  The load
// tracking ones have no emitter on this build (no per-entity load
// averages); the run-queue count fires wherever nr_running changes.
DECLARE_TRACE_EVENT(pelt_cfs_tp, (struct cfs_rq * cfs_rq), (cfs_rq))
DECLARE_TRACE_EVENT(pelt_rt_tp, (struct rq * rq), (rq))
DECLARE_TRACE_EVENT(pelt_dl_tp, (struct rq * rq), (rq))
DECLARE_TRACE_EVENT(pelt_thermal_tp, (struct rq * rq), (rq))
DECLARE_TRACE_EVENT(pelt_irq_tp, (struct rq * rq), (rq))
DECLARE_TRACE_EVENT(pelt_se_tp, (struct sched_entity * se), (se))
DECLARE_TRACE_EVENT(sched_cpu_capacity_tp, (struct rq * rq), (rq))
DECLARE_TRACE_EVENT(sched_overutilized_tp, (struct root_domain * rd, bool overutilized), (rd, overutilized))
DECLARE_TRACE_EVENT(sched_util_est_cfs_tp, (struct cfs_rq * cfs_rq), (cfs_rq))
DECLARE_TRACE_EVENT(sched_util_est_se_tp, (struct sched_entity * se), (se))
DECLARE_TRACE_EVENT(sched_update_nr_running_tp, (struct rq * rq, int change), (rq, change))

__BEGIN_DECLS
// The count's trace point out of line, for the inline count updates to
// call only while it is on.
void call_trace_sched_update_nr_running(struct rq *rq, int count);
__END_DECLS

struct trace_event_class;
struct trace_event_call;
// The "sched" events' class and descriptor.
extern "C" struct trace_event_class event_class_sched_switch;
extern "C" struct trace_event_call event_sched_switch;
// clang-format on

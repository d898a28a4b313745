// The scheduler's events of a process's life ("sched" system): fork,
// exit, release, exec, a wait for a child or for a task to leave the
// processor, a hung task, a kernel thread stopped (and its exit code),
// and a kthread worker's items queued and run.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/binfmts.h>
#include <ovrin/kthread.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_sched.h>

DEFINE_TRACEPOINT(sched_process_fork);
DEFINE_TRACEPOINT_ITER(sched_process_fork, (struct task_struct *parent, struct task_struct *child), (parent, child))
DEFINE_TRACEPOINT(sched_process_free);
DEFINE_TRACEPOINT_ITER(sched_process_free, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_process_exit);
DEFINE_TRACEPOINT_ITER(sched_process_exit, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_wait_task);
DEFINE_TRACEPOINT_ITER(sched_wait_task, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_process_wait);
DEFINE_TRACEPOINT_ITER(sched_process_wait, (struct pid * pid), (pid))
DEFINE_TRACEPOINT(sched_process_exec);
DEFINE_TRACEPOINT_ITER(sched_process_exec, (struct task_struct *p, pid_t old_pid, struct ovrin_binprm *bprm),
		       (p, old_pid, bprm))
DEFINE_TRACEPOINT(sched_process_hang);
DEFINE_TRACEPOINT_ITER(sched_process_hang, (struct task_struct *p), (p))
DEFINE_TRACEPOINT(sched_kthread_stop);
DEFINE_TRACEPOINT_ITER(sched_kthread_stop, (struct task_struct *t), (t))
DEFINE_TRACEPOINT(sched_kthread_stop_ret);
DEFINE_TRACEPOINT_ITER(sched_kthread_stop_ret, (int ret), (ret))
DEFINE_TRACEPOINT(sched_kthread_work_queue_work);
DEFINE_TRACEPOINT_ITER(sched_kthread_work_queue_work, (struct kthread_worker * worker, struct kthread_work *work),
		       (worker, work))
DEFINE_TRACEPOINT(sched_kthread_work_execute_start);
DEFINE_TRACEPOINT_ITER(sched_kthread_work_execute_start, (struct kthread_work * work), (work))
DEFINE_TRACEPOINT(sched_kthread_work_execute_end);
DEFINE_TRACEPOINT_ITER(sched_kthread_work_execute_end,
		       (struct kthread_work * work, void (*function)(struct kthread_work *)), (work, function))

#define SCHED_PROCESS_FORK_FIELDS(F)                                                                    \
	F(comm, parent_comm, parent->comm)                                                              \
	F(field, "pid_t", int, parent_pid, parent->pid)                                                  \
	F(comm, child_comm, child->comm)                                                                \
	F(field, "pid_t", int, child_pid, child->pid)
TRACE_CLASS(sched_process_fork, "sched", (struct task_struct *parent, struct task_struct *child),
	    SCHED_PROCESS_FORK_FIELDS, "comm=%s pid=%d child_comm=%s child_pid=%d", REC->parent_comm,
	    REC->parent_pid, REC->child_comm, REC->child_pid);
TRACE_EVENT_OF(sched_process_fork, sched_process_fork);

#define SCHED_PROCESS_FIELDS(F)                                                                         \
	F(comm, comm, p->comm)                                                                          \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "int", int, prio, p->prio)
TRACE_CLASS(sched_process_template, "sched", (struct task_struct *p), SCHED_PROCESS_FIELDS,
	    "comm=%s pid=%d prio=%d", REC->comm, REC->pid, REC->prio);
TRACE_EVENT_OF(sched_process_template, sched_process_free);
TRACE_EVENT_OF(sched_process_template, sched_process_exit);
TRACE_EVENT_OF(sched_process_template, sched_wait_task);

#define SCHED_PROCESS_WAIT_FIELDS(F)                                                                    \
	F(comm, comm, current->comm)                                                                    \
	F(field, "pid_t", int, pid, pid_nr(pid))                                                         \
	F(field, "int", int, prio, current->prio)
TRACE_CLASS(sched_process_wait, "sched", (struct pid * pid), SCHED_PROCESS_WAIT_FIELDS,
	    "comm=%s pid=%d prio=%d", REC->comm, REC->pid, REC->prio);
TRACE_EVENT_OF(sched_process_wait, sched_process_wait);

#define SCHED_PROCESS_EXEC_FIELDS(F)                                                                    \
	F(string, filename, bprm->filename)                                                             \
	F(field, "pid_t", int, pid, p->pid)                                                              \
	F(field, "pid_t", int, old_pid, old_pid)
TRACE_CLASS(sched_process_exec, "sched", (struct task_struct *p, pid_t old_pid, struct ovrin_binprm *bprm),
	    SCHED_PROCESS_EXEC_FIELDS, "filename=%s pid=%d old_pid=%d", __get_str(filename), REC->pid,
	    REC->old_pid);
TRACE_EVENT_OF(sched_process_exec, sched_process_exec);

#define SCHED_PROCESS_HANG_FIELDS(F)                                                                    \
	F(comm, comm, p->comm)                                                                          \
	F(field, "pid_t", int, pid, p->pid)
TRACE_CLASS(sched_process_hang, "sched", (struct task_struct *p), SCHED_PROCESS_HANG_FIELDS, "comm=%s pid=%d",
	    REC->comm, REC->pid);
TRACE_EVENT_OF(sched_process_hang, sched_process_hang);

#define SCHED_KTHREAD_STOP_FIELDS(F)                                                                    \
	F(comm, comm, t->comm)                                                                          \
	F(field, "pid_t", int, pid, t->pid)
TRACE_CLASS(sched_kthread_stop, "sched", (struct task_struct *t), SCHED_KTHREAD_STOP_FIELDS, "comm=%s pid=%d",
	    REC->comm, REC->pid);
TRACE_EVENT_OF(sched_kthread_stop, sched_kthread_stop);

#define SCHED_KTHREAD_STOP_RET_FIELDS(F) F(field, "int", int, ret, ret)
TRACE_CLASS(sched_kthread_stop_ret, "sched", (int ret), SCHED_KTHREAD_STOP_RET_FIELDS, "ret=%d", REC->ret);
TRACE_EVENT_OF(sched_kthread_stop_ret, sched_kthread_stop_ret);

#define SCHED_KTHREAD_WORK_QUEUE_WORK_FIELDS(F)                                                         \
	F(field, "void *", void *, work, work)                                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(work->func))                       \
	F(field, "void *", void *, worker, worker)
TRACE_CLASS(sched_kthread_work_queue_work, "sched", (struct kthread_worker * worker, struct kthread_work *work),
	    SCHED_KTHREAD_WORK_QUEUE_WORK_FIELDS, "work struct=%p function=%ps worker=%p", REC->work,
	    REC->function, REC->worker);
TRACE_EVENT_OF(sched_kthread_work_queue_work, sched_kthread_work_queue_work);

#define SCHED_KTHREAD_WORK_EXECUTE_START_FIELDS(F)                                                      \
	F(field, "void *", void *, work, work)                                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(work->func))
TRACE_CLASS(sched_kthread_work_execute_start, "sched", (struct kthread_work * work),
	    SCHED_KTHREAD_WORK_EXECUTE_START_FIELDS, "work struct %p: function %ps", REC->work, REC->function);
TRACE_EVENT_OF(sched_kthread_work_execute_start, sched_kthread_work_execute_start);

#define SCHED_KTHREAD_WORK_EXECUTE_END_FIELDS(F)                                                        \
	F(field, "void *", void *, work, work)                                                           \
	F(field, "void *", void *, function, reinterpret_cast<void *>(function))
TRACE_CLASS(sched_kthread_work_execute_end, "sched",
	    (struct kthread_work * work, void (*function)(struct kthread_work *)),
	    SCHED_KTHREAD_WORK_EXECUTE_END_FIELDS, "work struct %p: function %ps", REC->work, REC->function);
TRACE_EVENT_OF(sched_kthread_work_execute_end, sched_kthread_work_execute_end);
// clang-format on

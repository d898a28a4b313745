// The task events ("task" system): a new task with its clone flags and
// OOM adjustment, and a task renamed (old and new name).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_task.h>

DEFINE_TRACEPOINT(task_newtask);
DEFINE_TRACEPOINT_ITER(task_newtask, (struct task_struct * task, unsigned long clone_flags), (task, clone_flags))
DEFINE_TRACEPOINT(task_rename);
DEFINE_TRACEPOINT_ITER(task_rename, (struct task_struct * task, const char *comm), (task, comm))

#define TASK_NEWTASK_FIELDS(F)                                                                          \
	F(field, "pid_t", int, pid, task->pid)                                                           \
	F(comm, comm, task->comm)                                                                       \
	F(field, "unsigned long", unsigned long, clone_flags, clone_flags)                               \
	F(field, "short", short, oom_score_adj, task->signal->oom_score_adj)
TRACE_CLASS(task_newtask, "task", (struct task_struct * task, unsigned long clone_flags), TASK_NEWTASK_FIELDS,
	    "pid=%d comm=%s clone_flags=%lx oom_score_adj=%hd", REC->pid, REC->comm, REC->clone_flags,
	    REC->oom_score_adj);
TRACE_EVENT_OF(task_newtask, task_newtask);

#define TASK_RENAME_FIELDS(F)                                                                           \
	F(field, "pid_t", int, pid, task->pid)                                                           \
	F(comm, oldcomm, task->comm)                                                                    \
	F(chars, 16, newcomm, comm)                                                                     \
	F(field, "short", short, oom_score_adj, task->signal->oom_score_adj)
TRACE_CLASS(task_rename, "task", (struct task_struct * task, const char *comm), TASK_RENAME_FIELDS,
	    "pid=%d oldcomm=%s newcomm=%s oom_score_adj=%hd", REC->pid, REC->oldcomm, REC->newcomm,
	    REC->oom_score_adj);
TRACE_EVENT_OF(task_rename, task_rename);
// clang-format on

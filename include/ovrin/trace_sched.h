// The scheduler's trace points tracing filters on: a context switch, a
// fork (parent, child) and a task's release.
#pragma once

#include <ovrin/tracepoint.h>

struct task_struct;

DECLARE_TRACE_EVENT(sched_switch, (bool preempt, struct task_struct *prev, struct task_struct *next),
		    (preempt, prev, next))
DECLARE_TRACE_EVENT(sched_process_fork, (struct task_struct *parent, struct task_struct *child), (parent, child))
DECLARE_TRACE_EVENT(sched_process_free, (struct task_struct *p), (p))

// The scheduler's trace points tracing filters on: a context switch, a
// fork (parent, child) and a task's release.
#pragma once

#include <ovrin/tracepoint.h>

struct task_struct;

DECLARE_TRACE_EVENT(sched_switch, (bool preempt, struct task_struct *prev, struct task_struct *next),
		    (preempt, prev, next))
DECLARE_TRACE_EVENT(sched_process_fork, (struct task_struct *parent, struct task_struct *child), (parent, child))
DECLARE_TRACE_EVENT(sched_process_free, (struct task_struct *p), (p))

struct trace_event_class;
struct trace_event_call;
// The "sched" events' class and descriptor.
extern "C" struct trace_event_class event_class_sched_switch;
extern "C" struct trace_event_call event_sched_switch;

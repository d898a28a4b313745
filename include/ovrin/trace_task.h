// The task trace events ("task" system): a new task made by fork or clone
// (with the low 32 bits of its clone flags) and a task's command name
// changed.
#pragma once

#include <ovrin/tracepoint.h>

struct task_struct;

DECLARE_TRACE_EVENT(task_newtask, (struct task_struct * task, unsigned long clone_flags), (task, clone_flags))
// Before the name is stored: the record takes the old one from the task.
DECLARE_TRACE_EVENT(task_rename, (struct task_struct * task, const char *comm), (task, comm))

// Resource limits of a task.
#pragma once

#include <ovrin/compiler.h>

#define RLIMIT_NICE 13

struct task_struct;

__BEGIN_DECLS
// The soft limit of the task's resource.
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);
__END_DECLS

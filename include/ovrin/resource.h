// Resource limits of a task.
#pragma once

#include <ovrin/compiler.h>

#define RLIMIT_STACK 3
#define RLIMIT_MEMLOCK 8
#define RLIMIT_NICE 13
#define RLIM_NLIMITS 16
#define RLIM_INFINITY (~0UL)

struct task_struct;

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

__BEGIN_DECLS
// The soft limit of the task's resource (of the current task for rlimit).
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);
unsigned long rlimit(unsigned int limit);
__END_DECLS

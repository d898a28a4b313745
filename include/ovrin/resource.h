// Resource limits and resource usage of a task.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <uapi/ovrin/time.h>

// The limits' numbers, the records of getrlimit, prlimit64 and getrusage,
// and the priority calls' selectors are the user interface's own.
#include <uapi/ovrin/resource.h>

// The default limit on open files.
#define INR_OPEN_CUR 1024

struct task_struct;

__BEGIN_DECLS
// The soft limit of a task's process (of the current task for rlimit); a
// limit number past the table reads as 0.
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);
unsigned long rlimit(unsigned int limit);
// The hard limits, likewise.
unsigned long task_rlimit_max(const struct task_struct *task, unsigned int limit);
unsigned long rlimit_max(unsigned int limit);
// Reads and/or replaces one limit of tsk's process (new_rlim or old_rlim
// may be null): 0, -EINVAL (bad resource, soft above hard), -EPERM
// (raising the hard limit unprivileged, open files above fs.nr_open),
// -ESRCH (tsk is exiting) or a security module's refusal.  Nothing
// changes on failure.
int do_prlimit(struct task_struct *tsk, unsigned int resource, struct rlimit *new_rlim, struct rlimit *old_rlim);
__END_DECLS

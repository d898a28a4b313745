// Resource limits and resource usage of a task.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <uapi/ovrin/time.h>

#define RLIMIT_CPU 0
#define RLIMIT_FSIZE 1
#define RLIMIT_DATA 2
#define RLIMIT_STACK 3
#define RLIMIT_CORE 4
#define RLIMIT_RSS 5
#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIMIT_MEMLOCK 8
#define RLIMIT_AS 9
#define RLIMIT_LOCKS 10
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE 12
#define RLIMIT_NICE 13
#define RLIMIT_RTPRIO 14
#define RLIMIT_RTTIME 15
#define RLIM_NLIMITS 16
#define RLIM_INFINITY (~0UL)
#define RLIM64_INFINITY (~0ULL)

// The default limit on open files.
#define INR_OPEN_CUR 1024

struct task_struct;

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

// prlimit64's form: all ones is unlimited.
struct rlimit64 {
	u64 rlim_cur;
	u64 rlim_max;
};
static_assert(sizeof(struct rlimit64) == 16, "rlimit64");

// Resource usage as getrusage and the waits report it.
#define RUSAGE_SELF 0
#define RUSAGE_CHILDREN (-1)
#define RUSAGE_THREAD 1
struct rusage {
	struct __kernel_old_timeval ru_utime;
	struct __kernel_old_timeval ru_stime;
	long ru_maxrss;
	long ru_ixrss;
	long ru_idrss;
	long ru_isrss;
	long ru_minflt;
	long ru_majflt;
	long ru_nswap;
	long ru_inblock;
	long ru_oublock;
	long ru_msgsnd;
	long ru_msgrcv;
	long ru_nsignals;
	long ru_nvcsw;
	long ru_nivcsw;
};
static_assert(sizeof(struct rusage) == 72, "rusage");

// Which tasks the priority calls address: who is a pid, a process-group
// id or a uid (0: the caller's own).
#define PRIO_PROCESS 0
#define PRIO_PGRP 1
#define PRIO_USER 2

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

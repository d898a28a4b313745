// Resource limits and resource usage of a task.
#pragma once

#include <ovrin/compiler.h>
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
#define RLIMIT_SIGPENDING 11
#define RLIMIT_NICE 13
#define RLIMIT_RTTIME 15
#define RLIM_NLIMITS 16
#define RLIM_INFINITY (~0UL)

// The default limit on open files.
#define INR_OPEN_CUR 1024

struct task_struct;

struct rlimit {
	unsigned long rlim_cur;
	unsigned long rlim_max;
};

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

__BEGIN_DECLS
// The soft limit of a task (of the current task for rlimit).
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);
unsigned long rlimit(unsigned int limit);
// The hard limit of the current task.
unsigned long rlimit_max(unsigned int limit);
__END_DECLS

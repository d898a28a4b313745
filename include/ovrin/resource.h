// Resource limits of the calling task.
#pragma once

#include <ovrin/compiler.h>

#define RLIMIT_NPROC 6
#define RLIMIT_NOFILE 7
#define RLIM_NLIMITS 16

// The default limit on open files.
#define INR_OPEN_CUR 1024

__BEGIN_DECLS
// The calling task's current (soft) limit of that kind.
unsigned long rlimit(unsigned int limit);
__END_DECLS

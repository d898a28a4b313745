// The scheduler clock: nanoseconds since boot, cheap to read.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
u64 sched_clock(void);
// The clock of this processor (log time stamps, initcall timing).
u64 local_clock(void);
__END_DECLS

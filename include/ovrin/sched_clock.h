// The scheduler clock: nanoseconds since boot from the registered clock
// counter, cheap to read, and the wrapper that reads 0 until it has been
// started.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
u64 sched_clock(void);
// The clock of this processor (log time stamps, initcall timing).
u64 local_clock(void);
// Registers the jiffies-based clock when no better counter exists.
void generic_sched_clock_init(void);

u64 sched_clock_cpu(int cpu);
u64 running_clock(void);
__END_DECLS

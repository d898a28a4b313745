// The clocks trace time stamps come from, callable from any context.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// The scheduler clock, in nanoseconds.
u64 trace_clock_local(void);
// The scheduler clock, never below a value it gave before (but in NMIs).
u64 trace_clock_global(void);
// A count of its own calls.
u64 trace_clock_counter(void);
// Hundredths of a second since boot.
u64 trace_clock_jiffies(void);
// The clock perf uses: the scheduler clock.
u64 trace_clock(void);
__END_DECLS

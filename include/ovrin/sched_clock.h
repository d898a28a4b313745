// The scheduler clock: nanoseconds since boot from the fastest counter a
// platform registered, readable without locks from any context (log time
// stamps, scheduler accounting).  Until a counter is registered it reads
// 0; generic_sched_clock_init falls back to jiffies.  The scheduler's own
// reading (sched_clock_cpu) stays 0 until start-up has set the clock up.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// One copy of the conversion: ns = epoch_ns + ((read() - epoch_cyc) &
// mask) * mult >> shift.
struct clock_read_data {
	u64 epoch_ns;
	u64 epoch_cyc;
	u64 sched_clock_mask;
	u64 (*read_sched_clock)(void);
	u32 mult;
	u32 shift;
};

__BEGIN_DECLS
u64 sched_clock(void);
// The scheduler clock of this CPU: sched_clock itself on one CPU.
u64 local_clock(void);
// Start-up only: a counter of bits width counting rate Hz.  A counter
// slower than the one registered already is ignored.
void sched_clock_register(u64 (*read)(void), int bits, unsigned long rate);
void generic_sched_clock_init(void);
// The copy in use and its sequence, for readers of the conversion data.
struct clock_read_data *sched_clock_read_begin(unsigned int *seq);
int sched_clock_read_retry(unsigned int seq);
int sched_clock_suspend(void);
void sched_clock_resume(void);
// The scheduler's reading of the clock: 0 until sched_clock_init ran.
u64 sched_clock_cpu(int cpu);
u64 running_clock(void);
__END_DECLS

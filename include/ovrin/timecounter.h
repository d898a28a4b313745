// Nanosecond time from a device's free-running cycle counter, for drivers
// that time-stamp with their own hardware clock.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cyclecounter {
	u64 (*read)(const struct cyclecounter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cyclecounter *cc;
	u64 cycle_last;
	u64 nsec;
	// Fractional nanoseconds: 2^shift - 1.
	u64 mask;
	u64 frac;
};

__BEGIN_DECLS
void timecounter_init(struct timecounter *tc, const struct cyclecounter *cc, u64 start_tstamp);
u64 timecounter_read(struct timecounter *tc);
// The time of a cycle stamp near the last read, before or after it.
u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_tstamp);
__END_DECLS

// The tick counter and its conversions.
//
// jiffies_64 counts HZ ticks a second from 2^32 - 75,000, so the 32-bit
// jiffies (the low half of the same storage) wraps 300 seconds after boot
// and code that compares tick values without the wrap-safe time_after
// family fails early.  Conversions saturate instead of overflowing: at
// MAX_JIFFY_OFFSET ticks, 4,294,967 seconds, or all ones for clock_t.
#pragma once

#include <asm/param.h>
#include <ovrin/compiler.h>
#include <ovrin/seqlock.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

// Nanoseconds of one tick.
#define TICK_NSEC (NSEC_PER_SEC / HZ)
static_assert(TICK_NSEC == 4000000, "250 Hz");
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
// The largest delay in ticks: half the unsigned range, less one.
#define MAX_JIFFY_OFFSET ((unsigned long)((~0UL >> 2) - 1))
static_assert(MAX_JIFFY_OFFSET == 1073741822UL, "half the signed range, less one");
// The largest second count that converts to ticks.
#define MAX_SEC_IN_JIFFIES ((long)((u64)MAX_JIFFY_OFFSET * TICK_NSEC / NSEC_PER_SEC))
static_assert(MAX_SEC_IN_JIFFIES == 4294967L, "seconds in ticks");

typedef long clock_t;

__BEGIN_DECLS
extern u64 jiffies_64;
// The low 32 bits of jiffies_64, readable without a lock.
extern volatile unsigned long jiffies;
// jiffies_64 and the tick's next period change only inside a write
// section of jiffies_seq.
extern seqcount_t jiffies_seq;

u64 get_jiffies_64(void);

unsigned int jiffies_to_msecs(unsigned long j);
unsigned int jiffies_to_usecs(unsigned long j);
unsigned long __msecs_to_jiffies(unsigned int m);
unsigned long __usecs_to_jiffies(unsigned int u);
unsigned long timespec64_to_jiffies(const struct timespec64 *value);
void jiffies_to_timespec64(unsigned long jiffies, struct timespec64 *value);
u64 jiffies64_to_nsecs(u64 j);
u64 jiffies64_to_msecs(u64 j);
u64 nsecs_to_jiffies64(u64 n);
unsigned long nsecs_to_jiffies(u64 n);
clock_t jiffies_to_clock_t(unsigned long x);
u64 jiffies_64_to_clock_t(u64 x);
unsigned long clock_t_to_jiffies(unsigned long x);
u64 nsec_to_clock_t(u64 x);
__END_DECLS

inline unsigned long msecs_to_jiffies(unsigned int m)
{
	return __msecs_to_jiffies(m);
}

inline unsigned long usecs_to_jiffies(unsigned int u)
{
	return __usecs_to_jiffies(u);
}

#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_after64(a, b) ((s64)((b) - (a)) < 0)
#define time_before64(a, b) time_after64(b, a)
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)

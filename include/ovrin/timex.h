// Cycle counts for entropy and short measurements, and what the timekeeping
// core asks of the NTP discipline.
#pragma once

#include <asm/delay.h>
#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/types.h>

// NTP tick lengths are nanoseconds scaled by 2^NTP_SCALE_SHIFT.
#define NTP_SCALE_SHIFT 32
// The parts of the single-shot modes: the old adjtime, and read-only.
#define ADJ_ADJTIME 0x8000
#define ADJ_OFFSET_READONLY 0x2000

__BEGIN_DECLS
// A raw read of the current clock source; 0 when there is none or while
// timekeeping is suspended.
unsigned long random_get_entropy_fallback(void);

void ntp_init(void);
// Forgets the NTP state (offsets, frequency, leap second).
void ntp_clear(void);
// The length of the next tick, in nanoseconds << NTP_SCALE_SHIFT.
u64 ntp_tick_length(void);
// Monotonic time of the next leap second, or KTIME_MAX.
ktime_t ntp_get_next_leap(void);
// Called once for each second the wall clock crosses: the leap in
// seconds to apply now (-1 inserts one, +1 deletes one), else 0.
int second_overflow(time64_t secs);
// adjtimex's request on the wall clock: reads and steers the NTP state;
// the clock state (TIME_OK..TIME_ERROR) or a negative errno.
struct __kernel_timex;
int do_adjtimex(struct __kernel_timex *txc);
// After every adjtimex: a synchronised clock is copied into the RTC soon.
void ntp_notify_cmos_timer(void);
__END_DECLS

// The registered delay timer when there is one, else the fallback.
inline unsigned long random_get_entropy(void)
{
	unsigned long v;
	if (read_current_timer(&v) == 0 && v)
		return v;
	return random_get_entropy_fallback();
}

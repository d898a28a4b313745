// Stand-in for the NTP discipline until it is built: the clock is never
// steered.  Every tick is exactly 4 ms, no leap second is ever pending,
// and the once-a-second call does nothing but count (stub_ntp, where a
// test may also set the leap the next call answers).
#include <ovrin/jiffies.h>
#include <ovrin/timex.h>
#include "ntp.h"

extern "C" {

constinit struct stub_ntp_state stub_ntp;

void ntp_init(void) {}

void ntp_clear(void) {}

u64 ntp_tick_length(void)
{
	return u64(TICK_NSEC) << NTP_SCALE_SHIFT;
}

ktime_t ntp_get_next_leap(void)
{
	return KTIME_MAX;
}

int second_overflow(time64_t secs)
{
	stub_ntp.second_overflow_calls++;
	stub_ntp.last_second = secs;
	int leap = stub_ntp.next_leap;
	stub_ntp.next_leap = 0;
	return leap;
}

} // extern "C"

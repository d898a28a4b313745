// Stand-in for the NTP discipline until it is built: the clock is never
// steered.  Every tick is exactly 4 ms, no leap second is ever pending,
// and the once-a-second call does nothing but count (stub_ntp, where a
// test may also set the leap the next call answers).  An adjtimex request
// reads the state of a clock no one synchronises; one that would change
// anything is refused.
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timex.h>
#include <uapi/ovrin/timex.h>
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

int do_adjtimex(struct __kernel_timex *txc)
{
	if (txc->modes)
		return -EOPNOTSUPP;
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	*txc = {};
	txc->maxerror = 16000000;
	txc->esterror = 16000000;
	txc->status = STA_UNSYNC;
	txc->constant = 2;
	txc->precision = 1;
	txc->tolerance = 32768000;
	txc->time.tv_sec = ts.tv_sec;
	txc->time.tv_usec = ts.tv_nsec / 1000;
	txc->tick = 1000000 / HZ;
	return TIME_ERROR;
}

} // extern "C"

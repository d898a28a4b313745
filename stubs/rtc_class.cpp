// Stand-in for the real-time clock class until it is built: no RTC is
// registered, so the synchronised clock has nowhere to be copied.
#include <ovrin/errno.h>
#include <ovrin/rtc.h>

extern "C" int rtc_set_ntp_time(struct timespec64, unsigned long *)
{
	return -ENODEV;
}

// Stand-in for the inet family's shared time-stamp routine until the
// inet socket operations that own it are built.
#include <ovrin/byteorder.h>
#include <ovrin/inet_common.h>
#include <ovrin/timekeeping.h>

extern "C" __be32 inet_current_timestamp(void)
{
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	u32 secs = u32(ts.tv_sec % 86400);
	u32 msecs = secs * 1000 + u32(ts.tv_nsec / 1000000);
	return htonl(msecs);
}

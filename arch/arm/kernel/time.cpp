// The persistent clock hook: boards with a clock that survives power-off
// register its reader once; until then the time reads as 0.
#include <asm/time.h>
#include <ovrin/errno.h>

namespace {
void dummy_clock_access(struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

clock_access_fn __read_persistent_clock = dummy_clock_access;
} // namespace

extern "C" int register_persistent_clock(clock_access_fn read_persistent)
{
	// Only one clock may take over from the dummy.
	if (__read_persistent_clock == dummy_clock_access && read_persistent) {
		__read_persistent_clock = read_persistent;
		return 0;
	}
	return -EINVAL;
}

extern "C" void read_persistent_clock64(struct timespec64 *ts)
{
	__read_persistent_clock(ts);
}

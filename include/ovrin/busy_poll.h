// Busy polling: select, poll and epoll may spin on sockets that can be
// polled to completion instead of sleeping, for up to
// sysctl_net_busy_poll microseconds (0: never).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched_clock.h>
#include <ovrin/types.h>

__BEGIN_DECLS
extern unsigned int sysctl_net_busy_poll;
__END_DECLS

inline bool net_busy_loop_on(void)
{
	return sysctl_net_busy_poll;
}

// Microseconds, near enough (nanoseconds >> 10).
inline unsigned long busy_loop_current_time(void)
{
	return (unsigned long)(local_clock() >> 10);
}

// Whether the budget begun at start is spent.
inline bool busy_loop_timeout(unsigned long start)
{
	unsigned long bp_usec = READ_ONCE(sysctl_net_busy_poll);
	if (bp_usec) {
		unsigned long end_time = start + bp_usec;
		unsigned long now = busy_loop_current_time();
		return (long)(now - end_time) > 0;
	}
	return true;
}

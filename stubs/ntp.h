// The NTP stand-in's test hooks (see ntp.cpp): the seconds it was told
// about, and the leap second it answers next.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/time64.h>

struct stub_ntp_state {
	unsigned int second_overflow_calls;
	time64_t last_second;
	// Answered by the next second_overflow, then cleared.
	int next_leap;
};

__BEGIN_DECLS
extern struct stub_ntp_state stub_ntp;
__END_DECLS

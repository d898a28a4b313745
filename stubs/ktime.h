// The time-core stand-in's test hooks (see ktime.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// The monotonic clock in nanoseconds; the real-time clock is it plus the
// offset.
extern s64 stub_ktime_ns;
extern s64 stub_realtime_offset_ns;
// High-resolution sleeps made, and the slack and expiry (KTIME_MAX: none)
// of the last one.
extern unsigned int stub_hrtimeout_sleeps;
extern u64 stub_hrtimeout_last_slack;
extern s64 stub_hrtimeout_last_expires;
__END_DECLS

// The system clocks, read from the timekeeper: monotonic (since boot) and
// real (wall clock).  Readers never block.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

__BEGIN_DECLS
ktime_t ktime_get(void);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_real_ts64(struct timespec64 *ts);
time64_t ktime_get_real_seconds(void);
__END_DECLS

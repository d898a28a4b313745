// Services every network layer shares: the message rate limit.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Whether a networking message may be printed now: a shared limit of
// bursts of 10 every 5 seconds.
int net_ratelimit(void);
__END_DECLS

// Rate limits for messages: at most burst passes per interval jiffies.
#pragma once

#include <ovrin/compiler.h>

struct ratelimit_state {
	unsigned long interval; // jiffies; 0 lets everything through
	int burst;
	int printed;
	int missed;
	unsigned long begin;
};

#define RATELIMIT_STATE_INIT(interval_init, burst_init) {(interval_init), (burst_init), 0, 0, 0}
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(interval_init, burst_init)

__BEGIN_DECLS
// Whether one more message may pass; when a new interval starts after
// suppressed ones, says how many were suppressed, naming func.  Any context.
int ___ratelimit(struct ratelimit_state *rs, const char *func);
__END_DECLS

#define __ratelimit(state) ___ratelimit(state, __func__)

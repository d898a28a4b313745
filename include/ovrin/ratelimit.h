// Rate limits for messages: at most burst passes per interval jiffies.
#pragma once

#include <asm/param.h>
#include <ovrin/compiler.h>
#include <ovrin/dynamic_debug.h>

// Do not report the suppressed count when an interval ends.
#define RATELIMIT_MSG_ON_RELEASE (1UL << 0)

#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST 10

struct ratelimit_state {
	unsigned long interval; // jiffies; 0 lets everything through
	int burst;
	int printed;
	int missed;
	unsigned long begin; // start of the current interval, 0 before the first call
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(interval_init, burst_init)   \
	{                                                 \
		(interval_init), (burst_init), 0, 0, 0, 0 \
	}
#define RATELIMIT_STATE_INIT_FLAGS(interval_init, burst_init, flags_init) \
	{                                                                 \
		(interval_init), (burst_init), 0, 0, 0, (flags_init)      \
	}
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(interval_init, burst_init)

__BEGIN_DECLS
// Whether one more message may pass; when a new interval starts after
// suppressed ones, says how many were suppressed, naming func.  Any context.
int ___ratelimit(struct ratelimit_state *rs, const char *func);
__END_DECLS

#define __ratelimit(state) ___ratelimit(state, __func__)

// A message limited per call site to the default 10 per 5 seconds.
#define printk_ratelimited(fmt, ...)                                                               \
	({                                                                                         \
		static struct ratelimit_state _rs =                                                \
			RATELIMIT_STATE_INIT(DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST); \
		if (__ratelimit(&_rs))                                                             \
			printk(fmt, ##__VA_ARGS__);                                                \
	})
#define pr_err_ratelimited(fmt, ...) printk_ratelimited(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warn_ratelimited(fmt, ...) printk_ratelimited(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_info_ratelimited(fmt, ...) printk_ratelimited(KERN_INFO fmt, ##__VA_ARGS__)

// A debug record limited per call site to the default 10 per 5 seconds.
// The record is asked first, so that a site switched off pays no limit.
#define __dynamic_ratelimited(id, rs, fmt, func, ...)                                              \
	do {                                                                                       \
		static struct ratelimit_state rs =                                                 \
			RATELIMIT_STATE_INIT(DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST); \
		DEFINE_DYNAMIC_DEBUG_METADATA(id, fmt);                                            \
		if (DYNAMIC_DEBUG_BRANCH(id) && __ratelimit(&rs))                                  \
			func(&id, ##__VA_ARGS__);                                                  \
	} while (0)
#define pr_debug_ratelimited(fmt, ...)                                                                       \
	__dynamic_ratelimited(__dd_unique_id, __dd_cat(__dd_rs_, __COUNTER__), fmt, __dynamic_pr_debug, fmt, \
			      ##__VA_ARGS__)
#define dev_dbg_ratelimited(dev, fmt, ...)                                                                       \
	__dynamic_ratelimited(__dd_unique_id, __dd_cat(__dd_rs_, __COUNTER__), fmt, __dynamic_dev_dbg, dev, fmt, \
			      ##__VA_ARGS__)

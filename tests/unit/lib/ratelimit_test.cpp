// Message rate limits: a burst per interval, the suppressed count reported
// (deferred) when the next interval opens, unless asked not to.
#include "ovtest.h"
#include "../kernel/time/pass_time.h"

#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>

OVTEST(ratelimit, burst_then_suppressed_count)
{
	struct ratelimit_state rs = RATELIMIT_STATE_INIT(1250, 10);
	int allowed = 0;
	for (int i = 0; i < 15; i++)
		allowed += ___ratelimit(&rs, "rl_test");
	EXPECT_EQ(allowed, 10);
	EXPECT_EQ(rs.missed, 5);
	// The interval has not ended at exactly begin + interval.
	time_test::pass_jiffies(1250);
	EXPECT_EQ(___ratelimit(&rs, "rl_test"), 0);
	EXPECT_EQ(rs.missed, 6);
	time_test::pass_jiffies(1);
	ovtest_capture_start();
	EXPECT_EQ(___ratelimit(&rs, "rl_test"), 1);
	printk(KERN_INFO "ratelimit test: console pass\n");
	ovtest_capture_stop();
	EXPECT_LOGGED("rl_test: 6 callbacks suppressed");
	EXPECT_EQ(rs.missed, 0);
	EXPECT_EQ(rs.printed, 1);
}

OVTEST(ratelimit, quiet_release_and_no_limit)
{
	struct ratelimit_state rs = RATELIMIT_STATE_INIT_FLAGS(10, 1, RATELIMIT_MSG_ON_RELEASE);
	EXPECT_EQ(___ratelimit(&rs, "rl_quiet"), 1);
	EXPECT_EQ(___ratelimit(&rs, "rl_quiet"), 0);
	time_test::pass_jiffies(11);
	ovtest_capture_start();
	EXPECT_EQ(___ratelimit(&rs, "rl_quiet"), 1);
	printk(KERN_INFO "ratelimit test: console pass\n");
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("rl_quiet"));
	EXPECT_EQ(rs.missed, 1); // kept for the owner to report

	struct ratelimit_state off = RATELIMIT_STATE_INIT(0, 0);
	for (int i = 0; i < 20; i++)
		EXPECT_EQ(___ratelimit(&off, "rl_off"), 1);
	struct ratelimit_state none = RATELIMIT_STATE_INIT(10, 0);
	EXPECT_EQ(___ratelimit(&none, "rl_none"), 0);
}

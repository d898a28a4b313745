// Device time stamps against system time on the fake counter (a
// nanosecond a cycle): a snapshot and a capture in the current interval
// read the same clocks; a capture from before the last tick needs a
// history snapshot that covers it and is interpolated from the nearer
// end; a foreign counter, a failing capture and a missing or late history
// are refused.  And the suspend-duration histogram's file.
#include "ovtest.h"
#include "time_fixture.h"
#include "../../../../kernel/time/timekeeping_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/timekeeping.h>

using namespace time_test;

namespace {

struct capture {
	u64 cycles;
	struct clocksource *cs;
	int err;
};

int capture_fn(ktime_t *device, struct system_counterval_t *sys, void *ctx)
{
	const struct capture *c = static_cast<const struct capture *>(ctx);
	*device = 42;
	sys->cycles = c->cycles;
	sys->cs = c->cs;
	return c->err;
}

} // namespace

OVTEST(crosststamp, captures_in_and_before_the_current_interval)
{
	fake_time ft(1000000000);
	ft.advance_updating(3000000000);
	// The wall clock well after boot, so real and raw differ.
	const struct timespec64 wall = {1000000, 0};
	ASSERT_EQ(do_settimeofday64(&wall), 0);

	struct system_time_snapshot history;
	ft.advance(100000000);
	ktime_get_snapshot(&history);
	ft.advance_updating(1000000000); // the tick moves cycle_last past it
	ft.advance(1000);
	struct system_time_snapshot now;
	ktime_get_snapshot(&now);

	struct system_device_crosststamp xt = {};
	struct capture c = {now.cycles, &fake_cs, 0};
	ASSERT_EQ(get_device_system_crosststamp(capture_fn, &c, nullptr, &xt), 0);
	EXPECT_EQ(xt.device, 42ll);
	EXPECT_EQ(xt.sys_realtime, now.real);
	EXPECT_EQ(xt.sys_monoraw, now.raw);

	// Captured before the tick: interpolated between the history and the
	// tick, from whichever end is nearer; the fake counter is linear, so
	// the answer is exact.
	static const struct {
		const char *row;
		u64 after_history; // cycles
	} rows[] = {
		{"near the history (backwards from the tick)", 100},
		{"near the tick (forwards from the history)", 900000000},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		c.cycles = history.cycles + r.after_history;
		xt = {};
		ASSERT_EQ(get_device_system_crosststamp(capture_fn, &c, &history, &xt), 0);
		EXPECT_EQ(xt.sys_realtime, history.real + ktime_t(r.after_history));
		EXPECT_EQ(xt.sys_monoraw, history.raw + ktime_t(r.after_history));
	}
	t->context = nullptr;

	static const struct {
		const char *row;
		s64 cycles_from_history;
		bool foreign, fails, with_history;
		int ret;
	} refusals[] = {
		{"another counter", 100, true, false, true, -ENODEV},
		{"the capture fails", 100, false, true, true, -EIO},
		{"before the tick without history", 100, false, false, false, -EINVAL},
		{"before the history", -100, false, false, true, -EINVAL},
	};
	struct clocksource other = {};
	for (const auto &r : refusals) {
		t->context = r.row;
		c = {history.cycles + u64(r.cycles_from_history), r.foreign ? &other : &fake_cs, r.fails ? -EIO : 0};
		EXPECT_EQ(get_device_system_crosststamp(capture_fn, &c, r.with_history ? &history : nullptr, &xt),
			  r.ret);
	}
	t->context = nullptr;
}

OVTEST(crosststamp, sleep_time_histogram)
{
	static const struct timespec64 sleeps[] = {{0, 5}, {1, 0}, {3, 0}, {3, 999999999}, {5, 0}, {0x80000001ll, 0}};
	for (const auto &s : sleeps)
		tk_debug_account_sleep_time(&s);
	static struct inode inode;
	static struct file file;
	inode = {};
	file = {};
	// The read path looks at the file's inode.
	file.f_inode = &inode;
	ASSERT_EQ(tk_debug_sleep_time_fops.open(&inode, &file), 0);
	char buf[512] = {};
	loff_t pos = 0;
	ssize_t n = tk_debug_sleep_time_fops.read(&file, ovtest_user(buf), sizeof buf - 1, &pos);
	tk_debug_sleep_time_fops.release(&inode, &file);
	ASSERT_TRUE(n > 0);
	EXPECT_STREQ(buf, "      time (secs)        count\n"
			  "------------------------------\n"
			  "         0 - 1             1\n"
			  "         1 - 2             1\n"
			  "         2 - 4             2\n"
			  "         4 - 8             1\n"
			  "1073741824 - 2147483648    1\n");
}

// While suspended the fast readers are frozen at the suspend instant (the
// boot clock as the monotonic one plus the boot offset); the time the
// counter ran meanwhile is not monotonic time, and with no source for the
// sleep (a persistent clock that did not move) nothing is added.
OVTEST(timekeeping_suspend, fast_readers_freeze_and_resume_skips_the_sleep)
{
	fake_time ft(1000000000);
	ft.advance_updating(2000000000);
	ktime_t boot_before = ktime_get_boottime(), mono_before = ktime_get();
	ASSERT_EQ(timekeeping_suspend(), 0);
	EXPECT_EQ(timekeeping_suspended, 1);
	u64 frozen_mono = ktime_get_mono_fast_ns();
	u64 frozen_boot = ktime_get_boot_fast_ns();
	ft.advance(5000000000);
	EXPECT_EQ(ktime_get_mono_fast_ns(), frozen_mono);
	EXPECT_EQ(ktime_get_boot_fast_ns(), frozen_boot);
	EXPECT_EQ(frozen_boot - frozen_mono, u64(boot_before - mono_before));
	EXPECT_TRUE(frozen_mono >= u64(mono_before) && frozen_mono < u64(mono_before) + 1000000);
	timekeeping_resume();
	EXPECT_EQ(timekeeping_suspended, 0);
	ktime_t mono_after = ktime_get();
	EXPECT_TRUE(mono_after - mono_before < 1000000);
	EXPECT_EQ(ktime_get_boottime() - mono_after, boot_before - mono_before);
	EXPECT_TRUE(ktime_get_mono_fast_ns() >= frozen_mono);
}

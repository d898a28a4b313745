// Clock-event devices and the tick: which device the tick takes, the
// conversion limits, event programming with its minimum-delay retries,
// the state machine, the period emulated by a one-shot device (and the
// ticks it missed), stopping on KTIME_MAX, the one-shot switch and the
// sysfs files.
#include "ovtest.h"
#include "time_fixture.h"

#include <ovrin/device.h>
#include <ovrin/errno.h>

using namespace time_test;

namespace {

constexpr unsigned int PERIODIC = CLOCK_EVT_FEAT_PERIODIC;
constexpr unsigned int ONESHOT = CLOCK_EVT_FEAT_ONESHOT;
constexpr unsigned int BOTH = PERIODIC | ONESHOT;

void register_1ghz(fake_ced *ced)
{
	clockevents_config_and_register(&ced->dev, 1000000000, 1000, 0x7fffffff);
}

void noop_handler(struct clock_event_device *)
{
}

} // namespace

OVTEST(clockevents, the_tick_prefers_strictly_better_devices)
{
	static const struct {
		const char *what;
		unsigned int cur_features;
		int cur_rating;
		unsigned int new_features;
		int new_rating;
		bool oneshot_mode;
		bool taken;
	} rows[] = {
		{"same rating", BOTH, 300, BOTH, 300, false, false},
		{"one higher", BOTH, 300, BOTH, 301, false, true},
		{"lower", PERIODIC, 300, PERIODIC, 299, false, false},
		{"higher but periodic only", ONESHOT, 300, PERIODIC, 400, false, false},
		{"periodic only, tick in one-shot mode", BOTH, 100, PERIODIC, 400, true, false},
		{"one-shot replaces periodic", PERIODIC, 100, ONESHOT, 200, false, true},
	};
	static fake_ced cur, neu;
	for (const auto &r : rows) {
		t->context = r.what;
		fake_time ftime(1000000000);
		fresh_tick ftick;
		cur.init("current", r.cur_features, r.cur_rating);
		register_1ghz(&cur);
		ASSERT_EQ(tick_cpu_device.evtdev, &cur.dev);
		EXPECT_EQ(tick_do_timer_cpu, 0);
		if (r.oneshot_mode)
			ASSERT_EQ(tick_switch_to_oneshot(noop_handler), 0);

		neu.init("new", r.new_features, r.new_rating);
		register_1ghz(&neu);
		EXPECT_EQ(tick_cpu_device.evtdev, r.taken ? &neu.dev : &cur.dev);
		// The loser stays registered and unused.
		EXPECT_TRUE(clockevent_state_detached(r.taken ? &cur.dev : &neu.dev));
		EXPECT_FALSE(clockevent_state_detached(r.taken ? &neu.dev : &cur.dev));
		EXPECT_TRUE(list_empty(&clockevents_released));
		if (r.taken)
			EXPECT_TRUE(cur.dev.event_handler == clockevents_handle_noop);
	}
	t->context = nullptr;

	// A device that cannot serve CPU 0 is left alone.
	fresh_tick ftick;
	static const struct cpumask none = {{0}};
	neu.init("elsewhere", BOTH, 500);
	neu.dev.cpumask = &none;
	register_1ghz(&neu);
	EXPECT_EQ(tick_cpu_device.evtdev, nullptr);
	EXPECT_EQ(tick_do_timer_cpu, TICK_DO_TIMER_BOOT);
}

OVTEST(clockevents, conversion_limits)
{
	static const struct {
		u32 freq;
		unsigned long min_ticks, max_ticks;
		u32 mult, shift;
		u64 min_ns, max_ns;
	} rows[] = {
		// Five nanoseconds a tick: the minimum's floor is a microsecond.
		{200000000, 1, 0xffffffff, 429496730, 31, 1000, 21474836456ULL},
		// Less than a second of range still converts for one second.
		{200000000, 1, 1000, 858993459, 32, 1000, 5001},
		{166666667, 300, 0xfffffffe, 357913942, 31, 1800, 25769803717ULL},
	};
	for (const auto &r : rows) {
		fresh_tick ftick;
		static fake_ced ced;
		ced.init("conv", ONESHOT, 100);
		clockevents_config_and_register(&ced.dev, r.freq, r.min_ticks, r.max_ticks);
		EXPECT_EQ(ced.dev.mult, r.mult);
		EXPECT_EQ(ced.dev.shift, r.shift);
		EXPECT_EQ(ced.dev.min_delta_ns, r.min_ns);
		EXPECT_EQ(ced.dev.max_delta_ns, r.max_ns);
		// Converted back, the limits stay within the device's.
		EXPECT_GE((r.min_ns * r.mult) >> r.shift, u64(r.min_ticks));
		EXPECT_LE((r.max_ns * r.mult) >> r.shift, u64(r.max_ticks));
	}
}

OVTEST(clockevents, programming_and_its_retries)
{
	fake_time ftime(1000000000);
	fresh_tick ftick;
	static fake_ced ced;
	ced.init("prog", ONESHOT, 100);
	register_1ghz(&ced);
	ASSERT_EQ(tick_switch_to_oneshot(noop_handler), 0);
	ftime.advance(NSEC_PER_SEC);
	ktime_t now = ktime_get();

	// In the past: -ETIME, or with force the minimum delay, growing by
	// itself each time the device refuses.
	EXPECT_EQ(clockevents_program_event(&ced.dev, now - 1, false), -ETIME);
	unsigned long retries = ced.dev.retries;
	ced.refuse = 2;
	EXPECT_EQ(clockevents_program_event(&ced.dev, now - 1, true), 0);
	EXPECT_EQ(ced.last_delta, 3000ul);
	EXPECT_EQ(ced.dev.next_event, now + 3000);
	EXPECT_EQ(ced.dev.retries, retries + 3);
	ced.refuse = 10;
	EXPECT_EQ(clockevents_program_event(&ced.dev, now - 1, true), -ETIME);
	EXPECT_EQ(ced.dev.retries, retries + 13);
	// A refusal in the future is retried only with force.
	ced.refuse = 1;
	EXPECT_EQ(clockevents_program_event(&ced.dev, now + 50000, false), -ETIME);
	ced.refuse = 1;
	EXPECT_EQ(clockevents_program_event(&ced.dev, now + 50000, true), 0);
	EXPECT_EQ(ced.last_delta, 1000ul);

	// Clamped to the device's range.
	EXPECT_EQ(clockevents_program_event(&ced.dev, now + 10, false), 0);
	EXPECT_EQ(ced.last_delta, 1000ul);
	EXPECT_EQ(clockevents_program_event(&ced.dev, now + 10LL * NSEC_PER_SEC, false), 0);
	EXPECT_EQ(ced.last_delta, 0x7ffffffful);

	// Switching to the state it is in calls nothing; stopping a device
	// that is not in one-shot state is refused.
	ced.clear_log();
	clockevents_switch_state(&ced.dev, CLOCK_EVT_STATE_ONESHOT);
	EXPECT_STREQ(ced.log, "");
	clockevents_shutdown(&ced.dev);
	EXPECT_STREQ(ced.log, "s");
	EXPECT_EQ(ced.dev.next_event, KTIME_MAX);
	ovtest_capture_start();
	clockevents_switch_state(&ced.dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
	ovtest_capture_stop();
	EXPECT_TRUE(clockevent_state_shutdown(&ced.dev));
	EXPECT_STREQ(ced.log, "s");
	// A shut-down device is not programmed.
	unsigned int programmed = ced.programmed;
	EXPECT_EQ(clockevents_program_event(&ced.dev, now + 5000, false), 0);
	EXPECT_EQ(ced.programmed, programmed);
}

OVTEST(clockevents, one_shot_device_emulates_the_period)
{
	static const struct {
		const char *what;
		unsigned long clock_flags;
		u64 late_ticks;
	} rows[] = {
		{"clock source good for high resolution: missed ticks count", CS_FLAG_CONTINUOUS, 3},
		{"other clock source: only the one tick", 0, 1},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		fake_time ftime(1000000000, r.clock_flags);
		fresh_tick ftick;
		static fake_ced ced;
		ced.init("oneshot-only", ONESHOT, 100);
		ktime_t t0 = ktime_get();
		register_1ghz(&ced);
		ASSERT_TRUE(ced.dev.event_handler == tick_handle_periodic);
		EXPECT_TRUE(clockevent_state_oneshot(&ced.dev));
		EXPECT_EQ(ced.dev.next_event, t0 + 4000000);

		// On time: one tick, the next one programmed a period later.
		u64 j = jiffies_64;
		ftime.advance(4000000);
		ced.dev.event_handler(&ced.dev);
		EXPECT_EQ(jiffies_64, j + 1);
		EXPECT_EQ(ced.dev.next_event, t0 + 8000000);
		EXPECT_EQ(ced.last_delta, 4000000ul);

		// Handled 3.5 periods late.
		ftime.advance(14000000);
		ced.dev.event_handler(&ced.dev);
		EXPECT_EQ(jiffies_64, j + 1 + r.late_ticks);
		EXPECT_EQ(ced.dev.next_event, t0 + 20000000);
		EXPECT_EQ(ced.last_delta, 2000000ul);
	}
	t->context = nullptr;

	// A periodic device ticks by itself.
	fake_time ftime(1000000000);
	fresh_tick ftick;
	static fake_ced periodic;
	periodic.init("periodic", BOTH, 100);
	register_1ghz(&periodic);
	EXPECT_TRUE(clockevent_state_periodic(&periodic.dev));
	EXPECT_STREQ(periodic.log, "sp");
	u64 j = jiffies_64;
	unsigned int programmed = periodic.programmed;
	periodic.dev.event_handler(&periodic.dev);
	EXPECT_EQ(jiffies_64, j + 1);
	EXPECT_EQ(periodic.programmed, programmed);
}

OVTEST(clockevents, nothing_wanted_stops_the_device)
{
	fake_time ftime(1000000000);
	fresh_tick ftick;
	static fake_ced ced;
	ced.init("stop", ONESHOT | CLOCK_EVT_FEAT_C3STOP, 100);
	register_1ghz(&ced);
	ASSERT_EQ(tick_switch_to_oneshot(noop_handler), 0);
	EXPECT_EQ(tick_broadcast_oneshot_control(1), -EBUSY);

	ced.clear_log();
	EXPECT_EQ(tick_program_event(KTIME_MAX, 0), 0);
	EXPECT_TRUE(clockevent_state_oneshot_stopped(&ced.dev));
	EXPECT_EQ(ced.dev.next_event, KTIME_MAX);
	EXPECT_EQ(tick_program_event(ktime_get() + 2000000, 0), 0);
	EXPECT_TRUE(clockevent_state_oneshot(&ced.dev));
	EXPECT_STREQ(ced.log, "xo");
	EXPECT_EQ(ced.last_delta, 2000000ul);
}

OVTEST(clockevents, one_shot_switch_needs_a_working_one_shot_device)
{
	static const struct {
		const char *what;
		unsigned int features;
		const char *message;
	} rows[] = {
		{"no device", 0, " no tick device\n"},
		{"dummy", ONESHOT | CLOCK_EVT_FEAT_DUMMY, " dummy-dev is not functional.\n"},
		{"periodic only", PERIODIC, " periodic-dev does not support one-shot mode.\n"},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		fake_time ftime(1000000000);
		fresh_tick ftick;
		static fake_ced ced;
		if (r.features) {
			ced.init(r.features & CLOCK_EVT_FEAT_DUMMY ? "dummy-dev" : "periodic-dev", r.features, 100);
			register_1ghz(&ced);
		}
		ovtest_capture_start();
		EXPECT_EQ(tick_switch_to_oneshot(noop_handler), -EINVAL);
		EXPECT_EQ(tick_init_highres(), -EINVAL);
		ovtest_capture_stop();
		EXPECT_LOGGED("Clockevents: could not switch to one-shot mode:");
		EXPECT_LOGGED(r.message);
		EXPECT_FALSE(tick_oneshot_mode_active());
	}
	t->context = nullptr;
}

OVTEST(clockevents, sysfs_shows_and_unbinds_the_tick_device)
{
	fake_time ftime(1000000000);
	fresh_tick ftick;
	static char buf[4096];
	struct device cpu0 = {nullptr, 0, nullptr};
	auto unbind = [&](const char *name) { return sysfs_unbind_tick_dev(&cpu0, nullptr, name, strlen(name)); };

	EXPECT_EQ(sysfs_show_current_tick_dev(&cpu0, nullptr, buf), 0);

	static fake_ced first, second;
	first.init("first", BOTH, 300);
	register_1ghz(&first);
	EXPECT_EQ(sysfs_show_current_tick_dev(&cpu0, nullptr, buf), 6);
	EXPECT_STREQ(buf, "first\n");
	EXPECT_EQ(unbind("none\n"), -ENODEV);
	EXPECT_EQ(unbind(""), -EINVAL);
	// Nothing could take over.
	EXPECT_EQ(unbind("first\n"), -EBUSY);
	EXPECT_EQ(tick_cpu_device.evtdev, &first.dev);

	// A spare device takes over the tick, in the mode the tick is in.
	second.init("second", BOTH, 200);
	register_1ghz(&second);
	EXPECT_TRUE(clockevent_state_detached(&second.dev));
	EXPECT_EQ(unbind("first\n"), 6);
	EXPECT_EQ(tick_cpu_device.evtdev, &second.dev);
	EXPECT_TRUE(clockevent_state_periodic(&second.dev));
	EXPECT_TRUE(list_empty(&first.dev.list));
	EXPECT_EQ(sysfs_show_current_tick_dev(&cpu0, nullptr, buf), 7);
	EXPECT_STREQ(buf, "second\n");

	// A detached device simply leaves the list.
	first.init("first", BOTH, 100);
	register_1ghz(&first);
	EXPECT_EQ(clockevents_unbind_device(&first.dev, 0), 0);
	EXPECT_TRUE(list_empty(&first.dev.list));
	EXPECT_EQ(clockevents_unbind_device(&second.dev, 1), -ENODEV);
}

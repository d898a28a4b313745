// Thermal zones: registration and its refusals, the critical trip's
// power-off (once per boot), trips that cannot be read, polling, the
// hardware trip window and the look-up by name.
#include "thermal_fixture.h"

#include <ovrin/jiffies.h>
#include <ovrin/workqueue.h>

using namespace thermal_test;

OVTEST(thermal_zone, registration)
{
	ready();
	struct thermal_zone_device_ops no_trip_ops = {};
	no_trip_ops.get_temp = fake_zone::get_temp;
	const struct {
		const char *type;
		int trips, mask;
		bool ops, trip_ops;
		int result;
		const char *message;
	} rows[] = {
		{"nineteen-characters", 12, 0xfff, true, true, 0, nullptr},
		{"twenty-characters-xx", 1, 0, true, true, -EINVAL,
		 "thermal_sys: Error: Thermal zone name (twenty-characters-xx) too long, should be under 20 chars\n"},
		{"", 0, 0, true, true, -EINVAL, "thermal_sys: Error: No thermal zone type defined\n"},
		{"three", 3, 0x8, true, true, -EINVAL, "thermal_sys: Error: Incorrect number of thermal trips\n"},
		{"thirteen", 13, 0, true, true, -EINVAL, "thermal_sys: Error: Incorrect number of thermal trips\n"},
		{"no-ops", 0, 0, false, false, -EINVAL, "thermal_sys: Error: Thermal zone device ops not defined\n"},
		{"no-trip-ops", 2, 0, true, false, -EINVAL, nullptr},
	};
	for (const auto &r : rows) {
		t->context = r.type;
		fake_zone z;
		for (int i = 0; i < 12; i++)
			z.trips[i] = {50000 + i, THERMAL_TRIP_ACTIVE, 0};
		ovtest_capture_start();
		struct thermal_zone_device *tz = thermal_zone_device_register(
			r.type, r.trips, r.mask, &z, r.ops ? (r.trip_ops ? &z.ops : &no_trip_ops) : nullptr, nullptr, 0,
			0);
		ovtest_capture_stop();
		if (r.result) {
			EXPECT_EQ(PTR_ERR(tz), long(r.result));
			if (r.message)
				EXPECT_LOGGED(r.message);
			continue;
		}
		ASSERT_TRUE(!IS_ERR(tz));
		z.tz = tz;
		EXPECT_EQ(tz->trips, 12);
		EXPECT_EQ(tz->governor, def_governor);
		EXPECT_STREQ(def_governor->name, "step_wise");
		EXPECT_FALSE(thermal_zone_device_is_enabled(tz));
		char name[24];
		snprintf(name, sizeof name, "thermal_zone%d", tz->id);
		EXPECT_STREQ(dev_name(&tz->device), name);
		char buf[64];
		EXPECT_GT(dmtest::read(&tz->device.kobj, "trip_point_11_temp", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, "50011\n");
	}
}

// The critical trip powers the board off once per boot: at a temperature
// equal to the trip, not below it, and never for a trip at 0 (disabled).
OVTEST(thermal_zone, critical_trip_powers_off_once)
{
	ready();
	poweroff_recorder rec;
	fake_zone z;
	z.add_trip(0, THERMAL_TRIP_CRITICAL);
	z.add_trip(100000, THERMAL_TRIP_CRITICAL);
	z.temp = 99999;
	ASSERT_EQ(z.start("crit"), 0);
	EXPECT_TRUE(test_bit(0, &z.tz->trips_disabled));
	EXPECT_FALSE(power_off_triggered);

	ovtest_capture_start();
	z.update(100000);
	ovtest_capture_stop();
	EXPECT_LOGGED("critical temperature reached (100 C), shutting down\n");
	EXPECT_TRUE(power_off_triggered);
	flush_work(&poweroff_work);
	EXPECT_EQ(rec.runs, 1u);
	EXPECT_TRUE(poweroff_force);

	ovtest_capture_start();
	z.update(100999);
	ovtest_capture_stop();
	EXPECT_LOGGED("critical temperature reached (100 C), shutting down\n");
	flush_work(&poweroff_work);
	EXPECT_EQ(rec.runs, 1u);
}

// A trip whose temperature cannot be read is skipped: whatever the
// callback left behind never fires a critical trip.
OVTEST(thermal_zone, unreadable_trip_is_skipped)
{
	ready();
	poweroff_recorder rec;
	fake_zone z;
	z.add_trip(90000, THERMAL_TRIP_CRITICAL);
	z.temp = 25000;
	ASSERT_EQ(z.start("unreadable"), 0);
	z.fail_trip_temp = true;
	z.garbage = 1000;
	ovtest_capture_start();
	z.update(95000);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("critical temperature reached"));
	EXPECT_FALSE(power_off_triggered);
	flush_work(&poweroff_work);
	EXPECT_EQ(rec.runs, 0u);
}

// Polling: above a second the delay is rounded to a whole second of
// jiffies, a second or less is kept; a throttling passive trip polls with
// the passive delay though the zone has no polling delay.
OVTEST(thermal_zone, polling_delays)
{
	ready();
	const struct {
		const char *row;
		int passive_delay, polling_delay;
		enum thermal_trip_type type;
		int temp;
		unsigned long min_j, max_j;
		bool whole_second;
	} rows[] = {
		// 375 ticks to a whole second: down when fewer than HZ / 4 (62)
		// ticks past one, else up, so 375 - 61 = 314 to 375 + 250 - 62 =
		// 563 ticks.
		{"1500 ms: rounded", 0, 1500, THERMAL_TRIP_ACTIVE, 25000, 314, 563, true},
		{"1000 ms: exact", 0, 1000, THERMAL_TRIP_ACTIVE, 25000, 250, 250, false},
		{"passive trip throttling", 500, 0, THERMAL_TRIP_PASSIVE, 80000, 125, 125, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		fake_zone z;
		fake_cooler c;
		z.add_trip(70000, r.type);
		ASSERT_EQ(z.start("polled", nullptr, r.passive_delay, r.polling_delay), 0);
		ASSERT_EQ(bind(z.tz, 0, c.cdev), 0);
		z.update(r.temp);
		ASSERT_TRUE(delayed_work_pending(&z.tz->poll_queue));
		unsigned long due = z.tz->poll_queue.timer.expires - jiffies;
		EXPECT_GE(due, r.min_j);
		EXPECT_LE(due, r.max_j);
		if (r.whole_second)
			EXPECT_EQ(z.tz->poll_queue.timer.expires % HZ, 0ul);
	}
	t->context = nullptr;

	// No trips: never polled.
	fake_zone none;
	ASSERT_EQ(none.start("no-trips", nullptr, 0, 1000), 0);
	EXPECT_FALSE(delayed_work_pending(&none.tz->poll_queue));
}

// The window around the temperature: the nearest trip above, the nearest
// trip less its hysteresis below; a hysteresis written from user space
// that would overflow the difference does not wrap it.
OVTEST(thermal_zone, trip_window)
{
	ready();
	fake_zone z;
	z.ops.get_trip_hyst = fake_zone::get_trip_hyst;
	z.ops.set_trip_hyst = fake_zone::set_trip_hyst;
	z.ops.set_trips = fake_zone::set_trips;
	z.add_trip(60000, THERMAL_TRIP_ACTIVE, 2000);
	z.add_trip(80000, THERMAL_TRIP_ACTIVE, 5000);
	z.temp = 70000;
	ASSERT_EQ(z.start("window"), 0);
	EXPECT_EQ(z.window_low, 58000);
	EXPECT_EQ(z.window_high, 80000);
	int windows = z.windows;
	z.update(70000);
	EXPECT_EQ(z.windows, windows);

	// 60000 - (-2147483647) overflows an int into a negative low bound.
	EXPECT_EQ(dmtest::write(&z.tz->device.kobj, "trip_point_0_hyst", "-2147483647"), 11);
	EXPECT_EQ(z.window_low, -INT_MAX);
	EXPECT_EQ(z.window_high, 80000);
}

OVTEST(thermal_zone, lookup_by_name_and_modes)
{
	ready();
	fake_zone a, b, c;
	ASSERT_EQ(a.start("cpu"), 0);
	EXPECT_EQ(thermal_zone_get_zone_by_name("CPU"), a.tz);
	EXPECT_EQ(PTR_ERR(thermal_zone_get_zone_by_name("gpu")), long(-ENODEV));
	EXPECT_EQ(PTR_ERR(thermal_zone_get_zone_by_name(nullptr)), long(-EINVAL));
	ASSERT_EQ(b.start("Cpu"), 0);
	EXPECT_EQ(PTR_ERR(thermal_zone_get_zone_by_name("cpu")), long(-EEXIST));

	// Enabling an enabled zone asks the driver nothing.
	EXPECT_EQ(a.change_modes, 1);
	EXPECT_EQ(thermal_zone_device_enable(a.tz), 0);
	EXPECT_EQ(a.change_modes, 1);
	EXPECT_EQ(thermal_zone_device_disable(a.tz), 0);
	EXPECT_EQ(a.change_modes, 2);

	// A failing read warns and keeps the last temperature; -EAGAIN is quiet.
	ASSERT_EQ(c.start("flaky"), 0);
	c.update(42000);
	c.read_error = -EIO;
	ovtest_capture_start();
	c.update(43000);
	ovtest_capture_stop();
	EXPECT_LOGGED("failed to read out thermal zone (-5)\n");
	EXPECT_EQ(c.tz->temperature, 42000);
	c.read_error = -EAGAIN;
	ovtest_capture_start();
	c.update(43000);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("failed to read out"));
}

// The thermal governors over a zone of the tests: step-wise one state at
// a time with the passive count, fair-share by weight and trips passed,
// bang-bang with its hysteresis, user space told by an event.
#include "thermal_fixture.h"

using namespace thermal_test;

OVTEST(thermal_governors, step_wise)
{
	ready();
	fake_zone z;
	z.add_trip(50000, THERMAL_TRIP_PASSIVE);
	z.add_trip(90000, THERMAL_TRIP_ACTIVE);
	z.temp = 25000;
	ASSERT_EQ(z.start("stepwise", nullptr, 100, 0), 0);
	fake_cooler c("fan", 5);
	ASSERT_EQ(bind(z.tz, 0, c.cdev, 3, 0), 0);
	struct thermal_instance *inst = get_thermal_instance(z.tz, c.cdev, 0);

	const struct {
		int temp;
		unsigned long target;
		int passive;
	} steps[] = {
		{60000, 1, 1},						      // first pass above the trip
		{61000, 2, 1},						      // rising
		{61000, 2, 1},						      // stable
		{62000, 3, 1},						      // rising
		{63000, 3, 1},						      // rising, at the upper limit
		{40000, 2, 1},						      // dropping below the trip
		{39000, 1, 1}, {38000, 0, 1}, {37000, THERMAL_STATE_NONE, 0}, // at the lower limit: no request
	};
	for (const auto &s : steps) {
		z.update(s.temp);
		EXPECT_EQ(inst->target, s.target);
		EXPECT_EQ(z.tz->passive, s.passive);
	}
	EXPECT_EQ(c.cur, 0ul);

	// An active trip never counts as passive.
	fake_zone a;
	a.add_trip(50000, THERMAL_TRIP_ACTIVE);
	ASSERT_EQ(a.start("active"), 0);
	fake_cooler f("fan2", 5);
	ASSERT_EQ(bind(a.tz, 0, f.cdev), 0);
	a.update(60000);
	EXPECT_EQ(get_thermal_instance(a.tz, f.cdev, 0)->target, 1ul);
	EXPECT_EQ(a.tz->passive, 0);
}

// Three trips at 50, 60 and 70 degrees with the zone at 65: level 2 of 3;
// devices of maximum 10 get their share of weight times 2/3 of it.
OVTEST(thermal_governors, fair_share)
{
	ready();
	const struct {
		unsigned int w1, w2;
		unsigned long t1, t2;
	} rows[] = {
		{1, 3, 1, 5},
		{0, 0, 3, 3},
	};
	for (const auto &r : rows) {
		fake_zone z;
		z.add_trip(50000, THERMAL_TRIP_ACTIVE);
		z.add_trip(60000, THERMAL_TRIP_ACTIVE);
		z.add_trip(70000, THERMAL_TRIP_ACTIVE);
		ASSERT_EQ(z.start("fair", "fair_share"), 0);
		fake_cooler a("a", 10), b("b", 10);
		ASSERT_EQ(bind(z.tz, 1, a.cdev, THERMAL_STATE_UNLIMITED, THERMAL_STATE_UNLIMITED, r.w1), 0);
		ASSERT_EQ(bind(z.tz, 1, b.cdev, THERMAL_STATE_UNLIMITED, THERMAL_STATE_UNLIMITED, r.w2), 0);
		z.update(65000);
		EXPECT_EQ(a.cur, r.t1);
		EXPECT_EQ(b.cur, r.t2);
	}
}

// A fan at 60 degrees with 5 degrees of hysteresis: off below the trip,
// on from it until the temperature is down to 55.
OVTEST(thermal_governors, bang_bang)
{
	ready();
	fake_zone z;
	z.ops.get_trip_hyst = fake_zone::get_trip_hyst;
	z.add_trip(60000, THERMAL_TRIP_ACTIVE, 5000);
	ASSERT_EQ(z.start("fan", "bang_bang"), 0);
	fake_cooler c("fan", 1);
	ASSERT_EQ(bind(z.tz, 0, c.cdev), 0);
	const struct {
		int temp;
		unsigned long state;
	} steps[] = {{59000, 0}, {60000, 1}, {57000, 1}, {55001, 1}, {55000, 0}, {59999, 0}, {61000, 1}};
	for (const auto &s : steps) {
		z.update(s.temp);
		EXPECT_EQ(c.cur, s.state);
	}
}

OVTEST(thermal_governors, user_space)
{
	ready();
	fake_zone z;
	z.add_trip(50000, THERMAL_TRIP_ACTIVE);
	z.add_trip(70000, THERMAL_TRIP_ACTIVE);
	ASSERT_EQ(z.start("cpu", "user_space"), 0);
	uevent_log_clear();
	z.update(71000);
	int i = dmtest::find_event(&z.tz->device.kobj, KOBJ_CHANGE);
	ASSERT_TRUE(i >= 0);
	EXPECT_STREQ(uevent_log_var(i, "NAME"), "cpu");
	EXPECT_STREQ(uevent_log_var(i, "TEMP"), "71000");
	EXPECT_STREQ(uevent_log_var(i, "TRIP"), "0");
	EXPECT_STREQ(uevent_log_var(i, "EVENT"), "0");
	// One event per passed trip.
	EXPECT_GE(dmtest::find_event(&z.tz->device.kobj, KOBJ_CHANGE, i + 1), 0);
}

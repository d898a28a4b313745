// A zone's files: mode, policy, forced passive cooling, the parameter
// files and the per-trip files, each refusing bad input without a change.
#include "thermal_fixture.h"

using namespace thermal_test;

OVTEST(thermal_files, mode_and_policy)
{
	ready();
	fake_zone z;
	z.add_trip(70000, THERMAL_TRIP_ACTIVE);
	ASSERT_EQ(z.start("files"), 0);
	struct kobject *dir = &z.tz->device.kobj;
	char buf[256];

	const struct {
		const char *text;
		ssize_t result;
		const char *mode;
	} modes[] = {
		{"disabled\n", 9, "disabled\n"},
		{"enable\n", -EINVAL, "disabled\n"},
		{"enabled\n", 8, "enabled\n"},
		{"on\n", -EINVAL, "enabled\n"},
	};
	for (const auto &m : modes) {
		t->context = m.text;
		EXPECT_EQ(dmtest::write(dir, "mode", m.text), m.result);
		EXPECT_GT(dmtest::read(dir, "mode", buf, sizeof buf), 0);
		EXPECT_STREQ(buf, m.mode);
	}
	t->context = nullptr;

	EXPECT_GT(dmtest::read(dir, "available_policies", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "user_space step_wise bang_bang fair_share \n");
	EXPECT_EQ(dmtest::write(dir, "policy", "bang_bang\n"), 10);
	EXPECT_GT(dmtest::read(dir, "policy", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "bang_bang\n");
	EXPECT_EQ(dmtest::write(dir, "policy", "nonesuch"), -EINVAL);
	EXPECT_STREQ(z.tz->governor->name, "bang_bang");
	// Blanks only: the default governor.
	EXPECT_EQ(dmtest::write(dir, "policy", "  \n"), 3);
	EXPECT_EQ(z.tz->governor, def_governor);

	z.temp = 43210;
	EXPECT_GT(dmtest::read(dir, "temp", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "43210\n");
	z.read_error = -ENODATA;
	EXPECT_EQ(dmtest::read(dir, "temp", buf, sizeof buf), -ENODATA);
}

// "passive" forces passive cooling of the "Processor" devices: 1 to 999
// and negative values are refused; 70000 binds them and polls each second.
OVTEST(thermal_files, forced_passive)
{
	ready();
	fake_zone z;
	z.add_trip(90000, THERMAL_TRIP_ACTIVE);
	ASSERT_EQ(z.start("forced"), 0);
	fake_cooler cpu("Processor", 3), other("Processor2", 3);
	struct kobject *dir = &z.tz->device.kobj;
	const char *refused[] = {"500", "-70000", "999", "hot"};
	for (const char *text : refused) {
		t->context = text;
		EXPECT_EQ(dmtest::write(dir, "passive", text), -EINVAL);
		EXPECT_EQ(z.tz->forced_passive, 0u);
		EXPECT_EQ(z.tz->passive_delay, 0);
	}
	t->context = nullptr;
	EXPECT_EQ(dmtest::write(dir, "passive", "0"), 1);
	EXPECT_EQ(z.tz->passive_delay, 0);

	EXPECT_EQ(dmtest::write(dir, "passive", "70000"), 5);
	EXPECT_EQ(z.tz->forced_passive, 70000u);
	EXPECT_EQ(z.tz->passive_delay, 1000);
	EXPECT_TRUE(get_thermal_instance(z.tz, cpu.cdev, THERMAL_NO_TRIP) != nullptr);
	EXPECT_EQ(get_thermal_instance(z.tz, other.cdev, THERMAL_NO_TRIP), nullptr);
	// Above the forced temperature the step-wise governor throttles it.
	z.update(75000);
	EXPECT_EQ(cpu.cur, 1ul);
	EXPECT_EQ(z.tz->passive, 1);

	EXPECT_EQ(dmtest::write(dir, "passive", "0"), 1);
	EXPECT_EQ(z.tz->passive_delay, 0);
	EXPECT_EQ(get_thermal_instance(z.tz, cpu.cdev, THERMAL_NO_TRIP), nullptr);

	// A zone with a passive trip of its own has no such file.
	fake_zone p;
	p.add_trip(90000, THERMAL_TRIP_PASSIVE);
	ASSERT_EQ(p.start("own-passive"), 0);
	EXPECT_FALSE(dmtest::exists(&p.tz->device.kobj, "passive"));
	EXPECT_TRUE(dmtest::exists(dir, "passive"));
}

OVTEST(thermal_files, parameters_and_trips)
{
	ready();
	char buf[64];
	fake_zone bare;
	ASSERT_EQ(bare.start("bare"), 0);
	EXPECT_EQ(dmtest::read(&bare.tz->device.kobj, "slope", buf, sizeof buf), -EIO);
	EXPECT_EQ(dmtest::write(&bare.tz->device.kobj, "k_po", "5"), -EIO);
	EXPECT_FALSE(dmtest::exists(&bare.tz->device.kobj, "trip_point_0_type"));

	fake_zone z;
	z.add_trip(70000, THERMAL_TRIP_CRITICAL, 1500);
	z.ops.get_trip_hyst = fake_zone::get_trip_hyst;
	ASSERT_EQ(z.start("params", ""), 0);
	struct kobject *dir = &z.tz->device.kobj;
	EXPECT_EQ(dmtest::write(dir, "offset", "-5000"), 5);
	EXPECT_EQ(thermal_zone_get_offset(z.tz), -5000);
	EXPECT_EQ(dmtest::write(dir, "offset", "12abc"), -EINVAL);
	EXPECT_EQ(thermal_zone_get_offset(z.tz), -5000);
	EXPECT_EQ(dmtest::write(dir, "sustainable_power", "-1"), -EINVAL);
	EXPECT_EQ(dmtest::write(dir, "sustainable_power", "2500"), 4);
	EXPECT_GT(dmtest::read(dir, "sustainable_power", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "2500\n");

	EXPECT_GT(dmtest::read(dir, "trip_point_0_type", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "critical\n");
	EXPECT_GT(dmtest::read(dir, "trip_point_0_temp", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "70000\n");
	EXPECT_GT(dmtest::read(dir, "trip_point_0_hyst", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "1500\n");
	// Without the driver's callback the hysteresis cannot be written.
	EXPECT_EQ(dmtest::write(dir, "trip_point_0_hyst", "10"), -EACCES);
	EXPECT_EQ(z.trips[0].hyst, 1500);
}

// Cooling devices and their bindings: the binding rules and what a refused
// binding leaves behind, the deepest-target rule, bind tables, and the
// cooling device's files with its transition statistics.
#include "thermal_fixture.h"

using namespace thermal_test;

OVTEST(thermal_cooling, binding_rules)
{
	ready();
	fake_zone z;
	z.add_trip(70000, THERMAL_TRIP_ACTIVE);
	z.add_trip(80000, THERMAL_TRIP_ACTIVE);
	ASSERT_EQ(z.start("bindings"), 0);
	fake_cooler c("fan", 3);
	ASSERT_TRUE(!IS_ERR(c.cdev));
	constexpr unsigned long U = THERMAL_STATE_UNLIMITED;
	const struct {
		const char *row;
		int trip;
		unsigned long upper, lower;
		int result;
		unsigned long want_lower, want_upper;
	} rows[] = {
		{"lower above upper", 0, 1, 2, -EINVAL, 0, 0},
		{"upper above the maximum", 0, 4, 0, -EINVAL, 0, 0},
		{"trip -2", -2, U, U, -EINVAL, 0, 0},
		{"trip past the last", 2, U, U, -EINVAL, 0, 0},
		{"unlimited: 0 to the maximum", 0, U, U, 0, 0, 3},
		{"the same trip again", 0, 2, 1, -EEXIST, 0, 3},
		{"the forced-passive trip", -1, 2, 1, 0, 1, 2},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(bind(z.tz, r.trip, c.cdev, r.upper, r.lower), r.result);
		if (r.result != -EEXIST && r.result)
			continue;
		struct thermal_instance *inst = get_thermal_instance(z.tz, c.cdev, r.result ? 0 : r.trip);
		ASSERT_TRUE(inst != nullptr);
		EXPECT_EQ(inst->lower, r.want_lower);
		EXPECT_EQ(inst->upper, r.want_upper);
	}
	t->context = nullptr;

	// Two bindings, two numbers; the refused one left no link or file.
	struct kobject *dir = &z.tz->device.kobj;
	EXPECT_TRUE(dmtest::exists(dir, "cdev0"));
	EXPECT_TRUE(dmtest::exists(dir, "cdev1"));
	EXPECT_FALSE(dmtest::exists(dir, "cdev2"));
	EXPECT_FALSE(dmtest::exists(dir, "cdev2_trip_point"));
	EXPECT_FALSE(dmtest::exists(dir, "cdev2_weight"));
	char buf[32];
	EXPECT_GT(dmtest::read(dir, "cdev1_trip_point", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "-1\n");
	EXPECT_EQ(dmtest::write(dir, "cdev1_weight", "0x10"), 4);
	EXPECT_EQ(get_thermal_instance(z.tz, c.cdev, -1)->weight, 16u);
	EXPECT_EQ(dmtest::write(dir, "cdev1_weight", "ten"), -EINVAL);
	EXPECT_EQ(get_thermal_instance(z.tz, c.cdev, -1)->weight, 16u);

	EXPECT_EQ(thermal_zone_unbind_cooling_device(z.tz, -1, c.cdev), 0);
	EXPECT_EQ(thermal_zone_unbind_cooling_device(z.tz, -1, c.cdev), -ENODEV);
	EXPECT_FALSE(dmtest::exists(dir, "cdev1"));
}

// The device takes the deepest state any binding asks for; bindings with
// no request count for nothing, and without any the device goes to 0.
OVTEST(thermal_cooling, deepest_target)
{
	ready();
	fake_zone z;
	for (int i = 0; i < 3; i++)
		z.add_trip(70000 + i, THERMAL_TRIP_ACTIVE);
	ASSERT_EQ(z.start("targets"), 0);
	fake_cooler c("fan", 8);
	const unsigned long targets[] = {3, 5, THERMAL_STATE_NONE};
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(bind(z.tz, i, c.cdev), 0);
		get_thermal_instance(z.tz, c.cdev, i)->target = targets[i];
	}
	c.cdev->updated = false;
	thermal_cdev_update(c.cdev);
	EXPECT_EQ(c.cur, 5ul);
	// Nothing changed since: no call to the driver.
	unsigned int sets = c.sets;
	thermal_cdev_update(c.cdev);
	EXPECT_EQ(c.sets, sets);

	fake_cooler lone("lone", 4);
	lone.cur = 4;
	thermal_cdev_update(lone.cdev);
	EXPECT_EQ(lone.cur, 0ul);
}

namespace {
struct thermal_cooling_device *wanted;
int match_wanted(struct thermal_zone_device *, struct thermal_cooling_device *cdev)
{
	return cdev == wanted ? 0 : 1;
}
int match_any(struct thermal_zone_device *, struct thermal_cooling_device *)
{
	return 0;
}
} // namespace

// A zone's bind table binds the devices its entries match, each entry
// once, to the trips of its mask, with its limits.
OVTEST(thermal_cooling, bind_table)
{
	ready();
	fake_cooler early("early", 5);
	wanted = early.cdev;
	unsigned long limits[] = {1, 2, 0, 4};
	struct thermal_bind_params tbp[] = {
		{.weight = 7, .trip_mask = 0x3, .binding_limits = limits, .match = match_wanted},
		{.weight = 1, .trip_mask = 0x2, .match = match_any},
	};
	fake_zone z;
	z.add_trip(70000, THERMAL_TRIP_ACTIVE);
	z.add_trip(80000, THERMAL_TRIP_ACTIVE);
	z.params.tbp = tbp;
	z.params.num_tbps = 2;
	ASSERT_EQ(z.start("table", ""), 0);

	// The zone's own walk: the device already there.
	struct thermal_instance *i0 = get_thermal_instance(z.tz, early.cdev, 0);
	struct thermal_instance *i1 = get_thermal_instance(z.tz, early.cdev, 1);
	ASSERT_TRUE(i0 && i1);
	EXPECT_EQ(i0->lower, 1ul);
	EXPECT_EQ(i0->upper, 2ul);
	EXPECT_EQ(i1->upper, 4ul);
	EXPECT_EQ(i0->weight, 7u);
	EXPECT_EQ(tbp[1].cdev, early.cdev);

	// Both entries hold a device: a later one is matched by neither.
	{
		fake_cooler late("late", 5);
		EXPECT_EQ(get_thermal_instance(z.tz, late.cdev, 1), nullptr);
	}
	// Its removal empties the entries it filled.
	thermal_cooling_device_unregister(early.cdev);
	early.cdev = nullptr;
	EXPECT_EQ(tbp[0].cdev, nullptr);
	EXPECT_EQ(tbp[1].cdev, nullptr);
	EXPECT_TRUE(list_empty(&z.tz->thermal_instances));
}

// The device's files: a write of "cur_state" reaches the driver and the
// statistics, a refused one changes nothing; the transition table.
OVTEST(thermal_cooling, files_and_statistics)
{
	ready();
	fake_cooler c(nullptr, 2);
	struct kobject *dir = &c.cdev->device.kobj;
	char buf[512];
	EXPECT_GT(dmtest::read(dir, "type", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "\n");
	EXPECT_GT(dmtest::read(dir, "max_state", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "2\n");

	EXPECT_EQ(dmtest::write(dir, "cur_state", "-1"), -EINVAL);
	EXPECT_EQ(dmtest::write(dir, "cur_state", "two"), -EINVAL);
	EXPECT_EQ(dmtest::write(dir, "cur_state", "2"), 1);
	EXPECT_EQ(dmtest::write(dir, "cur_state", "0"), 1);
	c.set_error = -EPERM;
	EXPECT_EQ(dmtest::write(dir, "cur_state", "1"), -EPERM);
	c.set_error = 0;
	EXPECT_GT(dmtest::read(dir, "cur_state", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_GT(dmtest::read(dir, "stats/total_trans", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "2\n");
	EXPECT_GT(dmtest::read(dir, "stats/trans_table", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, " From  :    To\n"
			  "       : state 0  state 1  state 2  \n"
			  "state 0:       0        0        1 \n"
			  "state 1:       0        0        0 \n"
			  "state 2:       1        0        0 \n");
	EXPECT_EQ(dmtest::write(dir, "stats/reset", "1"), 1);
	EXPECT_GT(dmtest::read(dir, "stats/total_trans", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_GT(dmtest::read(dir, "stats/time_in_state_ms", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "state0\t0\nstate1\t0\nstate2\t0\n");
}

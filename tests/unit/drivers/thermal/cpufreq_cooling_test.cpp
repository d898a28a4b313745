// The CPU-frequency cooling device over the fake frequency driver: each
// state caps the policy at the next lower valid table frequency, whatever
// the table's order and wherever invalid entries sit; a zone that
// overheats steps the cap down and lifts it as it cools.
#include "thermal_fixture.h"
#include "../cpufreq/cpufreq_fixture.h"

#include <ovrin/cpu_cooling.h>

namespace {

constexpr unsigned int X = CPUFREQ_ENTRY_INVALID;
constexpr unsigned int END = CPUFREQ_TABLE_END;

struct cooler {
	struct thermal_cooling_device *cdev;
	explicit cooler(struct cpufreq_policy *policy) : cdev(cpufreq_cooling_register(policy)) {}
	~cooler()
	{
		if (!IS_ERR(cdev))
			cpufreq_cooling_unregister(cdev);
	}
	cooler(const cooler &) = delete;
	cooler &operator=(const cooler &) = delete;
	struct cpufreq_cooling_device *priv() { return static_cast<struct cpufreq_cooling_device *>(cdev->devdata); }
};

// The policy's effective maximum once the queued limit refresh ran.
unsigned int capped_max(struct cpufreq_policy *policy)
{
	flush_work(&policy->update);
	return policy->max;
}

} // namespace

OVTEST(cpufreq_cooling, caps_by_state)
{
	thermal_test::ready();
	const struct {
		const char *name;
		unsigned int table[4];
		unsigned int caps[3]; // state 0, 1, 2
	} cases[] = {
		{"descending", {1200000, 800000, 400000, END}, {1200000, 800000, 400000}},
		{"ascending", {400000, 800000, 1200000, END}, {1200000, 800000, 400000}},
		// An invalid entry is no state of its own: no state may land on it.
		{"descending, one invalid", {1200000, X, 800000, 400000}, {1200000, 800000, 400000}},
		{"ascending, one invalid", {400000, X, 800000, 1200000}, {1200000, 800000, 400000}},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		cpufreq_test::set_table(c.table, 400000);
		cpufreq_test::registered r;
		ASSERT_EQ(r.ret, 0);
		struct cpufreq_policy *policy = r.policy();
		cooler cd(policy);
		ASSERT_TRUE(!(IS_ERR(cd.cdev)));
		EXPECT_EQ(cd.priv()->max_level, 2u);
		unsigned long max = 0;
		EXPECT_EQ(cd.cdev->ops->get_max_state(cd.cdev, &max), 0);
		EXPECT_EQ(max, 2ul);
		// Deeper and back up again: each state's own cap.
		const unsigned long order[] = {1, 2, 0, 2, 1, 0};
		for (unsigned long s : order) {
			EXPECT_EQ(cd.cdev->ops->set_cur_state(cd.cdev, s), 0);
			EXPECT_EQ(capped_max(policy), c.caps[s]);
			EXPECT_EQ(policy->cur, c.caps[s]); // performance follows the cap
		}
		EXPECT_EQ(cd.cdev->ops->set_cur_state(cd.cdev, 3), -EINVAL);
		unsigned long cur = 9;
		EXPECT_EQ(cd.cdev->ops->get_cur_state(cd.cdev, &cur), 0);
		EXPECT_EQ(cur, 0ul);
	}
	t->context = nullptr;
}

// The current state again changes nothing, not even a request someone
// else moved; unregistering lifts the cap.
OVTEST(cpufreq_cooling, same_state_and_removal)
{
	thermal_test::ready();
	cpufreq_test::set_table({1200000, 800000, 400000}, 1200000);
	cpufreq_test::registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	{
		cooler cd(policy);
		ASSERT_TRUE(!(IS_ERR(cd.cdev)));
		EXPECT_STREQ(cd.cdev->type, "thermal-cpufreq-0");
		ASSERT_EQ(cd.cdev->ops->set_cur_state(cd.cdev, 1), 0);
		EXPECT_GE(freq_qos_update_request(&cd.priv()->qos_req, 400000), 0);
		EXPECT_EQ(cd.cdev->ops->set_cur_state(cd.cdev, 1), 0);
		EXPECT_EQ(capped_max(policy), 400000u);
		EXPECT_EQ(cd.cdev->ops->set_cur_state(cd.cdev, 2), 0);
		EXPECT_EQ(capped_max(policy), 400000u);
	}
	EXPECT_EQ(capped_max(policy), 1200000u);

	// No policy, or no frequency table: nothing to cool.
	EXPECT_EQ(PTR_ERR(cpufreq_cooling_register(nullptr)), -EINVAL);
	struct cpufreq_frequency_table *table = policy->freq_table;
	policy->freq_table = nullptr;
	EXPECT_EQ(PTR_ERR(cpufreq_cooling_register(policy)), -ENODEV);
	policy->freq_table = table;
}

// A zone with a passive trip at 70 degrees and the CPU cooler bound to it:
// the step-wise governor lowers the cap a state per update while the zone
// stays hot and rising, and lifts it as the zone cools.
OVTEST(cpufreq_cooling, overheating_zone_caps_the_cpu)
{
	thermal_test::ready();
	cpufreq_test::set_table({1200000, 1000000, 800000, 400000}, 1200000);
	cpufreq_test::registered r;
	ASSERT_EQ(r.ret, 0);
	struct cpufreq_policy *policy = r.policy();
	cooler cd(policy);
	ASSERT_TRUE(!(IS_ERR(cd.cdev)));
	thermal_test::fake_zone z;
	z.add_trip(70000, THERMAL_TRIP_PASSIVE);
	ASSERT_EQ(z.start("cpu-hot", nullptr, 100, 0), 0);
	ASSERT_EQ(thermal_test::bind(z.tz, 0, cd.cdev), 0);

	const struct {
		int temp;
		unsigned int max;
	} steps[] = {
		{50000, 1200000}, {75000, 1000000}, {80000, 800000},  {85000, 400000},
		{90000, 400000},  {60000, 800000},  {55000, 1000000}, {50000, 1200000},
	};
	for (const auto &s : steps) {
		z.update(s.temp);
		EXPECT_EQ(capped_max(policy), s.max);
		EXPECT_EQ(cpufreq_test::the_fake.hw, s.max);
	}
}

// The idle core: driver and device registration, the accounting of every
// stay (too short, too long, refused), the governor list with its choice
// of the current governor, and the framework switched off.
#include "idle_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/irqflags.h>

using namespace idle_test;

namespace {

struct fake_governor {
	struct cpuidle_governor gov;
	unsigned int enables = 0, reflects = 0;
	int last_reflected = -100;
};
fake_governor *current_fake;

int fake_gov_enable(struct cpuidle_driver *, struct cpuidle_device *)
{
	current_fake->enables++;
	return 0;
}

int fake_gov_select(struct cpuidle_driver *, struct cpuidle_device *, bool *)
{
	return 0;
}

void fake_gov_reflect(struct cpuidle_device *, int index)
{
	current_fake->reflects++;
	current_fake->last_reflected = index;
}

fake_governor make_governor(const char *name, unsigned int rating)
{
	fake_governor g;
	g.gov = {};
	strscpy(g.gov.name, name, sizeof g.gov.name);
	g.gov.rating = rating;
	g.gov.enable = fake_gov_enable;
	g.gov.select = fake_gov_select;
	g.gov.reflect = fake_gov_reflect;
	return g;
}

} // namespace

OVTEST(idle_core, driver_registration)
{
	core_scope scope;
	struct cpuidle_driver none = three_states();
	none.state_count = 0;
	EXPECT_EQ(cpuidle_register_driver(nullptr), -EINVAL);
	EXPECT_EQ(cpuidle_register_driver(&none), -EINVAL);

	struct cpuidle_driver drv = three_states();
	drv.states[1].target_residency = 100000;
	// A state that gives only nanoseconds keeps them.
	drv.states[2].exit_latency = 0;
	drv.states[2].exit_latency_ns = 777;
	ASSERT_EQ(cpuidle_register_driver(&drv), 0);
	EXPECT_EQ(cpuidle_get_driver(), &drv);
	EXPECT_EQ(drv.states[1].exit_latency_ns, 10000ull);
	EXPECT_EQ(drv.states[1].target_residency_ns, 100000000ull);
	EXPECT_EQ(drv.states[2].exit_latency_ns, 777ull);
	EXPECT_TRUE(drv.cpumask != nullptr);

	struct cpuidle_driver second = three_states();
	EXPECT_EQ(cpuidle_register_driver(&second), -EBUSY);
	EXPECT_EQ(cpuidle_get_driver(), &drv);
	cpuidle_unregister_driver(&drv);
	EXPECT_EQ(cpuidle_get_driver(), nullptr);
}

// Each row enters one state for one stay and checks what the state's
// statistics learnt.
OVTEST(idle_core, accounting_of_stays)
{
	core_scope scope;
	fake_governor g = make_governor("fake", 1);
	current_fake = &g;
	ASSERT_EQ(cpuidle_register_governor(&g.gov), 0);
	struct cpuidle_driver drv = three_states();
	ASSERT_EQ(cpuidle_register(&drv, nullptr), 0);
	struct cpuidle_device *dev = cpuidle_devices;
	ASSERT_TRUE(dev == &cpuidle_dev);
	EXPECT_FALSE(cpuidle_not_available(&drv, dev));
	EXPECT_EQ(g.enables, 1u);

	const struct {
		const char *row;
		int index;
		u64 stay_ns;
		unsigned int disabled; // bit i: state i disabled
		bool refuse;
		int result;
		unsigned long long above, below, rejected;
	} rows[] = {
		{"state 1 too short", 1, 50000, 0, false, 1, 1, 0, 0},
		{"state 1 too short, nothing shallower enabled", 1, 50000, 1 << 0, false, 1, 0, 0, 0},
		{"state 0 too short: nothing shallower", 0, 500, 0, false, 0, 0, 0, 0},
		{"state 0 long enough for state 1", 0, 101000, 0, false, 0, 0, 1, 0},
		{"state 0 just short of state 1", 0, 100999, 0, false, 0, 0, 0, 0},
		{"state 1 disabled: state 2 judges", 0, 101000, 1 << 1, false, 0, 0, 0, 0},
		{"state 1 disabled: long enough for state 2", 0, 1001000, 1 << 1, false, 0, 0, 1, 0},
		{"state 1 refused", 1, 5000, 0, true, -EBUSY, 0, 0, 1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		for (int i = 0; i < 3; i++) {
			dev->states_usage[i] = {};
			dev->states_usage[i].disable = (r.disabled >> i) & 1;
		}
		dev->last_residency_ns = 12345;
		fake_next = {r.stay_ns, -EBUSY, r.refuse, 0};
		local_irq_disable();
		EXPECT_EQ(cpuidle_enter(&drv, dev, r.index), r.result);
		EXPECT_FALSE(irqs_disabled());
		EXPECT_EQ(fake_next.calls, 1u);
		const struct cpuidle_state_usage &u = dev->states_usage[r.index];
		EXPECT_EQ(u.above, r.above);
		EXPECT_EQ(u.below, r.below);
		EXPECT_EQ(u.rejected, r.rejected);
		EXPECT_EQ(u.usage, r.refuse ? 0ull : 1ull);
		EXPECT_EQ(u.time_ns, r.refuse ? 0ull : r.stay_ns);
		EXPECT_EQ(dev->last_residency_ns, r.refuse ? 0ull : r.stay_ns);
		EXPECT_EQ(dev->next_hrtimer, 0ll);
	}
	t->context = nullptr;

	// The governor hears of entered states only.
	cpuidle_reflect(dev, -EBUSY);
	EXPECT_EQ(g.reflects, 0u);
	cpuidle_reflect(dev, 2);
	EXPECT_EQ(g.reflects, 1u);
	EXPECT_EQ(g.last_reflected, 2);

	// The deepest state within a latency: state 0 below every state's.
	for (auto &u : dev->states_usage)
		u = {};
	EXPECT_EQ(cpuidle_find_deepest_state(&drv, dev, 999), 0);
	EXPECT_EQ(cpuidle_find_deepest_state(&drv, dev, 10000), 1);
	EXPECT_EQ(cpuidle_find_deepest_state(&drv, dev, 1000000), 2);
	dev->states_usage[2].disable = 1;
	EXPECT_EQ(cpuidle_find_deepest_state(&drv, dev, 1000000), 1);

	cpuidle_unregister(&drv);
	EXPECT_EQ(cpuidle_devices, nullptr);
	EXPECT_EQ(cpuidle_get_driver(), nullptr);
	EXPECT_FALSE(cpuidle_dev.registered);
	EXPECT_TRUE(cpuidle_not_available(&drv, &cpuidle_dev));
}

// A device needs a governor to be enabled: without one the registration
// fails whole, with its message, and leaves no driver behind.
OVTEST(idle_core, register_without_a_governor)
{
	core_scope scope;
	struct cpuidle_driver drv = three_states();
	ovtest_capture_start();
	EXPECT_EQ(cpuidle_register(&drv, nullptr), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to register cpuidle device for cpu0\n");
	EXPECT_EQ(cpuidle_get_driver(), nullptr);
	EXPECT_EQ(cpuidle_devices, nullptr);
	EXPECT_EQ(cpuidle_register_device(nullptr), -EINVAL);
}

OVTEST(idle_core, governor_choice)
{
	core_scope scope;
	fake_governor low = make_governor("low", 10), high = make_governor("high", 20);
	fake_governor dup = make_governor("LOW", 30), noselect = make_governor("nosel", 40);
	noselect.gov.select = nullptr;
	current_fake = &low;

	ovtest_capture_start();
	EXPECT_EQ(cpuidle_register_governor(&low.gov), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("cpuidle: using governor low\n");
	EXPECT_EQ(cpuidle_curr_governor, &low.gov);
	EXPECT_EQ(cpuidle_register_governor(&dup.gov), -EEXIST);
	EXPECT_EQ(cpuidle_register_governor(&noselect.gov), -EINVAL);
	EXPECT_EQ(cpuidle_register_governor(nullptr), -EINVAL);
	EXPECT_EQ(cpuidle_curr_governor, &low.gov);
	EXPECT_EQ(cpuidle_register_governor(&high.gov), 0);
	EXPECT_EQ(cpuidle_curr_governor, &high.gov);
	EXPECT_EQ(cpuidle_find_governor("HIGH"), &high.gov);
	EXPECT_EQ(cpuidle_find_governor("none"), nullptr);
}

// "cpuidle.governor=ladder" keeps the ladder although the menu rates
// higher; without it the rating decides.
OVTEST(idle_core, governor_parameter)
{
	const struct {
		const char *param;
		const struct cpuidle_governor *chosen;
	} rows[] = {
		{"", &menu_governor},
		{"ladder", &ladder_governor},
		{"menu", &menu_governor},
	};
	for (const auto &r : rows) {
		t->context = r.param;
		core_scope scope;
		unsigned int rating = ladder_governor.rating;
		ladder_governor.rating = 10;
		strscpy(cpuidle_param_governor, r.param, sizeof cpuidle_param_governor);
		ovtest_capture_start();
		EXPECT_EQ(cpuidle_register_governor(&ladder_governor), 0);
		EXPECT_EQ(cpuidle_register_governor(&menu_governor), 0);
		ovtest_capture_stop();
		ladder_governor.rating = rating;
		EXPECT_EQ(cpuidle_curr_governor, r.chosen);
	}
}

// Switched off, the framework takes nothing, and the idle loop keeps its
// own routine.
OVTEST(idle_core, switched_off)
{
	core_scope scope;
	fake_governor g = make_governor("fake", 1);
	current_fake = &g;
	ASSERT_EQ(cpuidle_register_governor(&g.gov), 0);
	struct cpuidle_driver drv = three_states();
	ASSERT_EQ(cpuidle_register(&drv, nullptr), 0);
	EXPECT_FALSE(cpuidle_not_available(&drv, cpuidle_devices));

	cpuidle_off = 1;
	EXPECT_TRUE(cpuidle_not_available(&drv, cpuidle_devices));
	struct cpuidle_driver other = three_states();
	fake_governor g2 = make_governor("other", 5);
	EXPECT_EQ(cpuidle_register_driver(&other), -ENODEV);
	EXPECT_EQ(cpuidle_register_governor(&g2.gov), -ENODEV);
	EXPECT_EQ(cpuidle_init(), -ENODEV);
	cpuidle_off = 0;
	cpuidle_unregister(&drv);
}

// A bus's clock notifier without runtime power management: the named
// clocks of a device (or its unnamed one) are on while a driver is bound
// and off again when it goes or its probe fails; a name that finds no clock
// is passed over.
#include "dm_fixture.h"
#include "../clk/clk_fixture.h"

#include <ovrin/clkdev.h>
#include <ovrin/errno.h>
#include <ovrin/pm_clock.h>

using namespace dmtest;
using clk_test::clocks;
using clk_test::gate_ops;
using clk_test::test_clk;

namespace {

struct pm_clk_notifier_block named_clocks = {.con_ids = {"core", "missing", "bus", nullptr}};
struct pm_clk_notifier_block unnamed_clock = {.con_ids = {nullptr}};

bool on(const test_clk *c)
{
	return c->hw_enabled && c->prepares == c->unprepares + 1;
}

bool off(const test_clk *c)
{
	return !c->hw_enabled && c->prepares == c->unprepares && c->enables == c->disables;
}

} // namespace

OVTEST(pm_clk, clocks_are_on_while_a_driver_is_bound)
{
	clocks c;
	test_clk *core = c.add("pmc-core", &gate_ops, 1000);
	test_clk *bus = c.add("pmc-bus", &gate_ops, 1000);
	test_clk *other = c.add("pmc-other", &gate_ops, 1000); // another device's
	test_clk *plain = c.add("pmc-plain", &gate_ops, 1000);
	ASSERT_TRUE(core && bus && other && plain);
	struct clk_lookup *lookups[] = {
		clkdev_hw_create(&core->hw, "core", "pa"),
		clkdev_hw_create(&bus->hw, "bus", "pa"),
		clkdev_hw_create(&other->hw, "core", "pz"),
		clkdev_hw_create(&plain->hw, nullptr, "pb"),
	};
	const struct row {
		const char *device;
		struct pm_clk_notifier_block *nb;
		int probe_result;
		test_clk *clk[2];
	} rows[] = {
		{"pa", &named_clocks, 0, {core, bus}},
		{"pb", &unnamed_clock, 0, {plain, plain}},
		{"pa", &named_clocks, -ENODEV, {core, bus}},
	};
	for (const row &r : rows) {
		t->context = r.device;
		pm_clk_add_notifier(tbus(), r.nb);
		static struct tdriver drv;
		tdriver_init(&drv, "p-driver", r.probe_result);
		ASSERT_EQ(driver_register(&drv.drv), 0);
		struct device *dev = tdevice_new(r.device);
		ovtest_capture_start();
		ASSERT_EQ(device_add(dev), 0);
		ovtest_capture_stop();
		if (r.probe_result) {
			// Forced on for the probe, off again when it failed.
			EXPECT_TRUE(dev->driver == nullptr);
			EXPECT_EQ(r.clk[0]->enables, r.clk[0]->disables);
			EXPECT_TRUE(r.clk[0]->enables > 0);
			EXPECT_LOGGED("Runtime PM disabled, clock forced off.");
		} else {
			EXPECT_TRUE(dev->driver == &drv.drv);
			EXPECT_TRUE(on(r.clk[0]));
			EXPECT_TRUE(on(r.clk[1]));
			EXPECT_LOGGED("Runtime PM disabled, clock forced on.");
			device_release_driver(dev);
		}
		EXPECT_TRUE(off(r.clk[0]));
		EXPECT_TRUE(off(r.clk[1]));
		EXPECT_EQ(other->prepares, 0);
		device_unregister(dev);
		driver_unregister(&drv.drv);
		bus_unregister_notifier(tbus(), &r.nb->nb);
	}
	for (struct clk_lookup *cl : lookups)
		clkdev_drop(cl);
	// Nothing to install on or with.
	pm_clk_add_notifier(nullptr, &named_clocks);
	pm_clk_add_notifier(tbus(), nullptr);
}

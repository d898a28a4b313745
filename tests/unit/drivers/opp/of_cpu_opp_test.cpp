// The CPU helpers over device-tree tables (tests/unit/drivers/of/
// of-opp.dts, whose CPU 0 names the shared table): the tables of a CPU
// mask added and removed together, the CPUs whose node names the same
// shared table, and the energy model every path of which is refused.
#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../of/of_test.h"

#include <ovrin/cpu_device.h>
#include <ovrin/cpumask.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pm_opp.h>

namespace {

bool has_table(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return false;
	dev_pm_opp_put_opp_table(t);
	return true;
}

// CPU 0's device on a node of the fixture tree (its own CPU node unless
// told otherwise); the device's node is put back afterwards.
struct cpu0_on {
	struct device *dev;
	struct device_node *saved;
	explicit cpu0_on(const char *path)
	{
		oftest::live_tree(oftest::opp_dtb().begin);
		dev = dmtest::cpu0();
		saved = dev->of_node;
		dev->of_node = of_find_node_by_path(path);
	}
	~cpu0_on()
	{
		dev_pm_opp_remove_table(dev);
		dev->of_node = saved;
	}
	cpu0_on(const cpu0_on &) = delete;
	cpu0_on &operator=(const cpu0_on &) = delete;
};

struct dt_dev {
	struct device dev = {};
	dt_dev(const char *path, u32 id)
	{
		dev.init_name = path + 1;
		dev.of_node = path[1] ? of_find_node_by_path(path) : nullptr;
		dev.id = id;
	}
	~dt_dev() { dev_pm_opp_of_remove_table(&dev); }
	dt_dev(const dt_dev &) = delete;
	dt_dev &operator=(const dt_dev &) = delete;
};

} // namespace

OVTEST(opp_of_cpu, a_masks_tables_are_added_and_removed_together)
{
	struct cpumask cpu0 = {}, none = {};
	cpumask_set_cpu(0, &cpu0);
	{
		cpu0_on cpu("/cpus/cpu@0");
		ASSERT_TRUE(cpu.dev->of_node != nullptr);
		EXPECT_EQ(dev_pm_opp_of_cpumask_add_table(&cpu0), 0);
		EXPECT_TRUE(has_table(cpu.dev));
		EXPECT_EQ(dev_pm_opp_get_opp_count(cpu.dev), 2);
		dev_pm_opp_of_cpumask_remove_table(&cpu0);
		EXPECT_FALSE(has_table(cpu.dev));

		ovtest_capture_start();
		EXPECT_EQ(dev_pm_opp_of_cpumask_add_table(&none), -ENODEV);
		ovtest_capture_stop();
		EXPECT_FALSE(has_table(cpu.dev));
	}
	{
		// A malformed list: the error, and no table left behind.
		cpu0_on cpu("/v1-odd");
		EXPECT_EQ(dev_pm_opp_of_cpumask_add_table(&cpu0), -EINVAL);
		EXPECT_FALSE(has_table(cpu.dev));
	}
}

OVTEST(opp_of_cpu, sharing_cpus_follow_the_shared_table_node)
{
	// The device asking is numbered 1, beyond this system's one CPU: it
	// has no bit of its own in the mask, CPU 0 has one when it shares.
	static const struct {
		const char *cpu0_node, *dev_node;
		int ret;
		unsigned long mask;
	} cases[] = {
		// CPU 0's node names the same shared table.
		{"/cpus/cpu@0", "/shared-b", 0, 0x1},
		// An exclusive table: no other CPU is looked at.
		{"/cpus/cpu@0", "/excl-a", 0, 0},
		// CPU 0 names no table.
		{"/v1-dev", "/shared-b", -ENOENT, 0},
		// CPU 0 on another table: not sharing.
		{"/excl-b", "/shared-b", 0, 0},
		// The device names no table.
		{"/cpus/cpu@0", "/v1-dev", -ENOENT, 0},
		{"/cpus/cpu@0", "/", -ENOENT, 0},
	};
	for (const auto &c : cases) {
		cpu0_on cpu(c.cpu0_node);
		dt_dev d(c.dev_node, 1);
		struct cpumask mask = {};
		ovtest_capture_start();
		EXPECT_EQ(dev_pm_opp_of_get_sharing_cpus(&d.dev, &mask), c.ret);
		ovtest_capture_stop();
		EXPECT_EQ(mask.bits[0], c.mask);
	}
	// CPU 0 asking for itself: its own bit.
	cpu0_on cpu("/cpus/cpu@0");
	struct cpumask mask = {};
	EXPECT_EQ(dev_pm_opp_of_get_sharing_cpus(cpu.dev, &mask), 0);
	EXPECT_EQ(mask.bits[0], 1ul);
}

OVTEST(opp_of_cpu, the_energy_model_is_refused_on_every_path)
{
	cpu0_on cpu("/cpus/cpu@0");
	struct cpumask cpu0 = {};
	cpumask_set_cpu(0, &cpu0);
	// No points yet, then points and a coefficient: nothing takes a model.
	EXPECT_EQ(dev_pm_opp_of_register_em(cpu.dev, &cpu0), -EINVAL);
	ASSERT_EQ(dev_pm_opp_of_cpumask_add_table(&cpu0), 0);
	EXPECT_EQ(dev_pm_opp_of_register_em(cpu.dev, &cpu0), -EINVAL);
	dt_dev zero("/em-zero", 1);
	ASSERT_EQ(dev_pm_opp_of_add_table(&zero.dev), 0);
	EXPECT_EQ(dev_pm_opp_of_register_em(&zero.dev, &cpu0), -EINVAL);
	EXPECT_EQ(dev_pm_opp_of_register_em(nullptr, &cpu0), -EINVAL);
	EXPECT_EQ(dev_pm_opp_of_register_em(static_cast<struct device *>(ERR_PTR(-ENODEV)), &cpu0), -EINVAL);
}

// Regulator benchmarks on a regulator of the benchmark's own (its switch
// and selector in memory): an enable and a disable through a second
// handle of a regulator another handle keeps on, and a voltage request
// that repeats the handle's current one.  And the PHY a regulator would
// feed: a power-on and a power-off of a PHY another user keeps on.
#include "bench.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/generic_phy.h>
#include <ovrin/regulator.h>

namespace {

constexpr unsigned rounds = 256;

unsigned int on_bit, selector;

int bench_enable(struct regulator_dev *)
{
	return on_bit = 1, 0;
}
int bench_disable(struct regulator_dev *)
{
	return on_bit = 0, 0;
}
int bench_is_enabled(struct regulator_dev *)
{
	return int(on_bit);
}
int bench_get_sel(struct regulator_dev *)
{
	return int(selector);
}
int bench_set_sel(struct regulator_dev *, unsigned int sel)
{
	return selector = sel, 0;
}

constexpr struct regulator_ops bench_ops = {
	.list_voltage = regulator_list_voltage_linear,
	.map_voltage = regulator_map_voltage_linear,
	.set_voltage_sel = bench_set_sel,
	.get_voltage_sel = bench_get_sel,
	.enable = bench_enable,
	.disable = bench_disable,
	.is_enabled = bench_is_enabled,
};

constexpr struct regulator_desc bench_desc = {
	.name = "bench-vdd",
	.n_voltages = 64,
	.ops = &bench_ops,
	.type = REGULATOR_VOLTAGE,
	.min_uV = 800000,
	.uV_step = 12500,
};

int phy_on(struct phy *)
{
	return 0;
}
int phy_off(struct phy *)
{
	return 0;
}

constexpr struct phy_ops bench_phy_ops = {
	.power_on = phy_on,
	.power_off = phy_off,
};

void frameworks_started()
{
	static bool started;
	ovbench_driver_model();
	if (!started) {
		started = true;
		regulator_init();
		phy_core_init();
	}
}

} // namespace

OVTEST(bench, regulator_switching_and_voltages)
{
	frameworks_started();
	struct device *parent = root_device_register("regulator-bench");
	ASSERT_TRUE(!IS_ERR(parent));
	struct regulator_init_data init = {};
	init.constraints.min_uV = 800000;
	init.constraints.max_uV = 1500000;
	init.constraints.valid_ops_mask = REGULATOR_CHANGE_STATUS | REGULATOR_CHANGE_VOLTAGE;
	struct regulator_config cfg = {};
	cfg.dev = parent;
	cfg.init_data = &init;
	struct regulator_dev *rdev = regulator_register(&bench_desc, &cfg);
	ASSERT_TRUE(!IS_ERR(rdev));
	struct regulator *keeper = regulator_get(nullptr, "bench-vdd");
	struct regulator *user = regulator_get(nullptr, "bench-vdd");
	ASSERT_TRUE(!IS_ERR(keeper) && !IS_ERR(user));
	ASSERT_EQ(regulator_enable(keeper), 0);

	int ret = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		ret |= regulator_enable(user);
		ret |= regulator_disable(user);
	}
	ovbench_stop("regulator.enable_disable_shared", rounds, "pair");
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(on_bit, 1u);

	ASSERT_EQ(regulator_set_voltage(user, 1000000, 1100000), 0);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		ret |= regulator_set_voltage(user, 1000000, 1100000);
	ovbench_stop("regulator.set_voltage_same", rounds, "call");
	EXPECT_EQ(ret, 0);

	EXPECT_EQ(regulator_disable(keeper), 0);
	regulator_put(user);
	regulator_put(keeper);
	regulator_unregister(rdev);
	root_device_unregister(parent);
}

OVTEST(bench, phy_counted_power)
{
	frameworks_started();
	struct device *parent = root_device_register("phy-bench");
	ASSERT_TRUE(!IS_ERR(parent));
	struct phy *phy = phy_create(parent, nullptr, &bench_phy_ops);
	ASSERT_TRUE(!IS_ERR(phy));
	ASSERT_EQ(phy_power_on(phy), 0);

	int ret = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		ret |= phy_power_on(phy);
		ret |= phy_power_off(phy);
	}
	ovbench_stop("phy.power_on_off_counted", rounds, "pair");
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(phy->power_count, 1);

	EXPECT_EQ(phy_power_off(phy), 0);
	phy_destroy(phy);
	root_device_unregister(parent);
}

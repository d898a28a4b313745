// Regulators from the device tree: a node's constraint properties, fixed
// regulators probed from their nodes (a range refused, an input supply
// resolved through "vin-supply", one switched by its enable clock),
// consumers' supply properties on their
// own node or a descendant, and a supply described but not registered.
#include "regulator_fixture.h"

#include "../of/of_test.h"

#include <ovrin/clk-provider.h>
#include <ovrin/clk.h>
#include <ovrin/platform_device.h>

#include "../../../../mm/slab.h"
#include "../../mm/slab_hooks.h"

using regtest::bench;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

struct platform_device *fixed_device(const char *path, int id)
{
	struct platform_device *pdev = platform_device_alloc("reg-fixed-voltage", id);
	if (!pdev)
		return nullptr;
	pdev->dev.of_node = node(path);
	if (platform_device_add(pdev)) {
		platform_device_put(pdev);
		return nullptr;
	}
	return pdev;
}

struct device *consumer_at(const char *name, const char *path)
{
	struct device *dev = dmtest::tdevice_new(name);
	dev->of_node = node(path);
	if (device_add(dev)) {
		put_device(dev);
		return nullptr;
	}
	return dev;
}

} // namespace

OVTEST(regulator_of, constraint_properties)
{
	regtest::ready();
	oftest::live_tree(oftest::regulator_dtb().begin);
	struct device *dev = regtest::consumer("regtest-of-parser");
	ovtest_capture_start();
	struct regulator_init_data *init = of_get_regulator_init_data(dev, node("/full"), nullptr);
	ovtest_capture_stop();
	ASSERT_TRUE(init != nullptr);
	const struct regulation_constraints &c = init->constraints;
	EXPECT_STREQ(c.name, "full");
	EXPECT_EQ(c.min_uV, 900000);
	EXPECT_EQ(c.max_uV, 1300000);
	EXPECT_TRUE(c.apply_uV);
	EXPECT_EQ(c.uV_offset, 25000);
	EXPECT_EQ(c.min_uA, 100000);
	EXPECT_EQ(c.max_uA, 500000);
	// Always on: no switching allowed; ranges allow changes.
	EXPECT_EQ(c.valid_ops_mask, unsigned(REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_CURRENT |
					     REGULATOR_CHANGE_BYPASS | REGULATOR_CHANGE_DRMS));
	EXPECT_TRUE(c.always_on && c.boot_on && c.pull_down);
	EXPECT_TRUE(c.ramp_disable);
	EXPECT_EQ(c.ramp_delay, 0u);
	EXPECT_EQ(c.settling_time, 40u);
	EXPECT_EQ(c.settling_time_up, 0u);
	EXPECT_LOGGED("full: ambiguous configuration for settling time, ignoring 'regulator-settling-time-up-us'\n");
	EXPECT_EQ(c.enable_time, 300u);
	EXPECT_EQ(c.active_discharge, unsigned(REGULATOR_ACTIVE_DISCHARGE_DISABLE));
	EXPECT_EQ(c.system_load, 5000);
	EXPECT_EQ(c.max_uV_step, 50000);
	EXPECT_EQ(c.state_mem.enabled, 1);
	EXPECT_EQ(c.state_mem.uV, 900000);
	EXPECT_TRUE(c.state_mem.changeable);
	EXPECT_EQ(c.state_disk.enabled, 2);
	EXPECT_EQ(c.state_disk.uV, 1000000);
	EXPECT_EQ(c.initial_state, unsigned(REGULATOR_STATE_MEM));
	regtest::drop_consumer(dev);
}

OVTEST(regulator_of, fixed_regulators_and_consumers)
{
	bench b;
	oftest::live_tree(oftest::regulator_dtb().begin);
	ovtest_capture_start();
	struct platform_device *p33 = fixed_device("/fixed33", 900);
	struct platform_device *pranged = fixed_device("/ranged", 901);
	struct platform_device *pfed = fixed_device("/fed", 902);
	ovtest_capture_stop();
	ASSERT_TRUE(p33 && pranged && pfed);

	struct regulator_dev *r33 = of_find_regulator_by_node(node("/fixed33"));
	ASSERT_TRUE(r33 != nullptr);
	put_device(&r33->dev);
	EXPECT_STREQ(rdev_get_name(r33), "vdd-3v3");
	EXPECT_EQ(r33->desc->fixed_uV, 3300000);
	EXPECT_FALSE(r33->constraints->apply_uV);
	EXPECT_TRUE(r33->constraints->valid_ops_mask & REGULATOR_CHANGE_STATUS);
	EXPECT_EQ(regulator_get_voltage_rdev(r33), 3300000);

	EXPECT_LOGGED("Fixed regulator specified with variable voltages\n");
	EXPECT_TRUE(of_find_regulator_by_node(node("/ranged")) == nullptr);
	EXPECT_TRUE(pranged->dev.driver == nullptr);

	struct regulator_dev *fed = of_find_regulator_by_node(node("/fed"));
	ASSERT_TRUE(fed != nullptr);
	put_device(&fed->dev);
	EXPECT_STREQ(fed->supply_name, "vin");
	ASSERT_TRUE(fed->supply != nullptr);
	EXPECT_TRUE(fed->supply->rdev == r33);
	EXPECT_EQ(fed->desc->enable_time, 100u);
	EXPECT_EQ(fed->desc->off_on_delay, 10000u);

	// Supply properties: the node's own, a grandchild's, and one that
	// names a node no regulator registered.
	struct device *own = consumer_at("regtest-own", "/user-own");
	struct device *deep = consumer_at("regtest-deep", "/user-deep");
	struct device *waiting = consumer_at("regtest-waiting", "/user-waiting");
	struct regulator *h1 = b.get(own, "vcc");
	struct regulator *h2 = b.get(deep, "vcc");
	ASSERT_TRUE(!IS_ERR(h1) && !IS_ERR(h2));
	EXPECT_TRUE(h1->rdev == r33 && h2->rdev == r33);
	has_full_constraints = true;
	EXPECT_EQ(PTR_ERR(b.get(waiting, "vcc")), long(-EPROBE_DEFER));
	regulator_put(h1);
	regulator_put(h2);
	b.nhandles = 0;
	regtest::drop_consumer(own);
	regtest::drop_consumer(deep);
	regtest::drop_consumer(waiting);
	platform_device_unregister(pfed);
	platform_device_unregister(pranged);
	platform_device_unregister(p33);
	EXPECT_TRUE(of_find_regulator_by_node(node("/fixed33")) == nullptr);
}

// A clock-switched fixed regulator prepares and enables its clock with
// the first enable and lets it go with the last; one whose node names no
// clock is not bound at all.
OVTEST(regulator_of, a_clock_switched_regulator_gates_its_clock)
{
	bench b;
	oftest::live_tree(oftest::regulator_dtb().begin);
	of_fixed_clk_setup(node("/clk25"));
	struct clk *clk = of_clk_get(node("/clocked"), 0);
	ASSERT_TRUE(!IS_ERR(clk));
	ovtest_capture_start();
	struct platform_device *pclk = fixed_device("/clocked", 903);
	struct platform_device *pnone = fixed_device("/clockless", 904);
	ovtest_capture_stop();
	ASSERT_TRUE(pclk && pnone);
	EXPECT_LOGGED("Can't get enable-clock from devicetree\n");
	EXPECT_TRUE(pnone->dev.driver == nullptr);
	EXPECT_TRUE(of_find_regulator_by_node(node("/clockless")) == nullptr);

	struct device *user = consumer_at("regtest-clocked", "/user-clocked");
	struct regulator *h1 = b.get(user, "vcc");
	struct regulator *h2 = b.get(user, "vcc");
	ASSERT_TRUE(!IS_ERR(h1) && !IS_ERR(h2));
	EXPECT_EQ(regulator_is_enabled(h1), 0);
	EXPECT_EQ(__clk_get_enable_count(clk), 0u);
	EXPECT_EQ(regulator_enable(h1), 0);
	EXPECT_EQ(regulator_enable(h2), 0);
	EXPECT_EQ(regulator_is_enabled(h1), 1);
	EXPECT_EQ(__clk_get_enable_count(clk), 1u);
	EXPECT_EQ(regulator_disable(h1), 0);
	EXPECT_EQ(__clk_get_enable_count(clk), 1u);
	EXPECT_EQ(regulator_disable(h2), 0);
	EXPECT_EQ(regulator_is_enabled(h1), 0);
	EXPECT_EQ(__clk_get_enable_count(clk), 0u);
	EXPECT_EQ(regulator_get_voltage(h1), 1800000);

	regulator_put(h1);
	regulator_put(h2);
	b.nhandles = 0;
	regtest::drop_consumer(user);
	platform_device_unregister(pnone);
	platform_device_unregister(pclk);
	struct clk_hw *hw = __clk_get_hw(clk);
	clk_put(clk);
	of_clk_del_provider(node("/clk25"));
	clk_hw_unregister_fixed_rate(hw);
}

// A driver that matches the same array again replaces what the first
// match handed out: the array keeps one managed record, which gives the
// nodes it holds back, while another array gets a record of its own.
OVTEST(regulator_of, a_second_match_over_the_same_array_replaces_the_first)
{
	regtest::ready();
	oftest::live_tree(oftest::regulator_dtb().begin);
	struct device_node *np = node("/pmic-match/regulators");
	ASSERT_TRUE(np != nullptr);
	struct device *dev = regtest::consumer("regtest-of-rematch");
	ASSERT_TRUE(dev != nullptr);
	struct of_regulator_match m[] = {
		{"buck1", nullptr, nullptr, nullptr, nullptr},
		{"ldo2", nullptr, nullptr, nullptr, nullptr},
	};
	struct of_regulator_match other[] = {
		{"buck1", nullptr, nullptr, nullptr, nullptr},
		{"ldo2", nullptr, nullptr, nullptr, nullptr},
	};
	// Records the device holds after each call: the first call's own
	// allocations and its record; the same again but the record; another
	// array's call as the first.
	size_t held = list_count_nodes(&dev->devres_head);
	size_t grew[3];
	struct of_regulator_match *arrays[3] = {m, m, other};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(of_regulator_match(dev, np, arrays[i], 2), 2);
		size_t now = list_count_nodes(&dev->devres_head);
		grew[i] = now - held;
		held = now;
		EXPECT_TRUE(arrays[i][0].of_node == node("/pmic-match/regulators/buck1"));
		EXPECT_TRUE(arrays[i][1].of_node == node("/pmic-match/regulators/ldo-a"));
	}
	EXPECT_EQ(grew[1], grew[0] - 1);
	EXPECT_EQ(grew[2], grew[0]);
	regtest::drop_consumer(dev);
}

OVTEST(regulator_of, match_a_chips_regulators_by_name)
{
	regtest::ready();
	oftest::live_tree(oftest::regulator_dtb().begin);
	struct device_node *np = node("/pmic-match/regulators");
	ASSERT_TRUE(np != nullptr);
	struct device *dev = regtest::consumer("regtest-of-match");
	ASSERT_TRUE(dev != nullptr);
	int junk;
	// Two entries of one name take two children of that name (the
	// "regulator-compatible" one first, as it comes first); "buck2" has no
	// child and "stray" no entry.
	struct of_regulator_match m[] = {
		{"buck1", nullptr, reinterpret_cast<struct regulator_init_data *>(&junk), nullptr, nullptr},
		{"ldo2", nullptr, nullptr, nullptr, nullptr},
		{"ldo2", nullptr, nullptr, nullptr, nullptr},
		{"buck2", nullptr, reinterpret_cast<struct regulator_init_data *>(&junk),
		 reinterpret_cast<struct device_node *>(&junk), nullptr},
	};
	EXPECT_EQ(of_regulator_match(nullptr, np, m, 4), -EINVAL);
	EXPECT_EQ(of_regulator_match(dev, nullptr, m, 4), -EINVAL);
	ASSERT_EQ(of_regulator_match(dev, np, m, 4), 3);
	ASSERT_TRUE(m[0].init_data && m[1].init_data && m[2].init_data);
	EXPECT_TRUE(m[0].of_node == node("/pmic-match/regulators/buck1"));
	EXPECT_EQ(m[0].init_data->constraints.min_uV, 800000);
	EXPECT_TRUE(m[1].of_node == node("/pmic-match/regulators/ldo-a"));
	EXPECT_STREQ(m[1].init_data->constraints.name, "vldo2");
	EXPECT_TRUE(m[2].of_node == node("/pmic-match/regulators/ldo2"));
	EXPECT_STREQ(m[2].init_data->constraints.name, "second-ldo2");
	EXPECT_TRUE(m[3].init_data == nullptr && m[3].of_node == nullptr);

	// Out of memory, on an array not matched before: the record refused
	// first, or part-way every entry cleared and the parse failure named.
	int failed = 0;
	// Each one's record points at it until the device goes.
	static struct of_regulator_match arrays[16][4];
	for (unsigned int skip = 0; skip < 16; skip++) {
		struct of_regulator_match(&fresh)[4] = arrays[skip];
		memcpy(fresh, m, sizeof m);
		stub_slab_fail_from(skip, 1);
		ovtest_capture_start();
		int ret = of_regulator_match(dev, np, fresh, 4);
		ovtest_capture_stop();
		bool injected = !failslab_hook;
		stub_slab_fail_next(0);
		if (ret == 3) {
			EXPECT_FALSE(injected);
			break;
		}
		failed++;
		if (skip == 0) {
			EXPECT_EQ(ret, -ENOMEM);
			continue;
		}
		EXPECT_EQ(ret, -EINVAL);
		EXPECT_LOGGED("failed to parse DT for regulator ");
		for (const auto &e : fresh)
			EXPECT_TRUE(e.init_data == nullptr && e.of_node == nullptr);
	}
	EXPECT_GT(failed, 2);
	regtest::drop_consumer(dev);
}

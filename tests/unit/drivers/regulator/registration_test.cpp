// Regulator registration: the constraints checked against the hardware and
// applied, refused descriptions, device names, consumer-supply mappings and
// what a failed registration leaves behind.
#include "regulator_fixture.h"

#include "../gpio/gpio_fixture.h"

#include <ovrin/kstrtox.h>

using regtest::bench;

namespace {

constexpr unsigned int table_0918[] = {900000, 1200000, 1800000};
constexpr unsigned int table_09_18[] = {900000, 1800000};

constexpr struct regulator_ops table_ops = {
	.list_voltage = regulator_list_voltage_table,
	.set_voltage_sel = regulator_set_voltage_sel_regmap,
	.get_voltage_sel = regulator_get_voltage_sel_regmap,
};

constexpr struct regulator_ops no_list_ops = {
	.set_voltage_sel = regulator_set_voltage_sel_regmap,
};

} // namespace

OVTEST(regulator_register, constraints_against_the_hardware)
{
	// Each row: a table (or the linear map when none), the board's
	// voltage range, and the range registration leaves or its error.
	struct row {
		const unsigned int *table;
		unsigned int n;
		int min_uV, max_uV;
		int result;
		int want_min, want_max;
		const char *message;
	};
	static const row rows[] = {
		{table_0918, 3, 1000000, 1500000, 0, 1200000, 1200000, nullptr},
		{table_09_18, 2, 1000000, 1500000, -EINVAL, 0, 0,
		 "r: unsupportable voltage constraints 1800000-900000uV\n"},
		{nullptr, 96, 1000000, 1100000, 0, 1000000, 1100000, nullptr},
		{nullptr, 96, 700000, 3000000, 0, 800000, 1987500, nullptr},
		{nullptr, 96, 1200000, 1100000, -EINVAL, 0, 0, "r: invalid voltage constraints\n"},
		{nullptr, 96, 0, 0, 0, 0, 0, nullptr},
	};
	for (const row &r : rows) {
		bench b;
		struct regulator_desc &d = b.desc(0, "r");
		if (r.table) {
			d.ops = &table_ops;
			d.volt_table = r.table;
			d.n_voltages = r.n;
		}
		b.c(0).min_uV = r.min_uV;
		b.c(0).max_uV = r.max_uV;
		ovtest_capture_start();
		struct regulator_dev *rdev = b.add(0);
		ovtest_capture_stop();
		if (r.result) {
			EXPECT_EQ(PTR_ERR(rdev), long(r.result));
			EXPECT_LOGGED(r.message);
			b.rdev[0] = nullptr;
			continue;
		}
		ASSERT_TRUE(!IS_ERR(rdev));
		EXPECT_EQ(rdev->constraints->min_uV, r.want_min);
		EXPECT_EQ(rdev->constraints->max_uV, r.want_max);
	}
}

OVTEST(regulator_register, one_voltage_without_limits_serves_any_range_holding_it)
{
	bench b;
	struct regulator_desc &d = b.desc(0, "fixed-1v8");
	d.n_voltages = 1;
	d.min_uV = 1800000;
	struct regulator_dev *rdev = b.add(0);
	ASSERT_TRUE(!IS_ERR(rdev));
	EXPECT_EQ(rdev->constraints->min_uV, 1);
	EXPECT_EQ(rdev->constraints->max_uV, 2147483647);
	struct regulator *h = b.on(0);
	ASSERT_TRUE(!IS_ERR(h));
	b.chips[0].nlog = 0;
	EXPECT_EQ(regulator_set_voltage(h, 1700000, 1900000), 0);
	EXPECT_EQ(b.chips[0].nlog, 0);
	EXPECT_EQ(regulator_set_voltage(h, 1900000, 2000000), -EPERM);
}

OVTEST(regulator_register, apply_uV_brings_the_voltage_into_range)
{
	// Selector 64 is 1.6 V, above the board's 1.0-1.2 V: set to 1.2 V.
	bench b;
	b.desc(0, "core");
	b.chips[0].regs[1] = 64;
	b.c(0).min_uV = 1000000;
	b.c(0).max_uV = 1200000;
	b.c(0).apply_uV = 1;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_VOLTAGE;
	ovtest_capture_start();
	struct regulator_dev *rdev = b.add(0);
	ovtest_capture_stop();
	ASSERT_TRUE(!IS_ERR(rdev));
	EXPECT_EQ(b.chips[0].regs[1], 32u);
	EXPECT_LOGGED("core: Bringing 1600000uV into 1200000-1200000uV\n");
	EXPECT_EQ(regulator_get_voltage_rdev(rdev), 1200000);
}

OVTEST(regulator_register, refused_descriptions)
{
	struct row {
		const char *name;
		bool no_ops;
		int type;
		bool sel_without_list;
	};
	static const row rows[] = {
		{nullptr, false, 0, false},
		{"r", true, 0, false},
		{"r", false, 2, false},
		{"r", false, 0, true},
	};
	for (const row &r : rows) {
		bench b;
		struct regulator_desc &d = b.desc(0, r.name);
		if (r.no_ops)
			d.ops = nullptr;
		d.type = regulator_type(r.type);
		if (r.sel_without_list)
			d.ops = &no_list_ops;
		EXPECT_EQ(PTR_ERR(b.add(0)), long(-EINVAL));
		b.rdev[0] = nullptr;
	}
	regtest::ready();
	EXPECT_EQ(PTR_ERR(regulator_register(nullptr, nullptr)), long(-EINVAL));
}

OVTEST(regulator_register, devices_named_in_order)
{
	bench b;
	// The dummy regulator came first, at start-up.
	ASSERT_TRUE(dummy_regulator_rdev != nullptr);
	EXPECT_STREQ(dev_name(&dummy_regulator_rdev->dev), "regulator.0");
	b.desc(0, "a");
	b.desc(1, "b");
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	ASSERT_TRUE(!IS_ERR(b.add(1)));
	unsigned long n0, n1;
	ASSERT_EQ(kstrtoul(dev_name(&b.rdev[0]->dev) + strlen("regulator."), 10, &n0), 0);
	ASSERT_EQ(kstrtoul(dev_name(&b.rdev[1]->dev) + strlen("regulator."), 10, &n1), 0);
	EXPECT_EQ(n1, n0 + 1);
}

OVTEST(regulator_register, mappings_clash_only_on_the_same_device_and_supply)
{
	static struct regulator_consumer_supply first[] = {
		REGULATOR_SUPPLY("vcc", "dev-a"),
		REGULATOR_SUPPLY("vcc", nullptr),
	};
	static struct regulator_consumer_supply clash[] = {
		REGULATOR_SUPPLY("vdd", "dev-a"),
		REGULATOR_SUPPLY("vcc", "dev-a"),
	};
	gpio_test::fake_chip chip("regtest-gpio", 400, 4);
	ASSERT_EQ(chip.add(), 0);
	bench b;
	b.desc(0, "a");
	b.init[0].consumer_supplies = first;
	b.init[0].num_consumer_supplies = 2;
	ASSERT_TRUE(!IS_ERR(b.add(0)));

	// The second regulator's own first mapping and its enable GPIO are
	// gone after the clash.
	b.desc(1, "b");
	b.init[1].consumer_supplies = clash;
	b.init[1].num_consumer_supplies = 2;
	struct gpio_desc *g = chip.desc(1);
	ASSERT_EQ(gpiod_request(g, "ena"), 0);
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(b.add(1, g)), long(-EBUSY));
	ovtest_capture_stop();
	b.rdev[1] = nullptr;
	EXPECT_LOGGED("Failed to set supply vcc\n");
	EXPECT_FALSE(test_bit(DESC_REQUESTED, &g->flags));
	EXPECT_TRUE(list_empty(&regulator_ena_gpio_list));
	struct regulator_map *map;
	int maps = 0;
	list_for_each_entry(map, &regulator_map_list, list) {
		EXPECT_TRUE(map->regulator == b.rdev[0]);
		maps++;
	}
	EXPECT_EQ(maps, 2);

	// Looked up by device name first, the nameless mapping for others.
	struct device *dev_a = regtest::consumer("dev-a");
	struct device *dev_b = regtest::consumer("dev-b");
	struct regulator *ha = b.get(dev_a, "vcc");
	struct regulator *hb = b.get(dev_b, "vcc");
	ASSERT_TRUE(!IS_ERR(ha) && !IS_ERR(hb));
	EXPECT_TRUE(ha->rdev == b.rdev[0] && hb->rdev == b.rdev[0]);
	EXPECT_STREQ(ha->supply_name, "dev-a-vcc");
	regulator_put(ha);
	regulator_put(hb);
	b.handles[0] = b.handles[1] = nullptr;
	regtest::drop_consumer(dev_a);
	regtest::drop_consumer(dev_b);
}

OVTEST(regulator_register, shared_enable_gpio_follows_the_first_and_last_user)
{
	gpio_test::fake_chip chip("regtest-gpio", 400, 4);
	ASSERT_EQ(chip.add(), 0);
	bench b;
	struct gpio_desc *g = chip.desc(2);
	ASSERT_EQ(gpiod_request(g, "ena"), 0);
	ASSERT_EQ(gpiod_direction_output(g, 0), 0);
	for (int i = 0; i < 2; i++) {
		b.desc(i, i ? "sw-b" : "sw-a");
		b.c(i).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		ASSERT_TRUE(!IS_ERR(b.add(i, g)));
	}
	ASSERT_TRUE(b.rdev[0]->ena_pin == b.rdev[1]->ena_pin);
	EXPECT_EQ(b.rdev[0]->ena_pin->request_count, 2u);
	struct regulator *ha = b.on(0), *hb = b.on(1);
	ASSERT_EQ(regulator_enable(ha), 0);
	EXPECT_TRUE(chip.high(2));
	ASSERT_EQ(regulator_enable(hb), 0);
	ASSERT_EQ(regulator_disable(ha), 0);
	EXPECT_TRUE(chip.high(2));
	EXPECT_EQ(regulator_is_enabled(ha), 0);
	ASSERT_EQ(regulator_disable(hb), 0);
	EXPECT_FALSE(chip.high(2));
	// Released with the last regulator that shares it.
	regulator_put(ha);
	regulator_put(hb);
	b.handles[0] = b.handles[1] = nullptr;
	regulator_unregister(b.rdev[0]);
	b.rdev[0] = nullptr;
	EXPECT_TRUE(test_bit(DESC_REQUESTED, &g->flags));
	regulator_unregister(b.rdev[1]);
	b.rdev[1] = nullptr;
	EXPECT_FALSE(test_bit(DESC_REQUESTED, &g->flags));
}

OVTEST(regulator_register, boot_on_and_always_on_with_a_supply)
{
	// A boot-on regulator leaves its already-on supply's count alone; an
	// always-on one takes an enable of its own and ends with use_count 1.
	for (int always = 0; always < 2; always++) {
		bench b;
		b.desc(0, "vin");
		b.c(0).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		b.chips[0].regs[0] = 1;
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		struct regulator_desc &d = b.desc(1, "out");
		d.supply_name = "vin";
		b.c(1).valid_ops_mask = REGULATOR_CHANGE_STATUS;
		if (always)
			b.c(1).always_on = 1;
		else
			b.c(1).boot_on = 1;
		ovtest_capture_start();
		ASSERT_TRUE(!IS_ERR(b.add(1)));
		ovtest_capture_stop();
		ASSERT_TRUE(b.rdev[1]->supply != nullptr);
		EXPECT_EQ(b.rdev[1]->supply->enable_count, always ? 1u : 0u);
		EXPECT_EQ(b.rdev[1]->use_count, always ? 1u : 0u);
		EXPECT_EQ(b.chips[1].regs[0], 1u);
		if (always) {
			// Unregistering gives the supply's enable back.
			regulator_unregister(b.rdev[1]);
			b.rdev[1] = nullptr;
			EXPECT_EQ(b.rdev[0]->use_count, 0u);
			EXPECT_EQ(b.rdev[0]->open_count, 0u);
		}
	}
}

// A managed regulator unregistered early goes at once and not again when
// its device's resources go; one that was never managed is left alone
// with a warning.
OVTEST(regulator_register, managed_regulator_unregistered_early)
{
	bench b;
	b.desc(0, "devm-early");
	b.desc(1, "devm-plain");
	ASSERT_TRUE(!IS_ERR(b.add(1)));
	struct device *owner = regtest::consumer("regtest-devm-owner");
	ASSERT_TRUE(owner != nullptr);
	struct regulator_config cfg = {};
	cfg.dev = regtest::chip_dev();
	cfg.init_data = &b.init[0];
	cfg.driver_data = &b.chips[0];
	cfg.regmap = pmic::make_map(regtest::chip_dev(), &b.chips[0]);
	b.chips[0].map = cfg.regmap;
	struct regulator_dev *rdev = devm_regulator_register(owner, &b.descs[0], &cfg);
	ASSERT_TRUE(!IS_ERR(rdev));

	devm_regulator_unregister(owner, rdev);
	EXPECT_EQ(PTR_ERR(regulator_get_optional(nullptr, "devm-early")), long(-ENODEV));
	EXPECT_EQ(devres_release_all(owner), 0); // nothing of it left

	ovtest_capture_start();
	devm_regulator_unregister(owner, b.rdev[1]);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING");
	struct regulator *h = b.on(1);
	EXPECT_TRUE(!IS_ERR(h) && h->rdev == b.rdev[1]); // still registered
	regtest::drop_consumer(owner);
}

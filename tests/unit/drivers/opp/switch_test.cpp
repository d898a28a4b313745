// Switching between operating points with a clock and a regulator that
// record when they change: voltage before the clock going up and after it
// going down, the clock set to its own rounding of the request, the supply
// enabled by the first switch and disabled once by rate 0.
#include "../clk/clk_fixture.h"
#include "../regulator/regulator_fixture.h"

#include <ovrin/clkdev.h>
#include <ovrin/pm_opp.h>

namespace {

constexpr unsigned long MHz = 1000000;

// The clock's rate changes, numbered in the same sequence as the
// regulator chip's register writes.
struct clk_log {
	unsigned long rate[8];
	unsigned int order[8];
	int n;
};
clk_log clog;

long round_to_mhz(struct clk_hw *, unsigned long rate, unsigned long *)
{
	return static_cast<long>(rate / MHz * MHz);
}

int log_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long)
{
	clk_test::to_test(hw)->rate = rate;
	if (clog.n < 8) {
		clog.rate[clog.n] = rate;
		clog.order[clog.n] = ++pmic::write_order;
		clog.n++;
	}
	return 0;
}

constexpr struct clk_ops logged_ops = {
	.recalc_rate = clk_test::tc_recalc,
	.round_rate = round_to_mhz,
	.set_rate = log_set_rate,
};

// The order number of the chip's n-th write to reg since the log was
// cleared, 0 if there is none.
unsigned int write_at(const pmic::chip &c, unsigned int reg, int nth)
{
	for (int i = 0; i < c.nlog; i++)
		if (c.log[i].reg == reg && nth-- == 0)
			return c.log[i].order;
	return 0;
}

int writes_to(const pmic::chip &c, unsigned int reg)
{
	int n = 0;
	for (int i = 0; i < c.nlog; i++)
		n += c.log[i].reg == reg;
	return n;
}

constexpr unsigned int sel(unsigned long uv)
{
	return static_cast<unsigned int>((uv - 800000) / 12500);
}

} // namespace

OVTEST(opp_switch, order_rounding_and_rate_zero)
{
	regtest::bench b;
	clk_test::clk_tree tree;
	clk_test::clocks clocks;
	struct device *dev = regtest::consumer("opp-switch");
	ASSERT_TRUE(dev != nullptr);

	b.desc(0, "opp-vdd");
	b.c(0).min_uV = 800000;
	b.c(0).max_uV = 1300000;
	b.c(0).valid_ops_mask = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_STATUS;
	static struct regulator_consumer_supply supply = {.dev_name = "opp-switch", .supply = "vdd"};
	b.init[0].consumer_supplies = &supply;
	b.init[0].num_consumer_supplies = 1;
	ASSERT_TRUE(!IS_ERR_OR_NULL(b.add(0)));

	struct clk_test::test_clk *tc = clocks.add("opp-clk", &logged_ops, 100 * MHz);
	ASSERT_TRUE(tc != nullptr);
	struct clk_lookup *cl = clkdev_hw_create(&tc->hw, nullptr, "opp-switch");
	ASSERT_TRUE(cl != nullptr);

	static const char *const names[] = {"vdd"};
	struct opp_table *tbl = dev_pm_opp_set_regulators(dev, names, 1);
	ASSERT_TRUE(!IS_ERR(tbl));
	ASSERT_TRUE(dev_pm_opp_add(dev, 400 * MHz, 1000000) == 0);
	ASSERT_TRUE(dev_pm_opp_add(dev, 800 * MHz, 1100000) == 0);
	// A voltage the supply's constraints forbid: kept, but never chosen.
	ovtest_capture_start();
	EXPECT_EQ(dev_pm_opp_add(dev, 900 * MHz, 1500000), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("core: _opp_supported_by_regulators: OPP minuV: 1500000 maxuV: 1500000, not supported by "
		      "regulator\n");
	EXPECT_LOGGED("opp-switch: _opp_add: OPP not supported by regulators (900000000)\n");
	EXPECT_EQ(dev_pm_opp_get_opp_count(dev), 2);
	pmic::chip &chip = b.chips[0];

	// Up: voltage, clock, then the supply switched on.
	chip.nlog = 0;
	clog = {};
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 800 * MHz), 0);
	ASSERT_TRUE(clog.n == 1);
	EXPECT_EQ(clog.rate[0], 800 * MHz);
	EXPECT_EQ(chip.regs[1], sel(1100000));
	EXPECT_LT(write_at(chip, 1, 0), clog.order[0]);
	EXPECT_LT(clog.order[0], write_at(chip, 0, 0));
	EXPECT_EQ(chip.regs[0] & 1, 1u);

	// Down: clock first, then voltage; the supply is left as it is.
	chip.nlog = 0;
	clog = {};
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 400 * MHz), 0);
	ASSERT_TRUE(clog.n == 1);
	EXPECT_LT(clog.order[0], write_at(chip, 1, 0));
	EXPECT_EQ(chip.regs[1], sel(1000000));
	EXPECT_EQ(writes_to(chip, 0), 0);

	// The clock runs at its own rounding of the request, under the
	// point that serves it.
	clog = {};
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 333333333), 0);
	ASSERT_TRUE(clog.n == 1);
	EXPECT_EQ(clog.rate[0], 333 * MHz);
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 333 * MHz), 0); // already there
	EXPECT_EQ(clog.n, 1);
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 900 * MHz), -ERANGE); // only the refused point is that fast

	// Rate 0 switches the supply off once and leaves the clock.
	chip.nlog = 0;
	clog = {};
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 0), 0);
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 0), 0);
	EXPECT_EQ(writes_to(chip, 0), 1);
	EXPECT_EQ(chip.regs[0] & 1, 0u);
	EXPECT_EQ(clog.n, 0);

	// The same rate again on a switched-off table is a full switch.
	chip.nlog = 0;
	EXPECT_EQ(dev_pm_opp_set_rate(dev, 333 * MHz), 0);
	EXPECT_EQ(chip.regs[0] & 1, 1u);

	dev_pm_opp_remove_all_dynamic(dev);
	// The points went with the dynamic removal; the setter's reference
	// still holds the table until the regulators are given back.
	dev_pm_opp_put_regulators(tbl);
	clkdev_drop(cl);
	regtest::drop_consumer(dev);
}

OVTEST(opp_switch, no_points_only_the_clock)
{
	clk_test::clk_tree tree;
	clk_test::clocks clocks;
	struct device dev = {};
	dev.init_name = "opp-bare";
	struct clk_test::test_clk *tc = clocks.add("opp-bare-clk", &logged_ops, 100 * MHz);
	ASSERT_TRUE(tc != nullptr);
	struct clk_lookup *cl = clkdev_hw_create(&tc->hw, nullptr, "opp-bare");
	struct opp_table *tbl = dev_pm_opp_get_opp_table(&dev);
	ASSERT_TRUE(!IS_ERR(tbl));
	clog = {};
	EXPECT_EQ(dev_pm_opp_set_rate(&dev, 250 * MHz), 0);
	EXPECT_EQ(clog.n, 1);
	EXPECT_EQ(clog.rate[0], 250 * MHz);
	EXPECT_FALSE(tbl->enabled);
	EXPECT_EQ(dev_pm_opp_set_rate(&dev, 0), 0);
	dev_pm_opp_put_opp_table(tbl);

	struct device none = {};
	none.init_name = "opp-nothing";
	ovtest_capture_start();
	EXPECT_EQ(dev_pm_opp_set_rate(&none, 100 * MHz), -ENODEV);
	ovtest_capture_stop();
	EXPECT_LOGGED("opp-nothing: dev_pm_opp_set_rate: device opp doesn't exist\n");
	clkdev_drop(cl);
}

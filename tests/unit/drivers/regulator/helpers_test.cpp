// Driver helpers over the fake chip: voltage maps made of several linear
// ranges, plain and pickable (a range picked by a register field of its
// own), driven through consumers' requests so that the core's choice of
// mapping is exercised too; and the current limit taken from a table.
#include "regulator_fixture.h"

#include <ovrin/linear_range.h>

using regtest::bench;

namespace {

// 0.6-1.05 V by 50 mV on selectors 0-9, then 1.1-2.0 V by 100 mV on 10-19.
constexpr struct linear_range two_ranges[] = {
	LINEAR_RANGE(600000, 0, 9, 50000),
	LINEAR_RANGE(1100000, 10, 19, 100000),
};

constexpr struct regulator_ops range_ops = {
	.list_voltage = regulator_list_voltage_linear_range,
	.set_voltage_sel = regulator_set_voltage_sel_regmap,
	.get_voltage_sel = regulator_get_voltage_sel_regmap,
	.enable = regulator_enable_regmap,
	.disable = regulator_disable_regmap,
	.is_enabled = regulator_is_enabled_regmap,
};

// Two overlapping ranges: 0.5-1.13 V by 10 mV and 1.005-2.225 V by 20 mV,
// the second one's register field counting from 2.  Register 1's bit 6
// (or register 3's bits 6-7) picks the range.
constexpr struct linear_range pick_ranges[] = {
	LINEAR_RANGE(500000, 0, 63, 10000),
	LINEAR_RANGE(1005000, 2, 63, 20000),
};

constexpr struct regulator_ops pick_ops = {
	.list_voltage = regulator_list_voltage_pickable_linear_range,
	.set_voltage_sel = regulator_set_voltage_sel_pickable_regmap,
	.get_voltage_sel = regulator_get_voltage_sel_pickable_regmap,
	.enable = regulator_enable_regmap,
	.disable = regulator_disable_regmap,
	.is_enabled = regulator_is_enabled_regmap,
};

void adjustable(bench &b, int i)
{
	b.c(i).min_uV = 500000;
	b.c(i).max_uV = 2300000;
	b.c(i).valid_ops_mask = REGULATOR_CHANGE_VOLTAGE | REGULATOR_CHANGE_STATUS;
}

} // namespace

OVTEST(regulator_helpers, linear_ranges_list_and_map)
{
	bench b;
	struct regulator_desc &d = b.desc(0, "vranges");
	d.ops = &range_ops;
	d.n_voltages = 21; // one past the ranges: a selector no range holds
	d.linear_ranges = two_ranges;
	d.n_linear_ranges = 2;
	adjustable(b, 0);
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	struct regulator *h = b.on(0);

	static const struct {
		unsigned int sel;
		int uV;
	} listed[] = {{0, 600000}, {9, 1050000}, {10, 1100000}, {19, 2000000}, {20, -EINVAL}};
	for (const auto &l : listed)
		EXPECT_EQ(regulator_list_voltage_linear_range(b.rdev[0], l.sel), l.uV);

	static const struct {
		int min_uV, max_uV;
		int result;
		unsigned int sel; // in register 1 after a success
	} rows[] = {
		{600000, 600000, 0, 0},
		// Rounded up within the first range.
		{1010000, 1050000, 0, 9},
		// Above the first range: the second's lowest.
		{1060000, 1200000, 0, 10},
		{1150000, 1250000, 0, 11},
		// Between the ranges' voltages: nothing fits.
		{1060000, 1090000, -EINVAL, 0},
		{2050000, 2300000, -EINVAL, 0},
	};
	for (const auto &r : rows) {
		b.chips[0].regs[1] = 0x55;
		EXPECT_EQ(regulator_map_voltage_linear_range(b.rdev[0], r.min_uV, r.max_uV),
			  r.result ? r.result : int(r.sel));
		ovtest_capture_start();
		EXPECT_EQ(regulator_set_voltage(h, r.min_uV, r.max_uV), r.result);
		ovtest_capture_stop();
		if (!r.result)
			EXPECT_EQ(b.chips[0].regs[1], r.sel);
		else
			EXPECT_EQ(b.chips[0].regs[1], 0x55u);
	}
}

OVTEST(regulator_helpers, pickable_ranges_map_write_and_read_back)
{
	// The range field in the selector's register, and in a register of its
	// own (written first).
	static const struct {
		unsigned int range_reg, range_mask;
		unsigned int range_vals[2];
	} layouts[] = {
		{1, 0x40, {0x00, 0x40}},
		{3, 0xc0, {0x80, 0x40}},
	};
	static const struct {
		int min_uV, max_uV;
		int result;
		int uV;
		int range;
		unsigned int field;
	} rows[] = {
		{500000, 500000, 0, 500000, 0, 0},
		{1050000, 1060000, 0, 1050000, 0, 55},
		// The first range overlaps the request but has no voltage in it:
		// the second one's lowest serves.
		{1004000, 1006000, 0, 1005000, 1, 2},
		// Beyond the first range.
		{1200000, 1250000, 0, 1205000, 1, 12},
		{2225000, 2300000, 0, 2225000, 1, 63},
		{1131000, 1134000, -EINVAL, 0, 0, 0},
	};
	for (const auto &l : layouts) {
		bench b;
		struct regulator_desc &d = b.desc(0, "vpick");
		d.ops = &pick_ops;
		d.n_voltages = 126;
		d.linear_ranges = pick_ranges;
		d.n_linear_ranges = 2;
		d.linear_range_selectors = l.range_vals;
		d.vsel_mask = 0x3f;
		d.vsel_range_reg = l.range_reg;
		d.vsel_range_mask = l.range_mask;
		adjustable(b, 0);
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		struct regulator *h = b.on(0);
		EXPECT_EQ(regulator_list_voltage(h, 63), 1130000);
		EXPECT_EQ(regulator_list_voltage(h, 64), 1005000);
		EXPECT_EQ(regulator_list_voltage_pickable_linear_range(b.rdev[0], 126), -EINVAL);

		for (const auto &r : rows) {
			b.chips[0].nlog = 0;
			if (l.range_reg == 3)
				b.chips[0].regs[3] = 0; // no range: the write is sure to come
			ovtest_capture_start();
			EXPECT_EQ(regulator_set_voltage(h, r.min_uV, r.max_uV), r.result);
			ovtest_capture_stop();
			if (r.result) {
				EXPECT_EQ(b.chips[0].nlog, 0);
				continue;
			}
			EXPECT_EQ(b.chips[0].regs[1] & 0x3f, r.field);
			EXPECT_EQ(b.chips[0].regs[l.range_reg] & l.range_mask, l.range_vals[r.range]);
			if (l.range_reg != 1) {
				// The range before the selector: never a moment on the
				// old range with the new field.
				ASSERT_TRUE(b.chips[0].nlog >= 1);
				EXPECT_EQ(b.chips[0].log[0].reg, 3u);
			}
			// What the chip holds reads back as the voltage asked for.
			EXPECT_EQ(regulator_get_voltage(h), r.uV);
		}

		// A range field that names no range cannot be read.
		if (l.range_reg == 3) {
			b.chips[0].regs[3] = 0xc0;
			EXPECT_EQ(regulator_get_voltage_sel_pickable_regmap(b.rdev[0]), -EINVAL);
		}
		EXPECT_EQ(regulator_set_voltage_sel_pickable_regmap(b.rdev[0], 126), -EINVAL);
	}
}

OVTEST(regulator_helpers, current_limit_from_the_table)
{
	// The fake chip's table runs down: 3, 2, 1 A at indexes 0-2; an
	// ascending one is searched from its top.
	static const unsigned int ascending[] = {500000, 1000000, 1500000, 2000000};
	static const struct {
		const unsigned int *table;
		unsigned int n;
		int min_uA, max_uA;
		int result;
		unsigned int index;
	} rows[] = {
		{pmic::curr_table, 3, 1500000, 2500000, 0, 1},
		{pmic::curr_table, 3, 0, 5000000, 0, 0},
		{pmic::curr_table, 3, 1100000, 1900000, -EINVAL, 0},
		{ascending, 4, 0, 1700000, 0, 2},
		{ascending, 4, 2000000, 2000000, 0, 3},
		{ascending, 4, 0, 400000, -EINVAL, 0},
		{nullptr, 0, 0, 5000000, -EINVAL, 0},
	};
	for (const auto &r : rows) {
		bench b;
		struct regulator_desc &d = b.desc(0, "vlimit");
		d.curr_table = r.table;
		d.n_current_limits = r.n;
		ASSERT_TRUE(!IS_ERR(b.add(0)));
		b.chips[0].regs[3] = 0xfc;
		EXPECT_EQ(regulator_set_current_limit_regmap(b.rdev[0], r.min_uA, r.max_uA), r.result);
		if (r.result) {
			EXPECT_EQ(b.chips[0].regs[3], 0xfcu);
			continue;
		}
		// Only the limit's field is written.
		EXPECT_EQ(b.chips[0].regs[3], 0xfcu | r.index);
		EXPECT_EQ(regulator_get_current_limit_regmap(b.rdev[0]), int(r.table[r.index]));
	}
	// An index past the table reads as an error.
	bench b;
	b.desc(0, "vlimit");
	b.descs[0].curr_table = pmic::curr_table;
	b.descs[0].n_current_limits = 3;
	ASSERT_TRUE(!IS_ERR(b.add(0)));
	b.chips[0].regs[3] = 3;
	EXPECT_EQ(regulator_get_current_limit_regmap(b.rdev[0]), -EINVAL);
}

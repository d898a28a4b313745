// The basic clock types on register words of their own: divisor encodings
// and rounding, read-only dividers, multiplexer values, gate polarity and
// hi-word-mask writes, composites that lack an operation, fixed factors.
#include "ovtest.h"
#include "clk_fixture.h"

#include <ovrin/errno.h>

using namespace clk_test;

OVTEST(clk_basic, divider_encodings)
{
	static const struct clk_div_table table[] = {{0, 2}, {1, 5}, {3, 7}, {0, 0}};
	const struct {
		const char *row;
		u8 flags;
		const struct clk_div_table *table;
		unsigned int div;
		int val; // -EINVAL: not expressible
	} rows[] = {
		{"plain 1", 0, nullptr, 1, 0},
		{"plain 4", 0, nullptr, 4, 3},
		{"plain 5 clamps", 0, nullptr, 5, 3},
		{"one-based 3", CLK_DIVIDER_ONE_BASED, nullptr, 3, 3},
		{"power of two 8", CLK_DIVIDER_POWER_OF_TWO, nullptr, 8, 3},
		{"power of two 3", CLK_DIVIDER_POWER_OF_TWO, nullptr, 3, -EINVAL},
		{"max at zero 4", CLK_DIVIDER_MAX_AT_ZERO, nullptr, 4, 0},
		{"table 7", 0, table, 7, 3},
		{"table 6", 0, table, 6, -EINVAL},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(divider_get_val(840 / r.div, 840, r.table, 2, r.flags), r.val);
	}
}

OVTEST(clk_basic, divider_rounding_and_reading)
{
	clocks c;
	ASSERT_TRUE(c.add("t-d-parent", &rate_ops, 100000000) != nullptr);
	static u32 regs[3];
	regs[0] = 0;
	regs[1] = 0;
	regs[2] = 2 << 4; // divisor 3
	struct clk_hw *up = __clk_hw_register_divider(nullptr, nullptr, "t-d-up", "t-d-parent", nullptr, nullptr, 0,
						      &regs[0], 0, 4, 0, nullptr, nullptr);
	struct clk_hw *closest =
		__clk_hw_register_divider(nullptr, nullptr, "t-d-closest", "t-d-parent", nullptr, nullptr, 0, &regs[1],
					  0, 4, CLK_DIVIDER_ROUND_CLOSEST, nullptr, nullptr);
	struct clk_hw *ro = __clk_hw_register_divider(nullptr, nullptr, "t-d-ro", "t-d-parent", nullptr, nullptr, 0,
						      &regs[2], 4, 2, CLK_DIVIDER_READ_ONLY, nullptr, nullptr);
	ASSERT_TRUE(!(IS_ERR(up) || IS_ERR(closest) || IS_ERR(ro)));
	EXPECT_EQ(clk_round_rate(up->clk, 30000000), 25000000);
	EXPECT_EQ(clk_round_rate(closest->clk, 30000000), 33333334);
	EXPECT_EQ(clk_set_rate(up->clk, 30000000), 0);
	EXPECT_EQ(regs[0], 3u);
	EXPECT_EQ(clk_get_rate(up->clk), 25000000ul);

	// A read-only divider answers its own rate and never writes.
	EXPECT_EQ(clk_get_rate(ro->clk), 33333334ul);
	EXPECT_EQ(clk_round_rate(ro->clk, 50000000), 33333334);
	EXPECT_EQ(clk_set_rate(ro->clk, 50000000), 0);
	EXPECT_EQ(regs[2], 2u << 4);

	// A one-based field of 0 has no divisor: warned, the parent's rate.
	EXPECT_EQ(divider_recalc_rate(up, 1000, 0, nullptr, CLK_DIVIDER_ONE_BASED | CLK_DIVIDER_ALLOW_ZERO, 2), 1000ul);
	ovtest_capture_start();
	EXPECT_EQ(divider_recalc_rate(up, 1000, 0, nullptr, CLK_DIVIDER_ONE_BASED, 2), 1000ul);
	ovtest_capture_stop();
	EXPECT_LOGGED("t-d-up: Zero divisor and CLK_DIVIDER_ALLOW_ZERO not set");

	clk_hw_unregister_divider(ro);
	clk_hw_unregister_divider(closest);
	clk_hw_unregister_divider(up);
}

OVTEST(clk_basic, mux_values_and_gates)
{
	clocks c;
	ASSERT_TRUE(c.add("t-x-a", &rate_ops, 10) && c.add("t-x-b", &rate_ops, 20) && c.add("t-x-c", &rate_ops, 30));
	static const char *const parents[] = {"t-x-a", "t-x-b", "t-x-c"};
	static u32 reg;
	const struct {
		const char *row;
		u8 flags;
		u32 field;	    // register field at registration
		const char *parent; // null: none
		u32 written_for_c;
	} rows[] = {
		{"index", 0, 1, "t-x-b", 2},
		{"index one", CLK_MUX_INDEX_ONE, 1, "t-x-a", 3},
		{"index bit", CLK_MUX_INDEX_BIT, 4, "t-x-c", 4},
		{"value matching no parent", 0, 3, nullptr, 2},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		reg = 0xf0000000 | (r.field << 2);
		struct clk_hw *mux = __clk_hw_register_mux(nullptr, nullptr, "t-x-mux", 3, parents, nullptr, nullptr, 0,
							   &reg, 2, 7, r.flags, nullptr, nullptr);
		ASSERT_TRUE(!(IS_ERR(mux)));
		struct clk_hw *parent = clk_hw_get_parent(mux);
		if (r.parent)
			EXPECT_STREQ(parent ? clk_hw_get_name(parent) : "none", r.parent);
		else
			EXPECT_TRUE(parent == nullptr);
		EXPECT_EQ(clk_set_parent(mux->clk, __clk_lookup("t-x-c")), 0);
		EXPECT_EQ(reg, 0xf0000000 | (r.written_for_c << 2));
		clk_hw_unregister_mux(mux);
	}

	// Gates: a set bit enables, or (set-to-disable) a clear one; a
	// hi-word-mask write never reads and names only its bit.
	static u32 greg;
	const struct {
		const char *row;
		u8 flags;
		u32 before, enabled, disabled;
	} gates[] = {
		{"set enables", 0, 0x10, 0x11, 0x10},
		{"set disables", CLK_GATE_SET_TO_DISABLE, 0x11, 0x10, 0x11},
		{"hi-word mask", CLK_GATE_HIWORD_MASK, 0xffff, 0x10001, 0x10000},
	};
	for (const auto &g : gates) {
		t->context = g.row;
		greg = g.before;
		struct clk_hw *gate = __clk_hw_register_gate(nullptr, nullptr, "t-x-gate", "t-x-a", nullptr, nullptr, 0,
							     &greg, 0, g.flags, nullptr);
		ASSERT_TRUE(!(IS_ERR(gate)));
		ASSERT_EQ(clk_prepare_enable(gate->clk), 0);
		EXPECT_EQ(greg, g.enabled);
		clk_disable_unprepare(gate->clk);
		EXPECT_EQ(greg, g.disabled);
		clk_hw_unregister_gate(gate);
	}
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(__clk_hw_register_gate(nullptr, nullptr, "t-x-gate", nullptr, nullptr, nullptr, 0, &greg, 16,
						 CLK_GATE_HIWORD_MASK, nullptr)),
		  -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("gate bit exceeds LOWORD field");
}

OVTEST(clk_basic, composites_and_factors)
{
	clocks c;
	ASSERT_TRUE(c.add("t-c-parent", &rate_ops, 90) != nullptr);
	static u32 greg;
	struct clk_gate gate = {.reg = &greg, .bit_idx = 3};
	static const struct clk_ops gate_without_disable = {.enable = clk_gate_ops.enable,
							    .is_enabled = clk_gate_is_enabled};
	static const char *const parent[] = {"t-c-parent"};
	EXPECT_EQ(PTR_ERR(clk_hw_register_composite(nullptr, "t-c-comp", parent, 1, nullptr, nullptr, nullptr, nullptr,
						    &gate.hw, &gate_without_disable, 0)),
		  -EINVAL);
	EXPECT_TRUE(__clk_lookup("t-c-comp") == nullptr);

	struct clk_hw *comp = clk_hw_register_composite(nullptr, "t-c-comp", parent, 1, nullptr, nullptr, nullptr,
							nullptr, &gate.hw, &clk_gate_ops, 0);
	ASSERT_TRUE(!(IS_ERR(comp)));
	greg = 0;
	ASSERT_EQ(clk_prepare_enable(comp->clk), 0);
	EXPECT_EQ(greg, 8u);
	EXPECT_EQ(clk_get_rate(comp->clk), 90ul);
	clk_disable_unprepare(comp->clk);
	EXPECT_EQ(greg, 0u);
	clk_hw_unregister_composite(comp);

	// A factor: 90 * 2 / 3.
	struct clk_hw *fix = clk_hw_register_fixed_factor(nullptr, "t-c-factor", "t-c-parent", 0, 2, 3);
	ASSERT_TRUE(!(IS_ERR(fix)));
	EXPECT_EQ(clk_hw_get_rate(fix), 60ul);
	clk_hw_unregister_fixed_factor(fix);
}

// The Marvell core clocks decoded from the sample-at-reset straps, and the
// Kirkwood core, gating and powersave clocks set up from a tree whose
// registers are memory words.
#include "ovtest.h"
#include "clk_fixture.h"
#include "../../../../drivers/clk/mvebu/common.h"

#include <ovrin/errno.h>

using namespace clk_test;

OVTEST(mvebu_clk, sample_at_reset_decoding)
{
	struct rates {
		u32 tclk, cpu;
		int mult0, div0, mult1, div1;
	};
	const struct {
		const char *row;
		const struct coreclk_soc_desc *desc;
		u32 sar;
		rates want;
	} rows[] = {
		{"kirkwood all clear", &kirkwood_coreclks, 0, {200000000, 0, 0, 1, 0, 1}},
		{"kirkwood index 14",
		 &kirkwood_coreclks,
		 (1 << 22) | (1 << 4) | (1 << 3),
		 {200000000, 1800000000, 0, 1, 0, 1}},
		{"kirkwood board straps", &kirkwood_coreclks, 0x292, {200000000, 1200000000, 1, 2, 1, 3}},
		{"kirkwood tclk strap", &kirkwood_coreclks, 1 << 21, {166666667, 0, 0, 1, 0, 1}},
		{"kirkwood l2 index 5, ddr 2/9",
		 &kirkwood_coreclks,
		 (1 << 19) | (1 << 9) | (7 << 5),
		 {200000000, 0, 1, 4, 2, 9}},
		{"6180 index 6", &mv88f6180_coreclks, 6 << 2, {200000000, 800000000, 1, 2, 1, 4}},
		{"98dx1135", &mv98dx1135_coreclks, 0x292, {166666667, 1200000000, 1, 2, 1, 3}},
		{"5181 C=2 T=0", &mv88f5181_coreclks, 2 << 4, {133333333, 400000000, 1, 3, 0, 0}},
		{"5181 C=0 T=3", &mv88f5181_coreclks, 3 << 8, {0, 333333333, 1, 2, 0, 0}},
		{"5182 C=2 T=2 (mv2120)", &mv88f5182_coreclks, 0x220, {166666667, 400000000, 1, 3, 0, 0}},
		{"5182 T=0", &mv88f5182_coreclks, 3 << 4, {0, 500000000, 1, 3, 0, 0}},
		{"5281 C=1", &mv88f5281_coreclks, 1 << 4, {166666667, 400000000, 1, 2, 0, 0}},
		{"5281 C=0", &mv88f5281_coreclks, 0, {166666667, 0, 0, 1, 0, 0}},
		{"6183 M=17, bit 9 set", &mv88f6183_coreclks, (17 << 1) | (1 << 9), {166666667, 400000000, 1, 2, 0, 0}},
		{"6183 M=9, bit 9 clear", &mv88f6183_coreclks, 9 << 1, {133333333, 333333333, 1, 2, 0, 0}},
		{"6183 M=3", &mv88f6183_coreclks, 3 << 1, {133333333, 0, 0, 1, 0, 0}},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		u32 reg = r.sar;
		EXPECT_EQ(r.desc->get_tclk_freq(&reg), r.want.tclk);
		EXPECT_EQ(r.desc->get_cpu_freq(&reg), r.want.cpu);
		int mult, div;
		r.desc->get_clk_ratio(&reg, r.desc->ratios[0].id, &mult, &div);
		EXPECT_EQ(mult, r.want.mult0);
		EXPECT_EQ(div, r.want.div0);
		if (r.desc->num_ratios > 1) {
			r.desc->get_clk_ratio(&reg, r.desc->ratios[1].id, &mult, &div);
			EXPECT_EQ(mult, r.want.mult1);
			EXPECT_EQ(div, r.want.div1);
		}
	}
}

OVTEST(mvebu_clk, kirkwood_tree_from_the_device_tree)
{
	clk_tree tree;
	static bool started;
	if (started)
		return; // set up once per system, as at start-up
	started = true;
	sar_reg = 0x292;
	gating_reg = 0;
	kirkwood_clk_init(clk_tree::node("/core-clocks@e1000000"));

	// Two output names rename tclk and cpuclk; the ratios keep theirs.
	const struct {
		const char *name;
		unsigned long rate;
		const char *parent;
	} rows[] = {
		{"t-tclk", 200000000, nullptr},	   {"t-cpuclk", 1200000000, nullptr}, {"l2clk", 600000000, "t-cpuclk"},
		{"ddrclk", 400000000, "t-cpuclk"}, {"crypto", 200000000, "t-tclk"},   {"ge0", 200000000, "t-tclk"},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		struct clk *clk = __clk_lookup(r.name);
		ASSERT_TRUE(clk != nullptr);
		EXPECT_EQ(clk_get_rate(clk), r.rate);
		struct clk *parent = clk_get_parent(clk);
		EXPECT_STREQ(parent ? __clk_get_name(parent) : "none", r.parent ? r.parent : "none");
	}

	// Gating specifiers name a gate by its bit; the powersave mux by its
	// shift.
	struct device_node *user = clk_tree::node("/gate-user");
	struct clk *crypto = of_clk_get(user, 0);
	ASSERT_TRUE(!(IS_ERR(crypto)));
	EXPECT_STREQ(__clk_get_name(crypto), "crypto");
	EXPECT_EQ(PTR_ERR(of_clk_get(user, 1)), -ENODEV);
	struct clk *powersave = of_clk_get(user, 2);
	ASSERT_TRUE(!(IS_ERR(powersave)));
	EXPECT_STREQ(__clk_get_name(powersave), "powersave");

	// Enabling the gate sets its bit in the register, under the shared lock.
	ASSERT_EQ(clk_prepare_enable(crypto), 0);
	EXPECT_EQ(gating_reg, 1u << 17);
	clk_disable_unprepare(crypto);
	EXPECT_EQ(gating_reg, 0u);
	clk_put(crypto);
	clk_put(powersave);

	// A second gating controller is refused, the first untouched.
	struct clk_gating_ctrl *first = ctrl;
	ovtest_capture_start();
	mvebu_clk_gating_setup(clk_tree::node("/clock-gating@e1000100"), kirkwood_gating_desc);
	ovtest_capture_stop();
	EXPECT_LOGGED("mvebu-clk-gating: cannot instantiate more than one gateable clock device");
	EXPECT_TRUE(ctrl == first);
}

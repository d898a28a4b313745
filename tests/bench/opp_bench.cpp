// Benchmarks of operating points: the ceiling lookup on a 16-point table
// (the lookup's walk, its table and point references), and a rate switch
// between two points of a table without supplies (the clock driver only
// stores the rate).
#include "bench.h"
#include "../unit/drivers/clk/clk_fixture.h"

#include <ovrin/clkdev.h>
#include <ovrin/device.h>
#include <ovrin/pm_opp.h>

namespace {

constexpr unsigned rounds = 256;
constexpr unsigned long MHz = 1000000;

struct bench_opp_dev {
	struct device dev = {};
	explicit bench_opp_dev(const char *name) { dev.init_name = name; }
	~bench_opp_dev() { dev_pm_opp_remove_all_dynamic(&dev); }
};

long keep_rate(struct clk_hw *, unsigned long rate, unsigned long *)
{
	return static_cast<long>(rate);
}

int store_rate(struct clk_hw *hw, unsigned long rate, unsigned long)
{
	clk_test::to_test(hw)->rate = rate;
	return 0;
}

constexpr struct clk_ops store_ops = {
	.recalc_rate = clk_test::tc_recalc,
	.round_rate = keep_rate,
	.set_rate = store_rate,
};

} // namespace

OVTEST(bench, opp_find_freq_ceil_16)
{
	bench_opp_dev d("bench-opp");
	for (unsigned long i = 1; i <= 16; i++)
		ASSERT_TRUE(dev_pm_opp_add(&d.dev, i * 100 * MHz, 900000 + i * 10000) == 0);
	unsigned long sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		unsigned long f = (i % 16) * 100 * MHz + 1;
		struct dev_pm_opp *opp = dev_pm_opp_find_freq_ceil(&d.dev, &f);
		if (!IS_ERR(opp))
			dev_pm_opp_put(opp);
		sum += f;
	}
	ovbench_stop("opp.find_freq_ceil_16", rounds, "lookup");
	ovbench_keep(sum);
}

OVTEST(bench, opp_set_rate_two_points)
{
	clk_test::clk_tree tree;
	clk_test::clocks clocks;
	struct clk_test::test_clk *tc = clocks.add("bench-opp-clk", &store_ops, 400 * MHz);
	ASSERT_TRUE(tc != nullptr);
	struct clk_lookup *cl = clkdev_hw_create(&tc->hw, nullptr, "bench-opp-rate");
	{
		bench_opp_dev d("bench-opp-rate");
		ASSERT_TRUE(dev_pm_opp_add(&d.dev, 400 * MHz, 1000000) == 0);
		ASSERT_TRUE(dev_pm_opp_add(&d.dev, 800 * MHz, 1100000) == 0);
		int sum = 0;
		ovbench_start();
		for (unsigned i = 0; i < rounds; i++)
			sum += dev_pm_opp_set_rate(&d.dev, i % 2 ? 400 * MHz : 800 * MHz);
		ovbench_stop("opp.set_rate_two_points", rounds, "switch");
		ovbench_keep(sum);
	}
	clkdev_drop(cl);
}

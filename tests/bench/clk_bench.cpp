// Benchmark of clock gating: a consumer's prepare-and-enable and
// disable-and-unprepare of a gate clock under a fixed-rate parent, the
// first of each reaching the parent and the gate register.
#include "bench.h"
#include "../unit/drivers/clk/clk_fixture.h"

using namespace clk_test;

OVTEST(bench, clk_prepare_enable_disable_unprepare)
{
	constexpr unsigned rounds = 256;
	static u32 reg;
	struct clk *parent = clk_register_fixed_rate(nullptr, "b-parent", nullptr, 0, 200000000);
	ASSERT_TRUE(!IS_ERR(parent));
	struct clk *gate = clk_register_gate(nullptr, "b-gate", "b-parent", 0, &reg, 3, 0, nullptr);
	ASSERT_TRUE(!IS_ERR(gate));
	struct clk *h = clk_hw_create_clk(nullptr, __clk_get_hw(gate), "bench", nullptr);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		clk_prepare_enable(h);
		clk_disable_unprepare(h);
	}
	ovbench_stop("clk.prepare_enable_disable_unprepare", rounds, "pair");
	ovbench_keep(reg);
	clk_put(h);
	clk_unregister_gate(gate);
	clk_unregister_fixed_rate(parent);
}

// A consumer's three gates under one parent, switched on and off as one
// array: each round takes the parent's first prepare and enable and gives
// them back.
OVTEST(bench, clk_bulk_prepare_enable_disable_unprepare)
{
	constexpr unsigned rounds = 256;
	static u32 reg;
	struct clk *parent = clk_register_fixed_rate(nullptr, "bb-parent", nullptr, 0, 200000000);
	ASSERT_TRUE(!IS_ERR(parent));
	const char *const names[] = {"bb-gate0", "bb-gate1", "bb-gate2"};
	struct clk *gates[3];
	struct clk_bulk_data clks[3];
	for (int i = 0; i < 3; i++) {
		gates[i] = clk_register_gate(nullptr, names[i], "bb-parent", 0, &reg, static_cast<u8>(i), 0, nullptr);
		ASSERT_TRUE(!IS_ERR(gates[i]));
		clks[i] = {names[i], clk_hw_create_clk(nullptr, __clk_get_hw(gates[i]), "bench", names[i])};
	}
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		clk_bulk_prepare_enable(3, clks);
		clk_bulk_disable_unprepare(3, clks);
	}
	ovbench_stop("clk.bulk_prepare_enable_disable_3_gates", rounds, "pair");
	ovbench_keep(reg);
	for (int i = 0; i < 3; i++) {
		clk_put(clks[i].clk);
		clk_unregister_gate(gates[i]);
	}
	clk_unregister_fixed_rate(parent);
}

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

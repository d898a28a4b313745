// The generic device-tree timer set-up: the parts a record names come up
// by name or index, and a failing part undoes those before it.
#include "ovtest.h"
#include "../irqchip/orion_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/timer_of.h>

using namespace orion_test;

namespace {

irqreturn_t tick(int, void *)
{
	return IRQ_HANDLED;
}

} // namespace

OVTEST(timer_of, parts_by_name_and_cleanup)
{
	orion_soc soc;
	struct device_node *np = orion_soc::node("/generic-timer@e0007000");
	struct timer_of to = {};
	to.flags = TIMER_OF_BASE | TIMER_OF_CLOCK | TIMER_OF_IRQ;
	to.of_clk.name = "fck";
	to.of_irq.name = "tick";
	to.of_irq.handler = tick;
	ASSERT_EQ(timer_of_init(np, &to), 0);
	EXPECT_TRUE(to.of_base.base == regs_at(0xe0007000));
	EXPECT_EQ(to.of_clk.rate, 200000000ul);
	EXPECT_EQ(to.of_clk.period, 800000ul);
	EXPECT_EQ(orion_soc::tclk_enables(), 1u);
	EXPECT_EQ(orion_soc::tclk_users(), 1u);
	EXPECT_GT(to.clkevt.irq, 0);
	EXPECT_EQ(to.of_irq.irq, to.clkevt.irq);
	EXPECT_STREQ(to.clkevt.name, np->full_name);
	EXPECT_TRUE(to.np == np);

	unsigned int irq = static_cast<unsigned int>(to.clkevt.irq);
	timer_of_cleanup(&to);
	EXPECT_EQ(orion_soc::tclk_enables(), 0u); // disabled
	EXPECT_EQ(orion_soc::tclk_users(), 0u);	  // and put
	// The interrupt is free again.
	ASSERT_EQ(request_irq(irq, tick, 0, "again", nullptr), 0);
	free_irq(irq, nullptr);
}

OVTEST(timer_of, failing_part_undoes_the_earlier_ones)
{
	orion_soc soc;
	struct device_node *np = orion_soc::node("/generic-timer@e0007000");
	const struct {
		const char *row;
		const char *clk_name;
		int irq_index;
		int ret;
		const char *log;
	} rows[] = {
		{"clock without a rate", "stopped", 0, -EINVAL, "Failed to get clock rate for /generic-timer@e0007000"},
		{"no such clock name", "nope", 0, -EINVAL, "Failed to get clock for /generic-timer@e0007000"},
		{"no second interrupt", "fck", 1, -EINVAL, "Failed to map interrupt for /generic-timer@e0007000"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		struct timer_of to = {};
		to.flags = TIMER_OF_BASE | TIMER_OF_CLOCK | TIMER_OF_IRQ;
		to.of_clk.name = r.clk_name;
		to.of_irq.index = r.irq_index;
		to.of_irq.handler = tick;
		ovtest_capture_start();
		EXPECT_EQ(timer_of_init(np, &to), r.ret);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.log);
		EXPECT_EQ(orion_soc::tclk_enables(), 0u); // never got, or put again
		EXPECT_EQ(orion_soc::tclk_users(), 0u);
		EXPECT_TRUE(to.np == nullptr);
	}
}

// Clocks behind GPIO lines (tests/unit/drivers/of/of-socperiph.dts): a gate
// drives its line from enable and disable, or from prepare and unprepare
// on a controller that may sleep; a multiplexer picks its input by the
// line; nodes without the right inputs or lines are refused, and a line on
// a controller that has not come yet defers the probe without an error.
#include "../of/socperiph_fixture.h"
#include "../gpio/gpio_fixture.h"

#include <ovrin/clk.h>
#include <ovrin/clk_gpio.h>
#include "clk_fixture.h"
#include <ovrin/errno.h>

using socperiph::board;

namespace {

// A chip of the tests' on one of the tree's GPIO controller nodes.  It
// outlives the board, whose devices hold its lines until they go.
struct node_chip : gpio_test::fake_chip {
	node_chip(const char *label, int base, bool can_sleep = false) : fake_chip(label, base, 8)
	{
		gc.can_sleep = can_sleep;
	}
	int add_at(const char *path)
	{
		gc.of_node = board::node(path);
		return add();
	}
};

struct clk *consumer_clk(const char *con_id)
{
	return of_clk_get_by_name(board::node("/gpio-clk-user"), con_id);
}

} // namespace

OVTEST(clk_gpio, gate_drives_its_line_from_enable_and_disable)
{
	node_chip chip("sgpio", 400);
	board b;
	ASSERT_EQ(chip.add_at("/gpio@e0201100"), 0);
	chip.level = BIT(0); // left high: the probe takes the line as a low output
	b.driver(&gpio_clk_driver);
	ASSERT_TRUE(b.create("/fan-clk@e0201400"));
	EXPECT_TRUE(chip.is_out(0) && !chip.high(0));

	struct clk *clk = consumer_clk("fan");
	ASSERT_TRUE(!IS_ERR(clk));
	// Named after its node without the unit address, running from its input.
	EXPECT_STREQ(__clk_get_name(clk), "fan-clk");
	EXPECT_STREQ(__clk_get_name(clk_get_parent(clk)), "clk200");
	EXPECT_EQ(clk_get_rate(clk), 200000000ul);
	EXPECT_EQ(clk->core->ops, &clk_gpio_gate_ops);

	ASSERT_EQ(clk_prepare(clk), 0);
	EXPECT_FALSE(chip.high(0));
	ASSERT_EQ(clk_enable(clk), 0);
	EXPECT_TRUE(chip.high(0));
	EXPECT_TRUE(__clk_is_enabled(clk));
	clk_disable(clk);
	EXPECT_FALSE(chip.high(0));
	EXPECT_FALSE(clk_hw_is_enabled(__clk_get_hw(clk)));
	clk_unprepare(clk);
	clk_put(clk);
}

OVTEST(clk_gpio, active_low_gate_without_inputs_is_a_root)
{
	node_chip chip("sgpio", 400);
	board b;
	ASSERT_EQ(chip.add_at("/gpio@e0201100"), 0);
	b.driver(&gpio_clk_driver);
	ASSERT_TRUE(b.create("/root-gate"));
	// Logically low is electrically high on an active-low line.
	EXPECT_TRUE(chip.is_out(1) && chip.high(1));

	struct clk *clk = __clk_lookup("root-gate");
	ASSERT_TRUE(clk != nullptr);
	EXPECT_EQ(clk_hw_get_num_parents(__clk_get_hw(clk)), 0u);
	EXPECT_EQ(clk_get_parent(clk), nullptr);
	ASSERT_EQ(clk_prepare_enable(clk), 0);
	EXPECT_FALSE(chip.high(1));
	clk_disable_unprepare(clk);
	EXPECT_TRUE(chip.high(1));
}

OVTEST(clk_gpio, gate_on_a_sleeping_controller_switches_from_prepare)
{
	node_chip chip("slowgpio", 420, true);
	board b;
	ASSERT_EQ(chip.add_at("/gpio@e0201200"), 0);
	b.driver(&gpio_clk_driver);
	ASSERT_TRUE(b.create("/slow-gate"));

	struct clk *clk = __clk_lookup("slow-gate");
	ASSERT_TRUE(clk != nullptr);
	EXPECT_EQ(clk->core->ops, &clk_sleeping_gpio_gate_ops);
	EXPECT_FALSE(chip.high(0));
	ASSERT_EQ(clk_prepare(clk), 0);
	EXPECT_TRUE(chip.high(0));
	EXPECT_TRUE(clk_hw_is_prepared(__clk_get_hw(clk)));
	// Enabling has nothing of its own to do.
	chip.clear_log();
	ASSERT_EQ(clk_enable(clk), 0);
	clk_disable(clk);
	EXPECT_STREQ(chip.log, "");
	EXPECT_TRUE(chip.high(0));
	clk_unprepare(clk);
	EXPECT_FALSE(chip.high(0));
	EXPECT_FALSE(clk_hw_is_prepared(__clk_get_hw(clk)));
}

OVTEST(clk_gpio, mux_selects_its_input_by_the_line)
{
	node_chip chip("sgpio", 400);
	board b;
	ASSERT_EQ(chip.add_at("/gpio@e0201100"), 0);
	b.driver(&gpio_clk_driver);
	ASSERT_TRUE(b.create("/sel-clk"));

	struct clk *clk = consumer_clk("sel");
	ASSERT_TRUE(!IS_ERR(clk));
	EXPECT_EQ(clk_hw_get_num_parents(__clk_get_hw(clk)), 2u);
	EXPECT_STREQ(__clk_get_name(clk_get_parent(clk)), "clk200");
	EXPECT_EQ(clk_get_rate(clk), 200000000ul);

	EXPECT_EQ(clk_set_parent(clk, __clk_lookup("clk500hz")), 0);
	EXPECT_TRUE(chip.high(2));
	EXPECT_EQ(clk_get_rate(clk), 500ul);
	// A rate only the other input gives moves the line back.
	EXPECT_EQ(clk_set_rate(clk, 200000000), 0);
	EXPECT_FALSE(chip.high(2));
	EXPECT_STREQ(__clk_get_name(clk_get_parent(clk)), "clk200");
	clk_put(clk);
}

OVTEST(clk_gpio, nodes_without_their_inputs_or_lines_are_refused)
{
	static const struct {
		const char *path;
		const char *logged;
	} cases[] = {
		{"/mux-one", "mux-clock must have 2 parents\n"},
		{"/mux-three", "mux-clock must have 2 parents\n"},
		{"/unwired-gate", "unwired-gate: gpio_clk_driver_probe: Can't get 'enable' named GPIO property\n"},
	};
	for (const auto &c : cases) {
		node_chip chip("sgpio", 400);
		board b;
		ASSERT_EQ(chip.add_at("/gpio@e0201100"), 0);
		b.driver(&gpio_clk_driver);
		ovtest_capture_start();
		EXPECT_FALSE(b.create(c.path));
		ovtest_capture_stop();
		EXPECT_LOGGED(c.logged);
		EXPECT_LOGGED("failed with error");
		// Nothing was requested or registered.
		EXPECT_EQ(gpiochip_is_requested(&chip.gc, 3), nullptr);
		EXPECT_EQ(__clk_lookup(c.path + 1), nullptr);
	}
}

OVTEST(clk_gpio, a_controller_not_yet_there_defers_without_an_error)
{
	board b;
	b.driver(&gpio_clk_driver);
	ovtest_capture_start();
	EXPECT_FALSE(b.create("/late-gate"));
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Can't get"));
	EXPECT_FALSE(ovtest_captured_contains("failed with error"));
	EXPECT_EQ(__clk_lookup("late-gate"), nullptr);
}

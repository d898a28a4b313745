// The Marvell GPIO banks as their driver probes them
// (tests/unit/drivers/of/of-gpio.dts, mvebu_fixture.h): a bank wider than
// its 32-bit registers refused, a bank without interrupts, the line
// operations; and on the simulated Kirkwood board's real banks, bank 1's
// numbers, both-edge interrupts made from flipping the input polarity,
// level interrupts reported while their level holds, and the trigger
// types refused.  The simulated banks' pins are driven by making a line an
// output: its data-in then follows the level it drives, as on the chip.
#include "mvebu_fixture.h"
#include "../clk/clk_fixture.h"

#include <ovrin/gpio_consumer.h>
#include <ovrin/pinctrl.h>
#include <ovrin/interrupt.h>

using namespace mvebu_test;

namespace {

// Bank register offsets.
constexpr unsigned long OUT = 0x00, IO_CONF = 0x04, BLINK = 0x08, POL = 0x0c, DATA_IN = 0x10, CAUSE = 0x14,
			EDGE_MASK = 0x18, LEVEL_MASK = 0x1c;
constexpr unsigned long BANK0 = 0xf1010100;

unsigned int handled;
u32 level_mask_seen;

irqreturn_t count(int, void *)
{
	handled++;
	level_mask_seen = reg<u32>(BANK0 + LEVEL_MASK);
	return IRQ_HANDLED;
}

// Drives line n of bank 0 from the bank itself.
void drive(unsigned int n, bool high)
{
	u32 out = reg<u32>(BANK0 + OUT);
	reg<u32>(BANK0 + OUT) = high ? out | (1u << n) : out & ~(1u << n);
	reg<u32>(BANK0 + IO_CONF) = reg<u32>(BANK0 + IO_CONF) & ~(1u << n);
}

} // namespace

OVTEST(mvebu_gpio, a_bank_wider_than_its_registers_is_refused)
{
	board b;
	ovtest_capture_start();
	EXPECT_FALSE(b.create("/soc/gpio@e0000000"));
	ovtest_capture_stop();
	EXPECT_LOGGED("mvebu-gpio e0000000.gpio: ngpios 33 above 32\n");
	EXPECT_LOGGED("probe of e0000000.gpio failed with error -22\n");
	// Nothing of it registered: its numbers from alias gpio2 are free.
	EXPECT_EQ(gpio_to_desc(64), nullptr);
	EXPECT_EQ(irq_find_host(board::node("/soc/gpio@e0000000")), nullptr);
}

OVTEST(mvebu_gpio, a_bank_whose_clock_will_not_start_is_refused)
{
	board b;
	clk_test::clocks clks;
	clk_test::test_clk *tc = clks.add("gpio-test-clock", &clk_test::gate_ops, 1000000);
	ASSERT_TRUE(tc != nullptr);
	tc->fail_enable = -EIO;
	ASSERT_EQ(of_clk_add_hw_provider(board::node("/clock-failing"), of_clk_hw_simple_get, &tc->hw), 0);
	ovtest_capture_start();
	EXPECT_FALSE(b.create("/soc/gpio-clocked@e0000100"));
	ovtest_capture_stop();
	EXPECT_LOGGED("probe of e0000100.gpio-clocked failed with error -5\n");
	EXPECT_EQ(gpio_to_desc(128), nullptr);
	EXPECT_EQ(__clk_get_enable_count(tc->hw.clk), 0u);
	of_clk_del_provider(board::node("/clock-failing"));
}

OVTEST(mvebu_gpio, a_bank_without_interrupts_and_its_lines)
{
	board b;
	u32 *r = fake_banks[1];
	r[CAUSE / 4] = r[EDGE_MASK / 4] = r[LEVEL_MASK / 4] = ~0u;
	ASSERT_TRUE(b.create("/soc/gpio@e0000100"));
	// Probing masked and cleared every interrupt.
	EXPECT_EQ(r[CAUSE / 4] | r[EDGE_MASK / 4] | r[LEVEL_MASK / 4], 0u);
	struct gpio_desc *d = gpio_to_desc(96 + 3);
	ASSERT_TRUE(d != nullptr);
	EXPECT_EQ(gpiod_to_chip(d)->ngpio, 8);
	EXPECT_EQ(gpiod_to_irq(d), -ENXIO);

	// No pin controller covers these numbers: the direction waits for one.
	ASSERT_EQ(gpiod_request(d, "line"), 0);
	EXPECT_EQ(gpiod_direction_output(d, 1), -EPROBE_DEFER);
	struct pinctrl_gpio_range range = {.name = "test", .base = 96, .pin_base = 0, .npins = 8};
	static struct pinctrl_pin_desc pins[8];
	for (unsigned int i = 0; i < 8; i++)
		pins[i].number = i;
	static const struct pinctrl_ops ops = {
		.get_groups_count = [](struct pinctrl_dev *) { return 0; },
		.get_group_name = [](struct pinctrl_dev *, unsigned int) -> const char * { return nullptr; },
	};
	static struct pinctrl_desc desc = {.name = "pins", .pins = pins, .npins = 8, .pctlops = &ops};
	struct device *pdev = dmtest::tdevice_new("pins");
	struct pinctrl_dev *pctl = pinctrl_register(&desc, pdev, nullptr);
	ASSERT_TRUE(!IS_ERR(pctl));
	pinctrl_add_gpio_range(pctl, &range);

	// A blinking line made an output stops blinking and starts at its
	// level, driver last.
	r[BLINK / 4] = 1u << 3;
	r[IO_CONF / 4] = 0xff;
	EXPECT_EQ(gpiod_direction_output(d, 1), 0);
	EXPECT_EQ(r[BLINK / 4], 0u);
	EXPECT_EQ(r[OUT / 4], 1u << 3);
	EXPECT_EQ(r[IO_CONF / 4], 0xffu & ~(1u << 3));
	EXPECT_EQ(gpiod_get_direction(d), 0);
	EXPECT_EQ(gpiod_get_value(d), 1);
	// An input reads its pin: data in with the polarity undone.
	EXPECT_EQ(gpiod_direction_input(d), 0);
	r[DATA_IN / 4] = 0;
	r[POL / 4] = 1u << 3;
	EXPECT_EQ(gpiod_get_value(d), 1);
	r[POL / 4] = 0;
	EXPECT_EQ(gpiod_get_value(d), 0);
	gpiod_set_value(d, 0);
	EXPECT_EQ(r[OUT / 4], 0u);
	gpiod_free(d);
	pinctrl_unregister(pctl);
	put_device(pdev);
}

OVTEST(mvebu_gpio, sim_bank_numbers)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	ASSERT_TRUE(b.create("/soc/gpio@f1010100"));
	ASSERT_TRUE(b.create("/soc/gpio@f1010140"));
	struct gpio_chip *gc1 = gpiod_to_chip(gpio_to_desc(32));
	ASSERT_TRUE(gc1 != nullptr);
	EXPECT_EQ(gc1->base, 32);
	EXPECT_EQ(gc1->ngpio, 18);
	EXPECT_STREQ(gc1->label, "f1010140.gpio");
	EXPECT_EQ(gpio_to_desc(50), nullptr);
	// Both banks' summaries reach the one handler: bank 1's three.
	for (unsigned int hw = 4; hw < 7; hw++)
		EXPECT_TRUE(irq_to_desc(b.parent(hw))->handle_irq != handle_simple_irq);
}

OVTEST(mvebu_gpio, sim_both_edges_from_flipping_the_polarity)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	ASSERT_TRUE(b.create("/soc/gpio@f1010100"));
	reg<u32>(BANK0 + OUT) = 0;
	reg<u32>(BANK0 + IO_CONF) = ~0u;
	int irq = gpiod_to_irq(gpio_to_desc(4));
	ASSERT_TRUE(irq > 0);
	handled = 0;
	ASSERT_EQ(request_irq(unsigned(irq), count, IRQ_TYPE_EDGE_BOTH, "edges", nullptr), 0);
	// The pin is low: the next change (a rise) must read as one.
	EXPECT_EQ(reg<u32>(BANK0 + POL) & (1u << 4), 0u);
	EXPECT_EQ(reg<u32>(BANK0 + EDGE_MASK), 1u << 4);

	static const bool levels[] = {true, false, true, false};
	for (unsigned int i = 0; i < 4; i++) {
		drive(4, levels[i]);
		EXPECT_EQ(reg<u32>(BANK0 + CAUSE), 1u << 4);
		b.summary(0);
		EXPECT_EQ(handled, i + 1);
		// Flipped to catch the opposite edge, the cause acknowledged.
		EXPECT_EQ(reg<u32>(BANK0 + POL) & (1u << 4), levels[i] ? 1u << 4 : 0u);
		EXPECT_EQ(reg<u32>(BANK0 + CAUSE), 0u);
	}
	// Nothing pending: nothing handled.
	b.summary(0);
	EXPECT_EQ(handled, 4u);
	free_irq(unsigned(irq), nullptr);
	EXPECT_EQ(reg<u32>(BANK0 + EDGE_MASK), 0u);
	reg<u32>(BANK0 + IO_CONF) = ~0u;
}

OVTEST(mvebu_gpio, sim_a_level_reported_while_it_holds)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	ASSERT_TRUE(b.create("/soc/gpio@f1010100"));
	reg<u32>(BANK0 + OUT) = 0;
	reg<u32>(BANK0 + IO_CONF) = ~0u;
	int irq = gpiod_to_irq(gpio_to_desc(9));
	ASSERT_TRUE(irq > 0);
	handled = 0;
	ASSERT_EQ(request_irq(unsigned(irq), count, IRQ_TYPE_LEVEL_HIGH, "level", nullptr), 0);
	EXPECT_EQ(reg<u32>(BANK0 + LEVEL_MASK), 1u << 9);
	drive(9, true);
	b.summary(1);
	EXPECT_EQ(handled, 1u);
	EXPECT_EQ(level_mask_seen, 0u); // masked while handled
	EXPECT_EQ(reg<u32>(BANK0 + LEVEL_MASK), 1u << 9);
	// Unmasked and still high: reported again.
	b.summary(1);
	EXPECT_EQ(handled, 2u);
	drive(9, false);
	b.summary(1);
	EXPECT_EQ(handled, 2u);
	free_irq(unsigned(irq), nullptr);
	reg<u32>(BANK0 + IO_CONF) = ~0u;
}

OVTEST(mvebu_gpio, sim_trigger_types_refused)
{
	if (!on_kirkwood_sim())
		return;
	board b;
	ASSERT_TRUE(b.create("/soc/gpio@f1010100"));
	int irq = gpiod_to_irq(gpio_to_desc(11));
	ASSERT_TRUE(irq > 0);
	struct irq_data *d = irq_get_irq_data(unsigned(irq));
	reg<u32>(BANK0 + IO_CONF) = ~0u;
	EXPECT_EQ(d->chip->irq_set_type(d, IRQ_TYPE_NONE), -EINVAL);
	EXPECT_EQ(d->chip->irq_set_type(d, IRQ_TYPE_LEVEL_LOW), 0);
	EXPECT_EQ(reg<u32>(BANK0 + POL) & (1u << 11), 1u << 11);
	// An output's data-in follows what it drives: no trigger on it.
	reg<u32>(BANK0 + IO_CONF) = ~(1u << 11);
	EXPECT_EQ(irq_set_irq_type(unsigned(irq), IRQ_TYPE_EDGE_RISING), -EINVAL);
	reg<u32>(BANK0 + IO_CONF) = ~0u;
	reg<u32>(BANK0 + POL) = 0;
}

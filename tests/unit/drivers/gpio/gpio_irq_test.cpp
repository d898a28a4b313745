// The interrupt side of a GPIO chip: the simple domain the core builds,
// lines locked as interrupts (never while driven), the hooks that follow
// the interrupt's enable state, numbers asked for too early, lines the
// interrupt valid mask leaves out, and one irq_chip shared by two chips.
#include "gpio_fixture.h"
#include "../../kernel/irq/irq_fixture.h"

#include <ovrin/interrupt.h>

using namespace gpio_test;

namespace {

irqreturn_t nothing(int, void *)
{
	return IRQ_HANDLED;
}

// A chip with an interrupt side: an irq_chip whose operations log their
// letters (irq_fixture.h; mask and unmask, and with "ED" enable and
// disable), the simple flow on every line.
struct irq_chip_gpio : fake_chip {
	irq_test::fake_chip ichip;
	irq_chip_gpio(const char *label, int base, const char *ops = "mu") : fake_chip(label, base, 8), ichip(ops)
	{
		gc.irq.chip = &ichip.chip;
		gc.irq.handler = handle_simple_irq;
	}
};

} // namespace

OVTEST(gpio_irq, a_line_locked_as_an_interrupt)
{
	irq_chip_gpio chip("irqs", 360, "muED");
	ASSERT_EQ(chip.add(), 0);
	int irq = gpiod_to_irq(chip.desc(2));
	ASSERT_TRUE(irq > 0);
	EXPECT_EQ(gpiod_to_irq(chip.desc(2)), irq);
	// Requesting the interrupt locks the line, naming it when unclaimed.
	ASSERT_EQ(request_irq(unsigned(irq), nothing, 0, "t", nullptr), 0);
	struct gpio_desc *d = chip.desc(2);
	EXPECT_TRUE(gpiochip_line_is_irq(&chip.gc, 2));
	EXPECT_STREQ(d->label, "interrupt");
	ASSERT_EQ(gpiod_request(d, "owner"), 0);
	// Enabled, it may not drive.
	ovtest_capture_start();
	EXPECT_EQ(gpiod_direction_output(d, 1), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("gpio-362 (owner): gpiod_direction_output: tried to set a GPIO tied to an IRQ as output\n");
	EXPECT_TRUE(chip.input & (1u << 2));
	// Disabled through the interrupt core's hooks, it may.
	disable_irq(unsigned(irq));
	EXPECT_FALSE(test_bit(DESC_IRQ_ENABLED, &d->flags));
	EXPECT_EQ(gpiod_direction_output(d, 1), 0);
	gpiod_direction_input(d);
	enable_irq(unsigned(irq));
	EXPECT_TRUE(test_bit(DESC_IRQ_ENABLED, &d->flags));
	free_irq(unsigned(irq), nullptr);
	EXPECT_FALSE(gpiochip_line_is_irq(&chip.gc, 2));
	EXPECT_STREQ(d->label, "owner");
	gpiod_free(d);
}

OVTEST(gpio_irq, an_output_cannot_be_an_interrupt)
{
	irq_chip_gpio chip("irqs", 360);
	ASSERT_EQ(chip.add(), 0);
	struct gpio_desc *d = chip.desc(3);
	ASSERT_EQ(gpiod_request(d, "driver"), 0);
	ASSERT_EQ(gpiod_direction_output(d, 0), 0);
	int irq = gpiod_to_irq(d);
	ASSERT_TRUE(irq > 0);
	ovtest_capture_start();
	EXPECT_EQ(request_irq(unsigned(irq), nothing, 0, "t", nullptr), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("(irqs): gpiochip_lock_as_irq: tried to flag a GPIO set as output for IRQ\n");
	EXPECT_LOGGED("(irqs): unable to lock HW IRQ 3 for IRQ\n");
	EXPECT_FALSE(gpiochip_line_is_irq(&chip.gc, 3));
	// An open-drain output only pulls low: it may be one.
	set_bit(DESC_OPEN_DRAIN, &d->flags);
	EXPECT_EQ(gpiochip_lock_as_irq(&chip.gc, 3), 0);
	gpiochip_unlock_as_irq(&chip.gc, 3);
	EXPECT_EQ(gpiochip_lock_as_irq(&chip.gc, 8), -EINVAL);
	gpiod_free(d);
}

namespace {

int early_answer;

int ask_early(struct gpio_chip *gc)
{
	early_answer = gpiod_to_irq(gpiochip_get_desc(gc, 0));
	return 0;
}

void exclude_line_2(struct gpio_chip *, unsigned long *valid_mask, unsigned int)
{
	__clear_bit(2, valid_mask);
}

} // namespace

OVTEST(gpio_irq, numbers_too_early_missing_or_excluded)
{
	// Asked while the chip's interrupt side is being set up.
	irq_chip_gpio chip("irqs", 360);
	chip.gc.irq.init_hw = ask_early;
	chip.gc.irq.init_valid_mask = exclude_line_2;
	ASSERT_EQ(chip.add(), 0);
	EXPECT_EQ(early_answer, -EPROBE_DEFER);
	// A line the interrupt valid mask leaves out has none.
	EXPECT_EQ(gpiod_to_irq(chip.desc(2)), -ENXIO);
	EXPECT_TRUE(gpiod_to_irq(chip.desc(1)) > 0);

	// A chip without interrupt side.
	fake_chip plain("plain", 380, 4);
	ASSERT_EQ(plain.add(), 0);
	EXPECT_EQ(gpiod_to_irq(plain.desc(0)), -ENXIO);
	EXPECT_EQ(gpiod_to_irq(nullptr), -EINVAL);
}

OVTEST(gpio_irq, an_irq_chip_shared_by_two_chips)
{
	irq_chip_gpio first("first", 360);
	ASSERT_EQ(first.add(), 0);
	fake_chip second("second", 380, 4);
	second.gc.irq.chip = &first.ichip.chip;
	second.gc.irq.handler = handle_simple_irq;
	ovtest_capture_start();
	ASSERT_EQ(second.add(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("(second): detected irqchip that is shared with multiple gpiochips: please fix the driver.\n");
	EXPECT_TRUE(second.gc.irq.irq_mask == nullptr);
	// Removing the second leaves the first chip's hooks in place.
	void (*hooked)(struct irq_data *) = first.ichip.chip.irq_mask;
	second.remove();
	EXPECT_TRUE(first.ichip.chip.irq_mask == hooked);
	// Removing the first gives the operations back.
	first.remove();
	EXPECT_TRUE(first.ichip.chip.irq_mask == irq_test::op_mask);
	EXPECT_TRUE(first.ichip.chip.irq_unmask == irq_test::op_unmask);
	EXPECT_TRUE(first.ichip.chip.irq_request_resources == nullptr);
}

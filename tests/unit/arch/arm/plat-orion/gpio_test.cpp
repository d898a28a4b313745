// The Orion GPIO banks: the directions a pin may take gate the chip's
// operations (a refused one leaves the registers alone); inputs read
// through the polarity; the debug dump; both-edge interrupts on the
// simulated board's real bank, driven from outside through the
// simulator's test register; a third bank is refused.
#include "gpio_banks.h"
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_consumer.h>
#include "../../../../../drivers/gpio/gpiolib.h"
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>

using namespace orion_gpio_test;

namespace {

enum { OUT, CONF, BLINK, POL, DATA_IN, CAUSE, EDGE_MASK, LEVEL_MASK };

} // namespace

OVTEST(orion_gpio, permissions_gate_the_directions)
{
	struct orion_gpio_chip *bank = get().b[0];
	ASSERT_TRUE(bank != nullptr);
	struct gpio_chip *c = &bank->chip;
	const struct {
		const char *row;
		int mode;
		bool in, out;
	} rows[] = {
		{"1 allows both", 1, true, true},
		{"2 allows output and takes input away", 2, false, true},
		{"3 allows both", 3, true, true},
		{"0 allows nothing", 0, false, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		orion_gpio_set_valid(5, 3);
		orion_gpio_set_valid(5, r.mode);
		memset(bank0_regs, 0, sizeof bank0_regs);
		EXPECT_EQ(c->request(c, 5), r.in || r.out ? 0 : -EINVAL);

		EXPECT_EQ(c->direction_input(c, 5), r.in ? 0 : -EINVAL);
		EXPECT_EQ(bank0_regs[CONF], r.in ? 1u << 5 : 0u);

		// An input that blinks, made an output driven high.
		bank0_regs[CONF] = 1u << 5 | 1u << 6;
		bank0_regs[BLINK] = 1u << 5;
		EXPECT_EQ(c->direction_output(c, 5, 1), r.out ? 0 : -EINVAL);
		EXPECT_EQ(bank0_regs[CONF], r.out ? 1u << 6 : 1u << 5 | 1u << 6);
		EXPECT_EQ(bank0_regs[OUT], r.out ? 1u << 5 : 0u);
		EXPECT_EQ(bank0_regs[BLINK], r.out ? 0u : 1u << 5);
	}
	// A pin past the bank's count, or a number no bank holds.
	EXPECT_FALSE(orion_gpio_is_valid(bank, 32, GPIO_INPUT_OK));
	EXPECT_TRUE(orion_gpio_chip_find(32) == nullptr);
	EXPECT_TRUE(orion_gpio_chip_find(95) == get().b[1]);
}

OVTEST(orion_gpio, levels_through_polarity_and_output_latch)
{
	struct orion_gpio_chip *bank = get().b[0];
	struct gpio_chip *c = &bank->chip;
	memset(bank0_regs, 0, sizeof bank0_regs);
	bank0_regs[CONF] = 1u << 2 | 1u << 3; // pins 2, 3 inputs
	bank0_regs[DATA_IN] = 1u << 2;	      // as the hardware reads them, inverted
	bank0_regs[POL] = 1u << 2 | 1u << 3;
	bank0_regs[OUT] = 1u << 4 | 1u << 3;
	EXPECT_EQ(c->get(c, 2), 0); // data in 1 under inversion: the pin is low
	EXPECT_EQ(c->get(c, 3), 1);
	EXPECT_EQ(c->get(c, 4), 1); // an output reads what it drives
	c->set(c, 4, 0);
	EXPECT_EQ(bank0_regs[OUT], 1u << 3);
}

OVTEST(orion_gpio, debug_dump_of_requested_pins)
{
	struct orion_gpio_chip *bank = get().b[0];
	struct gpio_chip *c = &bank->chip;
	memset(bank0_regs, 0, sizeof bank0_regs);
	bank0_regs[CONF] = 1u << 8 | 1u << 9; // 7 output, 8 and 9 inputs
	bank0_regs[OUT] = 1u << 7;
	bank0_regs[POL] = 1u << 8;
	bank0_regs[EDGE_MASK] = 1u << 8;
	bank0_regs[CAUSE] = 1u << 8;
	in_gpio_core held;
	ASSERT_TRUE(held.ok);
	// A pin the multi-purpose set-up has not made valid cannot be had.
	orion_gpio_set_valid(7, 0);
	EXPECT_EQ(gpio_request(7, "power led"), -EINVAL);
	for (unsigned int pin = 7; pin <= 9; pin++)
		orion_gpio_set_valid(pin, 1);
	ASSERT_EQ(gpio_request(7, "power led"), 0);
	ASSERT_EQ(gpio_request(8, "button"), 0);
	ASSERT_EQ(gpio_request(9, "idle"), 0);
	char buf[512];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf;
	c->dbg_show(&m, c);
	buf[m.count] = '\0';
	gpio_free(7);
	gpio_free(8);
	gpio_free(9);
	EXPECT_STREQ(buf, " gpio-7   (power led           ) out hi \n"
			  " gpio-8   (button              ) in  hi (act lo) - IRQ edge  (pending)\n"
			  " gpio-9   (idle                ) in  lo (act hi) - IRQ disabled\n");
}

namespace {

constexpr unsigned long TEST_CONTROL = 0xf1020f04;

// The outside world drives bank 1's pin (the simulated bank 0's line).
void drive(unsigned int pin, bool high)
{
	*reinterpret_cast<volatile u32 *>(TEST_CONTROL) = pin << 8 | (high ? 1 : 0);
}

unsigned int fired;
irqreturn_t count_irq(int, void *)
{
	fired++;
	return IRQ_HANDLED;
}

// What the summary line delivers, as when the main controller raises it.
void summary_interrupt()
{
	ovrin::irq_save_guard g;
	generic_handle_irq(unsigned(get().summary));
}

} // namespace

OVTEST(orion_gpio, both_edges_flip_the_polarity_after_each_interrupt)
{
	if (ovtest_platform_on_qemu())
		return;
	const banks &b = get();
	volatile u32 *regs = bank1_regs();
	const struct {
		const char *row;
		unsigned int pin;
		bool high_at_setup;
	} rows[] = {
		{"low at set-up: the rise comes first", 11, false},
		{"high at set-up: the fall comes first", 12, true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		orion_gpio_set_valid(64 + r.pin, 1);
		ASSERT_EQ(b.b[1]->chip.direction_input(&b.b[1]->chip, r.pin), 0);
		drive(r.pin, r.high_at_setup);
		regs[CAUSE] = 0;
		unsigned int irq = unsigned(b.pin_irq[1]) + r.pin;
		ASSERT_EQ(request_irq(irq, count_irq, IRQ_TYPE_EDGE_BOTH, "both", nullptr), 0);
		// The polarity makes the present level read 0, so that the
		// change away from it is a rising data-in: an edge.
		EXPECT_EQ(regs[POL] >> r.pin & 1, r.high_at_setup ? 1u : 0u);
		EXPECT_EQ(regs[DATA_IN] >> r.pin & 1, 0u);
		EXPECT_EQ(regs[EDGE_MASK] >> r.pin & 1, 1u);
		fired = 0;
		bool level = r.high_at_setup;
		for (unsigned int n = 1; n <= 3; n++) {
			level = !level;
			drive(r.pin, level);
			summary_interrupt();
			EXPECT_EQ(fired, n);
			EXPECT_EQ(regs[POL] >> r.pin & 1, level ? 1u : 0u);
			EXPECT_EQ(regs[CAUSE] >> r.pin & 1, 0u); // acknowledged
		}
		// No change, no interrupt.
		summary_interrupt();
		EXPECT_EQ(fired, 3u);
		free_irq(irq, nullptr);
		drive(r.pin, false);
	}
	// An output cannot interrupt.
	orion_gpio_set_valid(64 + 13, 3);
	ASSERT_EQ(b.b[1]->chip.direction_output(&b.b[1]->chip, 13, 0), 0);
	EXPECT_EQ(request_irq(unsigned(b.pin_irq[1]) + 13, count_irq, IRQ_TYPE_EDGE_RISING, "out", nullptr), -EINVAL);
	ASSERT_EQ(b.b[1]->chip.direction_input(&b.b[1]->chip, 13), 0);
}

OVTEST(orion_gpio, a_third_bank_is_not_made)
{
	get();
	ASSERT_EQ(orion_gpio_chip_count, 2);
	static u32 regs[REGS_WORDS];
	memset(regs, 0xa5, sizeof regs);
	const int none[4] = {0, 0, 0, 0};
	plat_orion::orion_gpio_init(nullptr, 128, 32, regs, 0, 200, none);
	EXPECT_EQ(orion_gpio_chip_count, 2);
	EXPECT_TRUE(orion_gpio_chip_find(128) == nullptr);
	for (u32 w : regs)
		EXPECT_EQ(w, 0xa5a5a5a5u);
}

OVTEST(orion_gpio, led_hardware_blinking)
{
	in_gpio_core held;
	ASSERT_TRUE(held.ok);
	orion_gpio_set_valid(9, 3);
	struct gpio_desc *d = gpio_to_desc(9);
	ASSERT_TRUE(d != nullptr);
	ASSERT_EQ(gpiod_request(d, "led"), 0);
	ASSERT_EQ(gpiod_direction_output_raw(d, 0), 0);
	memset(bank0_regs, 0, sizeof bank0_regs);

	// Start: the pin blinks, driven low under the blinking.
	bank0_regs[OUT] = 1u << 9;
	unsigned long on = 0, off = 0;
	EXPECT_EQ(orion_gpio_led_blink_set(d, GPIO_LED_BLINK, &on, &off), 0);
	EXPECT_EQ(bank0_regs[BLINK], 1u << 9);
	EXPECT_EQ(bank0_regs[OUT], 0u);
	// Delays both 0 are the hardware's; one given is left as asked.
	EXPECT_EQ(on, 100ul);
	EXPECT_EQ(off, 100ul);
	on = 0;
	off = 50;
	EXPECT_EQ(orion_gpio_led_blink_set(d, GPIO_LED_BLINK, &on, &off), 0);
	EXPECT_EQ(on, 0ul);
	EXPECT_EQ(off, 50ul);
	EXPECT_EQ(orion_gpio_led_blink_set(d, GPIO_LED_BLINK, nullptr, nullptr), 0);

	// Stop at either level: no blinking, the level as asked.
	const struct {
		const char *row;
		int state;
		u32 out;
	} rows[] = {
		{"stop high", GPIO_LED_NO_BLINK_HIGH, 1u << 9},
		{"stop low", GPIO_LED_NO_BLINK_LOW, 0},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		bank0_regs[BLINK] = 1u << 9 | 1u << 3;
		EXPECT_EQ(orion_gpio_led_blink_set(d, r.state, nullptr, nullptr), 0);
		EXPECT_EQ(bank0_regs[BLINK], 1u << 3);
		EXPECT_EQ(bank0_regs[OUT], r.out);
	}
	gpiod_free(d);
}

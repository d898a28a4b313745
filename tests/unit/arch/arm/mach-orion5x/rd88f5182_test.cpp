// The RD-88F5182 NAS board's PCI slot: the interrupt lines its preinit
// sets up (level-low inputs), the slot and pin each maps to, what a line
// that could not be set up does (its message, and no interrupt for it),
// and that only its own board brings the host up.
#include "ovtest.h"
#include "../../../kernel/irq/irq_fixture.h"
#include "../../../../../arch/arm/mach-orion5x/orion5x.h"

#include <ovrin/errno.h>
#include <ovrin/irq.h>
#include <ovrin/string.h>

#include <stubs/gpio.h>
#include <stubs/pci_host.h>

namespace {

// GPIO line n's interrupt is test interrupt base + n, on a chip that takes
// trigger types.
struct board {
	irq_test::lines irqs{STUB_GPIO_LINES};
	irq_test::fake_chip chip{"t"};
	struct stub_gpio_state saved = stub_gpio;

	board()
	{
		stub_gpio = {};
		stub_gpio.irq_base = irqs.base;
		for (unsigned int i = 0; i < STUB_GPIO_LINES; i++)
			irq_set_chip(irqs.irq(i), &chip.chip);
		irq_test::set_type_result = 0;
		irq_test::set_type_last = 0;
		irq_test::chip_ops.clear();
		stub_pci_host.orion5x_irq = -1;
	}
	~board()
	{
		stub_gpio = saved;
		stub_pci_host.orion5x_irq = -1;
	}
	int irq_of(unsigned int gpio) const { return int(irqs.irq(gpio)); }
};

} // namespace

OVTEST(rd88f5182, preinit_makes_both_lines_level_low_inputs)
{
	board b;
	rd88f5182_pci_preinit();
	EXPECT_EQ(stub_gpio.requested, (1ULL << 7) | (1ULL << 6));
	EXPECT_EQ(stub_gpio.input, (1ULL << 7) | (1ULL << 6));
	EXPECT_STREQ(stub_gpio.label[7], "PCI IntA");
	EXPECT_STREQ(stub_gpio.label[6], "PCI IntB");
	EXPECT_STREQ(irq_test::chip_ops.text, "tt");
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_LEVEL_LOW);
}

OVTEST(rd88f5182, slots_and_pins)
{
	board b;
	rd88f5182_pci_preinit();
	const struct {
		const char *row;
		int host; // what the Orion5x host answers
		u8 slot, pin;
		int gpio; // the line whose interrupt is the answer; -1: none
	} rows[] = {
		{"slot 7 pin A", -1, 7, 1, 7},
		{"slot 7 pin B", -1, 7, 2, 6},
		{"slot 7 pin C", -1, 7, 3, 6},
		{"slot 7 pin D", -1, 7, 4, 6},
		{"slot 6", -1, 6, 1, -1},
		{"slot 8", -1, 8, 2, -1},
		{"slot 0", -1, 0, 1, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		stub_pci_host.orion5x_irq = r.host;
		EXPECT_EQ(rd88f5182_pci_map_irq(nullptr, r.slot, r.pin), r.gpio < 0 ? -1 : b.irq_of(unsigned(r.gpio)));
	}
	// Behind the PCIe link the host's answer stands, whatever the slot.
	stub_pci_host.orion5x_irq = 12;
	EXPECT_EQ(rd88f5182_pci_map_irq(nullptr, 7, 1), 12);
	EXPECT_EQ(rd88f5182_pci_map_irq(nullptr, 3, 2), 12);
}

OVTEST(rd88f5182, a_line_that_cannot_be_set_up)
{
	const struct {
		const char *row;
		u64 fail_request;
		int set_type_result;
		const char *message;
		u64 requested_after;
		int pin_a_gpio, pin_b_gpio; // -1: no interrupt
	} rows[] = {
		{"IntA taken", 1ULL << 7, 0, "rd88f5182_pci_preinit failed to request gpio 7\n", 1ULL << 6, -1, 6},
		{"IntB taken", 1ULL << 6, 0, "rd88f5182_pci_preinit failed to gpio_request 6\n", 1ULL << 7, 7, -1},
		{"no trigger", 0, -EINVAL, "rd88f5182_pci_preinit failed to set_irq_type pin 7\n", 0, -1, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		board b;
		stub_gpio.fail_request = r.fail_request;
		irq_test::set_type_result = r.set_type_result;
		ovtest_capture_start();
		rd88f5182_pci_preinit();
		ovtest_capture_stop();
		EXPECT_LOGGED(r.message);
		EXPECT_EQ(stub_gpio.requested, r.requested_after);
		EXPECT_EQ(rd88f5182_pci_map_irq(nullptr, 7, 1), r.pin_a_gpio < 0 ? -1 : b.irq_of(unsigned(r.pin_a_gpio)));
		EXPECT_EQ(rd88f5182_pci_map_irq(nullptr, 7, 2), r.pin_b_gpio < 0 ? -1 : b.irq_of(unsigned(r.pin_b_gpio)));
	}
	// Both triggers refused: both lines reported and given back.
	board b;
	irq_test::set_type_result = -EINVAL;
	ovtest_capture_start();
	rd88f5182_pci_preinit();
	ovtest_capture_stop();
	EXPECT_LOGGED("rd88f5182_pci_preinit failed to set_irq_type pin 6\n");
	EXPECT_EQ(stub_gpio.requested, 0u);
}

OVTEST(rd88f5182, only_its_board_brings_the_host_up)
{
	board b;
	int before = stub_pci_host.inits;
	// The test image's device tree is not the board's.
	EXPECT_EQ(rd88f5182_pci_init(), 0);
	EXPECT_EQ(stub_pci_host.inits, before);
	EXPECT_EQ(stub_gpio.requested, 0u);
}

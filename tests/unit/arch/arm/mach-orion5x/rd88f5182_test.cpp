// The RD-88F5182 NAS board's PCI slot: the interrupt lines its preinit
// sets up (level-low inputs), the slot and pin each maps to, what a line
// that could not be set up does (its message, and no interrupt for it),
// and that only its own board brings the host up.
#include "ovtest.h"
#include "../../../kernel/irq/irq_fixture.h"
#include "../../../drivers/gpio/gpio_fixture.h"
#include "../../../../../arch/arm/mach-orion5x/orion5x.h"

#include <ovrin/errno.h>
#include <ovrin/gpio.h>
#include <ovrin/irq.h>
#include <ovrin/string.h>

#include <ovrin/pci.h>

namespace {

constexpr unsigned int LINES = 32;

// The conventional bridge's registers, its own bus number 1 (the P2P
// configuration): functions on bus 0 are behind the PCIe link.
alignas(8) u32 pci_regs[0x2000 / 4];
struct pci_bus link_bus = {.number = 0}, local_bus = {.number = 1};
struct pci_dev link_dev = {.bus = &link_bus}, slot_dev = {.bus = &local_bus};

// GPIO bank 0 of the board: line n's interrupt is test interrupt base + n,
// on a chip that takes trigger types.
struct board {
	irq_test::lines irqs{LINES};
	irq_test::fake_chip chip{"t"};
	gpio_test::fake_chip bank{"orion_gpio0", 0, LINES};
	static inline board *self;

	static int to_irq(struct gpio_chip *, unsigned int offset) { return int(self->irqs.irq(offset)); }

	board()
	{
		self = this;
		bank.gc.to_irq = to_irq;
		bank.add();
		for (unsigned int i = 0; i < LINES; i++)
			irq_set_chip(irqs.irq(i), &chip.chip);
		irq_test::set_type_result = 0;
		irq_test::set_type_last = 0;
		irq_test::chip_ops.clear();
		memset(pci_regs, 0, sizeof pci_regs);
		pci_regs[0x1d14 / 4] = 1u << 16;
		saved_pci_base = orion5x_pci_base;
		orion5x_pci_base = pci_regs;
	}
	~board()
	{
		for (unsigned int i = 0; i < LINES; i++)
			gpio_free(i);
		orion5x_pci_base = saved_pci_base;
	}
	void __iomem *saved_pci_base;
	int irq_of(unsigned int gpio) const { return int(irqs.irq(gpio)); }
	// Bit n: line n is requested.
	u32 requested()
	{
		u32 r = 0;
		for (unsigned int i = 0; i < LINES; i++)
			if (gpiochip_is_requested(&bank.gc, i))
				r |= 1u << i;
		return r;
	}
	const char *label(unsigned int line) { return gpiochip_is_requested(&bank.gc, line); }
};

} // namespace

OVTEST(rd88f5182, preinit_makes_both_lines_level_low_inputs)
{
	board b;
	rd88f5182_pci_preinit();
	EXPECT_EQ(b.requested(), (1u << 7) | (1u << 6));
	EXPECT_EQ(b.bank.input & ((1u << 7) | (1u << 6)), (1u << 7) | (1u << 6));
	EXPECT_STREQ(b.label(7), "PCI IntA");
	EXPECT_STREQ(b.label(6), "PCI IntB");
	EXPECT_STREQ(irq_test::chip_ops.text, "tt");
	EXPECT_EQ(irq_test::set_type_last, IRQ_TYPE_LEVEL_LOW);
}

OVTEST(rd88f5182, slots_and_pins)
{
	board b;
	rd88f5182_pci_preinit();
	const struct {
		const char *row;
		u8 slot, pin;
		int gpio; // the line whose interrupt is the answer; -1: none
	} rows[] = {
		{"slot 7 pin A", 7, 1, 7}, {"slot 7 pin B", 7, 2, 6}, {"slot 7 pin C", 7, 3, 6},
		{"slot 7 pin D", 7, 4, 6}, {"slot 6", 6, 1, -1},      {"slot 8", 8, 2, -1},
		{"slot 0", 0, 1, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		EXPECT_EQ(rd88f5182_pci_map_irq(&slot_dev, r.slot, r.pin),
			  r.gpio < 0 ? -1 : b.irq_of(unsigned(r.gpio)));
	}
	// Behind the PCIe link (a bus below the bridge's own) the host's
	// PCIe interrupt stands, whatever the slot.
	EXPECT_EQ(rd88f5182_pci_map_irq(&link_dev, 7, 1), 12);
	EXPECT_EQ(rd88f5182_pci_map_irq(&link_dev, 3, 2), 12);
}

OVTEST(rd88f5182, a_line_that_cannot_be_set_up)
{
	const struct {
		const char *row;
		u32 taken; // lines another user holds
		int set_type_result;
		const char *message;
		u32 requested_after;
		int pin_a_gpio, pin_b_gpio; // -1: no interrupt
	} rows[] = {
		{"IntA taken", 1u << 7, 0, "rd88f5182_pci_preinit failed to request gpio 7\n", 1u << 6, -1, 6},
		{"IntB taken", 1u << 6, 0, "rd88f5182_pci_preinit failed to gpio_request 6\n", 1u << 7, 7, -1},
		{"no trigger", 0, -EINVAL, "rd88f5182_pci_preinit failed to set_irq_type pin 7\n", 0, -1, -1},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		board b;
		for (unsigned int i = 0; i < LINES; i++)
			if (r.taken & (1u << i))
				ASSERT_EQ(gpio_request(i, "other"), 0);
		irq_test::set_type_result = r.set_type_result;
		ovtest_capture_start();
		rd88f5182_pci_preinit();
		ovtest_capture_stop();
		EXPECT_LOGGED(r.message);
		EXPECT_EQ(b.requested(), r.requested_after | r.taken);
		EXPECT_EQ(rd88f5182_pci_map_irq(&slot_dev, 7, 1),
			  r.pin_a_gpio < 0 ? -1 : b.irq_of(unsigned(r.pin_a_gpio)));
		EXPECT_EQ(rd88f5182_pci_map_irq(&slot_dev, 7, 2),
			  r.pin_b_gpio < 0 ? -1 : b.irq_of(unsigned(r.pin_b_gpio)));
	}
	// Both triggers refused: both lines reported and given back.
	board b;
	irq_test::set_type_result = -EINVAL;
	ovtest_capture_start();
	rd88f5182_pci_preinit();
	ovtest_capture_stop();
	EXPECT_LOGGED("rd88f5182_pci_preinit failed to set_irq_type pin 6\n");
	EXPECT_EQ(b.requested(), 0u);
}

OVTEST(rd88f5182, only_its_board_brings_the_host_up)
{
	board b;
	// The test image's device tree and machine number are not the
	// board's: no preinit ran.
	EXPECT_EQ(rd88f5182_pci_init(), 0);
	EXPECT_EQ(b.requested(), 0u);
}

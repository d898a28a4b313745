// The two Orion GPIO banks the image makes once for its tests (the
// platform layer keeps at most two): bank 0 holds GPIO 0-31 over memory
// standing in for its registers, bank 1 GPIO 64-95 over the simulated
// board's real bank at 0xf1010100 (over memory as well under QEMU, whose
// board has none).  Each bank's pins have interrupts of their own; bank
// 1 also has a summary interrupt that runs the bank's handler.  Once
// made, the banks leave the GPIO number space to the other tests' chips
// (the device-tree banks take 0-63 too); a test that goes through the
// GPIO core puts them back for its length (in_gpio_core).
#pragma once

#include "ovtest.h"

#include "../../../../../arch/arm/plat-orion/orion_gpio.h"

#include <asm/plat-orion.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/radix-tree.h>

namespace orion_gpio_test {

constexpr int REGS_WORDS = 8;
inline constinit u32 bank0_regs[REGS_WORDS];
inline constinit u32 bank1_mem[REGS_WORDS];
constexpr unsigned long SIM_BANK = 0xf1010100;

struct banks {
	struct orion_gpio_chip *b[2];
	int pin_irq[2]; // first pin interrupt of each bank
	int summary;	// bank 1's summary interrupt
};

inline constinit banks made = {};

inline int alloc_irqs(unsigned int n)
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
	return __irq_alloc_descs(-1, 1, n, -1, nullptr, nullptr);
}

inline volatile u32 *bank1_regs()
{
	return ovtest_platform_on_qemu() ? bank1_mem : reinterpret_cast<volatile u32 *>(SIM_BANK);
}

inline const banks &get()
{
	if (made.b[0])
		return made;
	made.pin_irq[0] = alloc_irqs(32);
	made.pin_irq[1] = alloc_irqs(32);
	made.summary = alloc_irqs(1);
	// The main controller's input the summary line stands for.
	irq_set_chip(unsigned(made.summary), &dummy_irq_chip);
	const int none[4] = {0, 0, 0, 0};
	const int summary[4] = {made.summary, 0, 0, 0};
	plat_orion::orion_gpio_init(nullptr, 0, 32, bank0_regs, 0, made.pin_irq[0], none);
	plat_orion::orion_gpio_init(nullptr, 64, 32, const_cast<u32 *>(bank1_regs()), 0, made.pin_irq[1], summary);
	made.b[0] = orion_gpio_chip_find(0);
	made.b[1] = orion_gpio_chip_find(64);
	for (struct orion_gpio_chip *b : made.b)
		gpiochip_remove(&b->chip);
	return made;
}

// The banks' numbers held by the GPIO core while it lives.
struct in_gpio_core {
	bool ok = true;
	in_gpio_core()
	{
		for (struct orion_gpio_chip *b : get().b)
			ok = gpiochip_add_data(&b->chip, b) == 0 && ok;
	}
	~in_gpio_core()
	{
		for (struct orion_gpio_chip *b : made.b)
			if (b->chip.gpiodev)
				gpiochip_remove(&b->chip);
	}
	in_gpio_core(const in_gpio_core &) = delete;
	in_gpio_core &operator=(const in_gpio_core &) = delete;
};

} // namespace orion_gpio_test

// The Marvell MPP controller and GPIO banks as their drivers probe them
// from tests/unit/drivers/of/of-gpio.dts: the nodes at the simulated
// Kirkwood board's addresses reach its real registers (the image runs with
// the MMU off, so they are mapped one to one), those at 0xe0000000 reach
// memory words of the test's own; the banks' summary interrupts go to a
// controller of the test.  Everything is torn down after the test,
// interrupt domains included.
#pragma once

#include "gpio_fixture.h"
#include "../of/of_test.h"
#include "../../../../drivers/gpio/gpio-mvebu.h"
#include "../../../../drivers/pinctrl/mvebu/pinctrl-mvebu.h"
#include "../../image/image.h"

#include <asm/io.h>
#include <ovrin/interrupt.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/irqflags.h>
#include <ovrin/of.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>

namespace mvebu_test {

// The simulated Kirkwood board, whose registers these nodes describe.
inline bool on_kirkwood_sim()
{
	if (ovtest_platform_on_qemu())
		return false;
	u32 midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return (midr >> 24) == 0x56; // Marvell
}

template <class T>
volatile T &reg(unsigned long addr)
{
	return *reinterpret_cast<volatile T *>(addr);
}

// Memory words standing in for the banks outside the board's window:
// 0xe0000000 and 0xe0000100.
alignas(16) inline u32 fake_banks[2][16];

inline void __iomem *map_one_to_one(phys_addr_t phys, size_t size, unsigned int, void *)
{
	unsigned long bank = (phys - 0xe0000000) >> 8, off = phys & 0xff;
	if (phys >= 0xe0000000 && bank < 2 && off + size <= sizeof fake_banks[0])
		return reinterpret_cast<u8 *>(fake_banks[bank]) + off;
	if (phys >= 0xf1000000 && phys + size <= 0xf1100000)
		return reinterpret_cast<void __iomem *>(phys);
	return nullptr;
}

inline bool unmap_one_to_one(volatile void __iomem *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	unsigned long f = reinterpret_cast<unsigned long>(fake_banks);
	return (a >= 0xf1000000 && a < 0xf1100000) || (a >= f && a < f + sizeof fake_banks);
}

// The test's interrupt controller: eight inputs with no operations.
inline int map_dummy(struct irq_domain *, unsigned int virq, unsigned long)
{
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return 0;
}

inline const struct irq_domain_ops intc_ops = {.map = map_dummy, .xlate = irq_domain_xlate_onecell};

class board {
public:
	board()
	{
		gpio_test::ready();
		oftest::live_tree(oftest::gpio_dtb().begin);
		saved_ioremap_ = arch_ioremap_caller;
		arch_ioremap_caller = map_one_to_one;
		unit_iounmap_hook = unmap_one_to_one;
		memset(fake_banks, 0, sizeof fake_banks);
		intc_ = irq_domain_add_linear(node("/intc@1000"), 8, &intc_ops, nullptr);
		platform_driver_register(&mvebu_gpio_driver);
		platform_driver_register(&kirkwood_pinctrl_driver);
		platform_driver_register(&orion_pinctrl_driver);
	}
	~board()
	{
		for (unsigned int i = 0; i < ndevs_; i++)
			destroy(devs_[i]);
		platform_driver_unregister(&orion_pinctrl_driver);
		platform_driver_unregister(&kirkwood_pinctrl_driver);
		platform_driver_unregister(&mvebu_gpio_driver);
		for (unsigned int hw = 0; hw < 8; hw++) {
			unsigned int virq = irq_find_mapping(intc_, hw);
			if (virq) {
				irq_set_chained_handler_and_data(virq, nullptr, nullptr);
				irq_dispose_mapping(virq);
			}
		}
		irq_domain_remove(intc_);
		unit_iounmap_hook = nullptr;
		arch_ioremap_caller = saved_ioremap_;
	}
	board(const board &) = delete;
	board &operator=(const board &) = delete;

	static struct device_node *node(const char *path) { return of_find_node_by_path(path); }

	// Creates the node's device, which its driver probes: true when the
	// probe took it (a failure is logged by the driver core).
	bool create(const char *path)
	{
		struct platform_device *pdev = of_platform_device_create(node(path), nullptr, nullptr);
		if (!pdev)
			return false;
		devs_[ndevs_++] = pdev;
		return pdev->dev.driver != nullptr;
	}
	struct platform_device *dev(unsigned int i) { return devs_[i]; }
	// The virq of the test controller's input.
	unsigned int parent(unsigned int hw) { return irq_find_mapping(intc_, hw); }
	// Runs a bank summary interrupt as the main controller would.
	void summary(unsigned int hw)
	{
		ovrin::irq_save_guard irqs;
		generic_handle_irq(parent(hw));
	}

private:
	static void destroy(struct platform_device *pdev)
	{
		auto *mvchip = static_cast<struct mvebu_gpio_chip *>(platform_get_drvdata(pdev));
		if (pdev->dev.driver == &mvebu_gpio_driver.driver && mvchip && mvchip->domain) {
			for (unsigned int hw = 0; hw < mvchip->chip.ngpio; hw++)
				irq_dispose_mapping(irq_find_mapping(mvchip->domain, hw));
			irq_domain_remove(mvchip->domain);
		}
		of_platform_device_destroy(&pdev->dev, nullptr);
	}

	void __iomem *(*saved_ioremap_)(phys_addr_t, size_t, unsigned int, void *);
	struct irq_domain *intc_;
	struct platform_device *devs_[4];
	unsigned int ndevs_ = 0;
};

} // namespace mvebu_test

// The Marvell PCIe controller of the Orion test tree
// (tests/unit/drivers/of/of-orion.dts) probed by its driver on the
// simulated Kirkwood board: the port's registers are the board's own (the
// images run with the MMU off, so they are mapped one to one), the MBus
// windows and DRAM description memory of the tree's fixture (256 MiB at
// 0).  With the simulator's link up, its test endpoint is found behind the
// port.  The hierarchy and the controller's device go at the end.
#pragma once

#include "../irqchip/orion_fixture.h"
#include "../../../../drivers/pci/controller/pci-mvebu.h"

#include <asm/io.h>
#include <ovrin/mbus.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>

namespace pcitest {

// The simulated Kirkwood board with its PCIe link up.
inline bool kirkwood_link_up()
{
	if (ovtest_platform_on_qemu())
		return false;
	u32 midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	if ((midr >> 24) != 0x56)
		return false;
	return !(*reinterpret_cast<volatile u32 *>(0xf1041a04) & 1);
}

inline void __iomem *map_board(phys_addr_t phys, size_t size, unsigned int, void *)
{
	if (phys >= 0xf1000000 && phys + size <= 0xf1100000)
		return reinterpret_cast<void __iomem *>(phys);
	return nullptr;
}

inline bool unmap_board(volatile void __iomem *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	return (a >= 0xf1000000 && a < 0xf1100000) || orion_test::fake_iounmap(addr);
}

class mvebu_probe {
public:
	// ready brings the driver model and the PCI bus types up.
	explicit mvebu_probe(void (*ready)())
	{
		ready();
		static bool registered;
		if (!registered) {
			mvebu_pcie_driver_init();
			registered = true;
		}
		u32 *wins = orion_test::regs_at(0xe0004000), *dram = orion_test::regs_at(0xe0005000);
		for (int w = 0; w < 8; w++)
			wins[w * 4] = 0;
		memset(dram, 0, 8 * sizeof(u32));
		dram[1] = 0x0f000001;
		mvebu_mbus_dt_init(false);
		saved_ioremap_ = arch_ioremap_caller;
		arch_ioremap_caller = map_board;
		unit_iounmap_hook = unmap_board;
	}
	// The controller's device made, its driver probing it.
	void probe()
	{
		pdev = of_platform_device_create(of_find_node_by_path("/mbus/pcie@f001000000040000"), nullptr, nullptr);
	}
	~mvebu_probe()
	{
		if (struct pci_bus *root = pci_find_bus(0, 0)) {
			pci_stop_root_bus(root);
			pci_remove_root_bus(root);
		}
		if (pdev)
			of_platform_device_destroy(&pdev->dev, nullptr);
		arch_ioremap_caller = saved_ioremap_;
		unit_iounmap_hook = orion_test::fake_iounmap;
	}
	mvebu_probe(const mvebu_probe &) = delete;
	mvebu_probe &operator=(const mvebu_probe &) = delete;

	orion_test::orion_soc soc;
	struct platform_device *pdev = nullptr;

private:
	void __iomem *(*saved_ioremap_)(phys_addr_t, size_t, unsigned int, void *);
};

} // namespace pcitest

// The SoC's small register-block drivers on their test tree: memory words
// stand in for the blocks at 0xe0200000-0xe0201fff, the simulated board's
// own registers (0xf1000000-0xf10fffff) are reached one to one, and
// devices made from nodes are destroyed with the fixture.  The tree is
// unflattened once into memory that is never reused, since its fixed
// clocks stay registered as providers; it is the boot tree while a test
// holds the fixture.
#pragma once

#include "../base/dm_fixture.h"
#include "../regulator/regulator_fixture.h"
#include "../../../../drivers/of/of_private.h"
#include "of_test.h"

#include <asm/io.h>
#include <ovrin/clk-provider.h>
#include <ovrin/generic_phy.h>
#include <ovrin/of.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/string.h>

namespace socperiph {

constexpr unsigned long FAKE_BASE = 0xe0200000;
alignas(16) inline u32 fake_regs[0x2000 / 4];

// The memory word standing in for the register at phys.
inline volatile u32 &fake(unsigned long phys)
{
	return fake_regs[(phys - FAKE_BASE) / 4];
}

// The simulated board's register blocks, as the tests reach them.
inline bool on_board()
{
	return !ovtest_platform_on_qemu();
}

inline volatile u32 &board_reg(unsigned long phys)
{
	return *reinterpret_cast<volatile u32 *>(phys);
}

inline void __iomem *map(phys_addr_t phys, size_t size, unsigned int, void *)
{
	if (phys >= FAKE_BASE && phys + size <= FAKE_BASE + sizeof fake_regs)
		return reinterpret_cast<u8 *>(fake_regs) + (phys - FAKE_BASE);
	if (on_board() && phys >= 0xf1000000 && phys + size <= 0xf1100000)
		return reinterpret_cast<void __iomem *>(phys);
	return nullptr;
}

inline bool unmap(volatile void __iomem *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	unsigned long f = reinterpret_cast<unsigned long>(fake_regs);
	return (a >= 0xf1000000 && a < 0xf1100000) || (a >= f && a < f + sizeof fake_regs);
}

class board {
public:
	board()
	{
		static struct device_node *root;
		ready();
		saved_root_ = of_root;
		if (!root) {
			__unflatten_device_tree(oftest::socperiph_dtb().begin, nullptr, &root, oftest::lasting_alloc,
						false);
			set_root(root);
			of_fixed_clk_setup(node("/clk200"));
			of_fixed_clk_setup(node("/clk500hz"));
		}
		set_root(root);
		saved_ioremap_ = arch_ioremap_caller;
		arch_ioremap_caller = map;
		unit_iounmap_hook = unmap;
		memset(fake_regs, 0, sizeof fake_regs);
	}
	~board()
	{
		for (unsigned int i = ndevs_; i-- > 0;)
			of_platform_device_destroy(&devs_[i]->dev, nullptr);
		for (unsigned int i = ndrivers_; i-- > 0;)
			platform_driver_unregister(drivers_[i]);
		unit_iounmap_hook = nullptr;
		arch_ioremap_caller = saved_ioremap_;
		set_root(saved_root_);
	}
	board(const board &) = delete;
	board &operator=(const board &) = delete;

	static struct device_node *node(const char *path) { return of_find_node_by_path(path); }

	void driver(struct platform_driver *drv)
	{
		platform_driver_register(drv);
		drivers_[ndrivers_++] = drv;
	}

	// Creates the node's device, which its driver probes: true when the
	// probe took it (the driver core logs a failure's code).
	bool create(const char *path)
	{
		struct platform_device *pdev = of_platform_device_create(node(path), nullptr, nullptr);
		if (!pdev)
			return false;
		devs_[ndevs_++] = pdev;
		return pdev->dev.driver != nullptr;
	}

	// The driver core and the frameworks the drivers use, started once.
	static void ready()
	{
		regtest::ready();
		if (!phy_class)
			phy_core_init();
	}

private:
	static void set_root(struct device_node *root)
	{
		of_root = root;
		memset(phandle_cache, 0, sizeof(phandle_cache));
	}

	struct device_node *saved_root_;
	void __iomem *(*saved_ioremap_)(phys_addr_t, size_t, unsigned int, void *);
	struct platform_device *devs_[8];
	unsigned int ndevs_ = 0;
	struct platform_driver *drivers_[4];
	unsigned int ndrivers_ = 0;
};

} // namespace socperiph

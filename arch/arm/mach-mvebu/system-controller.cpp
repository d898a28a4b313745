// The Marvell system controller: the registers that reset the SoC, found
// through the device tree, and the SoC's identity on the families that
// keep it there.
#include <asm/io.h>
#include <asm/mach-hooks.h>
#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>

namespace {

struct mvebu_system_controller {
	u32 rstoutn_mask_offset;
	u32 system_soft_reset_offset;
	u32 rstoutn_mask_reset_out_en;
	u32 system_soft_reset;
	u32 resume_boot_addr;
	u32 dev_id;
	u32 rev_id;
};

constexpr struct mvebu_system_controller orion_system_controller = {0x108, 0x10c, 0x4, 0x1, 0, 0, 0};
constexpr struct mvebu_system_controller armada_370_xp_system_controller = {0x60, 0x64, 0x1, 0x1, 0, 0x38, 0x3c};
constexpr struct mvebu_system_controller armada_375_system_controller = {0x54, 0x58, 0x1, 0x1, 0xd4, 0x38, 0x3c};

const struct of_device_id of_system_controller_table[] = {
	{.compatible = "marvell,orion-system-controller", .data = &orion_system_controller},
	{.compatible = "marvell,armada-370-xp-system-controller", .data = &armada_370_xp_system_controller},
	{.compatible = "marvell,armada-375-system-controller", .data = &armada_375_system_controller},
	{},
};

void __iomem *system_controller_base;
phys_addr_t system_controller_phys_base;
const struct mvebu_system_controller *mvebu_sc;

} // namespace

extern "C" {

int __init mvebu_system_controller_init(void)
{
	const struct of_device_id *match;
	struct device_node *np = of_find_matching_node_and_match(nullptr, of_system_controller_table, &match);
	if (np) {
		struct resource res;
		system_controller_base = of_iomap(np, 0);
		if (!of_address_to_resource(np, 0, &res))
			system_controller_phys_base = res.start;
		mvebu_sc = static_cast<const struct mvebu_system_controller *>(match->data);
		of_node_put(np);
	}
	return 0;
}
early_initcall(mvebu_system_controller_init);

void mvebu_restart(enum reboot_mode, const char *)
{
	if (!system_controller_base) {
		pr_err("Cannot restart, system-controller not available: check the device tree\n");
	} else {
		writel_relaxed(mvebu_sc->rstoutn_mask_reset_out_en,
			       static_cast<u8 __iomem *>(system_controller_base) + mvebu_sc->rstoutn_mask_offset);
		writel_relaxed(mvebu_sc->system_soft_reset,
			       static_cast<u8 __iomem *>(system_controller_base) + mvebu_sc->system_soft_reset_offset);
	}
	for (;;)
		barrier();
}

int mvebu_system_controller_get_soc_id(u32 *dev, u32 *rev)
{
	if (!of_machine_is_compatible("marvell,armada380") || !system_controller_base)
		return -ENODEV;
	auto *base = static_cast<u8 __iomem *>(system_controller_base);
	*dev = readl_relaxed(base + mvebu_sc->dev_id) >> 16;
	*rev = (readl_relaxed(base + mvebu_sc->rev_id) >> 8) & 0xf;
	return 0;
}

} // extern "C"

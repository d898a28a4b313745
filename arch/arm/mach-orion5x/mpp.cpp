// The Orion5x boards' multi-purpose pins: the entries valid for the SoC
// variant, in the MPP control registers of the device-bus block.
#include "orion5x.h"

#include <asm/plat-orion.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>

extern "C" void __init orion5x_mpp_conf(const unsigned int *mpp_list)
{
	u32 dev, rev;
	orion5x_pcie_id(&dev, &rev);
	unsigned int variant_mask;
	switch (dev) {
	case MV88F5181_DEV_ID:
		variant_mask = 1u << 14;
		break;
	case MV88F5182_DEV_ID:
		variant_mask = 1u << 15;
		break;
	case MV88F5281_DEV_ID:
		variant_mask = 1u << 16;
		break;
	default:
		pr_err("MPP setup: unknown orion5x variant (dev %#x rev %#x)\n", dev, rev);
		variant_mask = 0;
		break;
	}
	orion_mpp_conf(mpp_list, variant_mask, 19, reinterpret_cast<void __iomem *>(ORION5X_REGS_VIRT_BASE + 0x10000));
}

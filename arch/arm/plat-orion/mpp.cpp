// Multi-purpose pin configuration: each pin's function nibble in the MPP
// control registers, and the GPIO directions it may then take.
#include <asm/io.h>
#include <asm/plat-orion.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>

extern "C" void __init orion_mpp_conf(const unsigned int *mpp_list, unsigned int variant_mask, unsigned int mpp_max,
				      void __iomem *mpp_base)
{
	constexpr unsigned int MAX_REGS = 8;
	unsigned int nregs = mpp_max / 8 + 1;
	u32 mpp_ctrl[MAX_REGS];
	auto *regs = static_cast<u32 __iomem *>(mpp_base);

	printk(KERN_DEBUG "initial MPP regs:");
	if (nregs > MAX_REGS) {
		pr_err("orion_mpp_conf: invalid mpp_max\n");
		return;
	}
	for (unsigned int i = 0; i < nregs; i++) {
		mpp_ctrl[i] = readl_relaxed(regs + i);
		printk(KERN_CONT " %08x", mpp_ctrl[i]);
	}
	printk(KERN_CONT "\n");

	for (; *mpp_list; mpp_list++) {
		unsigned int num = MPP_NUM(*mpp_list);
		if (num > mpp_max) {
			pr_err("orion_mpp_conf: invalid MPP number (%u)\n", num);
			continue;
		}
		if (variant_mask && !(*mpp_list & variant_mask)) {
			pr_warn("orion_mpp_conf: requested MPP%u config unavailable on this hardware\n", num);
			continue;
		}
		unsigned int shift = (num & 7) << 2;
		mpp_ctrl[num / 8] &= ~(0xfu << shift);
		mpp_ctrl[num / 8] |= MPP_SEL(*mpp_list) << shift;
		orion_gpio_set_valid(num,
				     ((*mpp_list & MPP_INPUT_MASK) ? 1 : 0) | ((*mpp_list & MPP_OUTPUT_MASK) ? 2 : 0));
	}

	printk(KERN_DEBUG "  final MPP regs:");
	for (unsigned int i = 0; i < nregs; i++) {
		writel_relaxed(mpp_ctrl[i], regs + i);
		printk(KERN_CONT " %08x", mpp_ctrl[i]);
	}
	printk(KERN_CONT "\n");
}

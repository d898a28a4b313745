// The A3700 family's USB 2 UTMI PHYs (one on the OTG port, one on the host
// port).  Powering one up programs its PLL, lifts it out of suspend
// through the USB miscellaneous system controller and waits for the
// calibrations and the PLL lock.  This system has no driver for that
// system controller, so probing always stops before a PHY is created; the
// power calls serve a node that has it.
#include <ovrin/phy_mvebu.h>

#include <asm/io.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/regmap.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>

namespace {

// A register at off bytes into a block.
void __iomem *at(void __iomem *base, unsigned int off)
{
	return static_cast<char __iomem *>(base) + off;
}

constexpr u64 CALIBRATION_LIMIT_NS = 1000000000ull;

void modify(void __iomem *reg, u32 clear, u32 set)
{
	writel_relaxed((readl_relaxed(reg) & ~clear) | set, reg);
}

// Waits for bit to be set in reg, sleeping between reads, for at most a
// second; the last read is made after the limit has passed.
int wait_for(struct phy *phy, void __iomem *reg, u32 bit, const char *failure)
{
	u64 deadline = ktime_get_ns() + CALIBRATION_LIMIT_NS;
	for (;;) {
		bool late = ktime_get_ns() > deadline;
		if (readl_relaxed(reg) & bit)
			return 0;
		if (late) {
			dev_err(&phy->dev, "%s", failure);
			return -ETIMEDOUT;
		}
		usleep_range(2501, 10000);
	}
}

constexpr struct of_device_id mvebu_a3700_utmi_of_match[] = {
	{.compatible = "marvell,a3700-utmi-otg-phy", .data = &mvebu_a3700_utmi_otg_phy_caps},
	{.compatible = "marvell,a3700-utmi-host-phy", .data = &mvebu_a3700_utmi_host_phy_caps},
	{},
};

int __init mvebu_a3700_utmi_init(void)
{
	return platform_driver_register(&mvebu_a3700_utmi_driver);
}

} // namespace

extern "C" {

int mvebu_a3700_utmi_phy_power_on(struct phy *phy)
{
	auto *utmi = static_cast<struct mvebu_a3700_utmi *>(phy_get_drvdata(phy));
	int usb32 = utmi->caps->usb32;
	modify(at(utmi->regs, USB2_PHY_PLL_CTRL_REG0), PLL_REF_DIV_MASK | PLL_FB_DIV_MASK | PLL_SEL_LPFR_MASK,
	       PLL_REF_DIV_5 | PLL_FB_DIV_96);
	u32 up = RB_USB2PHY_PU | RB_USB2PHY_SUSPM(usb32);
	regmap_update_bits(utmi->usb_misc, USB2_PHY_CTRL(usb32), up, up);
	if (usb32) {
		modify(at(utmi->regs, USB2_PHY_OTG_CTRL), 0, PHY_PU_OTG);
		modify(at(utmi->regs, USB2_PHY_CHRGR_DETECT), PHY_CHRGR_DETECT_BITS, 0);
		regmap_update_bits(utmi->usb_misc, USB2_PHY_CTRL(usb32),
				   USB2_DP_PULLDN_DEV_MODE | USB2_DM_PULLDN_DEV_MODE, 0);
	}
	int ret = wait_for(phy, at(utmi->regs, USB2_PHY_CAL_CTRL), PHY_PLLCAL_DONE,
			   "Failed to end USB2 PLL calibration\n");
	if (!ret)
		ret = wait_for(phy, at(utmi->regs, USB2_PHY_CAL_CTRL), PHY_IMPCAL_DONE,
			       "Failed to end USB2 impedance calibration\n");
	if (!ret)
		ret = wait_for(phy, at(utmi->regs, USB2_RX_CHAN_CTRL1), USB2PHY_SQCAL_DONE,
			       "Failed to end USB2 unknown calibration\n");
	if (!ret)
		ret = wait_for(phy, at(utmi->regs, USB2_PHY_PLL_CTRL_REG0), PLL_READY, "Failed to lock USB2 PLL\n");
	return ret;
}

int mvebu_a3700_utmi_phy_power_off(struct phy *phy)
{
	auto *utmi = static_cast<struct mvebu_a3700_utmi *>(phy_get_drvdata(phy));
	int usb32 = utmi->caps->usb32;
	regmap_update_bits(utmi->usb_misc, USB2_PHY_CTRL(usb32), RB_USB2PHY_PU | RB_USB2PHY_SUSPM(usb32), 0);
	if (usb32)
		modify(at(utmi->regs, USB2_PHY_OTG_CTRL), PHY_PU_OTG, 0);
	return 0;
}

const struct phy_ops mvebu_a3700_utmi_phy_ops = {
	.power_on = mvebu_a3700_utmi_phy_power_on,
	.power_off = mvebu_a3700_utmi_phy_power_off,
};

const struct mvebu_a3700_utmi_caps mvebu_a3700_utmi_otg_phy_caps = {
	.usb32 = 1,
	.ops = &mvebu_a3700_utmi_phy_ops,
};

const struct mvebu_a3700_utmi_caps mvebu_a3700_utmi_host_phy_caps = {
	.usb32 = 0,
	.ops = &mvebu_a3700_utmi_phy_ops,
};

int mvebu_a3700_utmi_phy_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	auto *utmi =
		static_cast<struct mvebu_a3700_utmi *>(devm_kzalloc(dev, sizeof(struct mvebu_a3700_utmi), GFP_KERNEL));
	if (!utmi)
		return -ENOMEM;
	utmi->regs = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(utmi->regs))
		return static_cast<int>(PTR_ERR(utmi->regs));
	// The PHY cannot be powered without the system controller's register
	// map, and no driver here provides it.
	dev_err(dev, "Missing USB misc purpose system controller\n");
	return -ENOTSUPP;
}

constinit struct platform_driver mvebu_a3700_utmi_driver = {
	.probe = mvebu_a3700_utmi_phy_probe,
	.driver = {.name = "mvebu-a3700-utmi-phy", .of_match_table = mvebu_a3700_utmi_of_match},
};

} // extern "C"

device_initcall(mvebu_a3700_utmi_init);

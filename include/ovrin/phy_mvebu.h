// The SoC's own PHY drivers on the generic PHY framework: the SATA PHY the
// Kirkwood and Orion SATA controllers power through it, and the USB 2 UTMI
// PHYs of the A3700 family, which cannot bind here (this system has no
// driver for the USB miscellaneous system controller they need).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/generic_phy.h>
#include <ovrin/types.h>

struct platform_device;
struct platform_driver;
struct regmap;
struct clk;

// The SATA PHY's registers, from its block's base.
#define SATA_PHY_MODE_2 0x0330
#define SATA_MODE_2_FORCE_PU_ALL 0xf // transmitter, receiver, PLL, voltage reference
#define SATA_IF_CTRL 0x0050
#define SATA_IF_CTRL_PHY_SHUTDOWN (1u << 9)

struct priv {
	struct clk *clk;
	void __iomem *base;
};

// A3700 UTMI registers (from the PHY's base).
#define USB2_PHY_PLL_CTRL_REG0 0x0
#define PLL_REF_DIV_MASK 0x7fu
#define PLL_REF_DIV_5 5u
#define PLL_FB_DIV_MASK (0x1ffu << 16)
#define PLL_FB_DIV_96 (96u << 16)
#define PLL_SEL_LPFR_MASK (0x3u << 28)
#define PLL_READY (1u << 31)
#define USB2_PHY_CAL_CTRL 0x8
#define PHY_PLLCAL_DONE (1u << 31)
#define PHY_IMPCAL_DONE (1u << 23)
#define USB2_RX_CHAN_CTRL1 0x18
#define USB2PHY_SQCAL_DONE (1u << 31)
#define USB2_PHY_OTG_CTRL 0x34
#define PHY_PU_OTG (1u << 4)
#define USB2_PHY_CHRGR_DETECT 0x38
#define PHY_CDP_EN (1u << 2)
#define PHY_DCP_EN (1u << 3)
#define PHY_PD_EN (1u << 4)
#define PHY_PU_CHRG_DTC (1u << 5)
#define PHY_CDP_DM_AUTO (1u << 7)
#define PHY_ENSWITCH_DP (1u << 12)
#define PHY_ENSWITCH_DM (1u << 13)
#define PHY_CHRGR_DETECT_BITS 0x30bcu

// The USB 2 PHY control register of the miscellaneous system controller.
#define USB2_PHY_CTRL(usb32) ((usb32) ? 0x20 : 0x4)
#define RB_USB2PHY_PU (1u << 0)
#define USB2_DP_PULLDN_DEV_MODE (1u << 5)
#define USB2_DM_PULLDN_DEV_MODE (1u << 6)
#define RB_USB2PHY_SUSPM(usb32) ((usb32) ? (1u << 14) : (1u << 7))

struct mvebu_a3700_utmi_caps {
	int usb32;
	const struct phy_ops *ops;
};

struct mvebu_a3700_utmi {
	void __iomem *regs;
	struct regmap *usb_misc;
	const struct mvebu_a3700_utmi_caps *caps;
	struct phy *phy;
};

// USB PHY interface types, as a controller's node names them in "phy_type".
enum usb_phy_interface {
	USBPHY_INTERFACE_MODE_UNKNOWN,
	USBPHY_INTERFACE_MODE_UTMI,
	USBPHY_INTERFACE_MODE_UTMIW,
	USBPHY_INTERFACE_MODE_ULPI,
	USBPHY_INTERFACE_MODE_SERIAL,
	USBPHY_INTERFACE_MODE_HSIC,
};

__BEGIN_DECLS

extern const struct phy_ops phy_mvebu_sata_ops;
extern struct platform_driver phy_mvebu_sata_driver;
int phy_mvebu_sata_probe(struct platform_device *pdev);
int phy_mvebu_sata_power_on(struct phy *phy);
int phy_mvebu_sata_power_off(struct phy *phy);

extern const struct phy_ops mvebu_a3700_utmi_phy_ops;
extern const struct mvebu_a3700_utmi_caps mvebu_a3700_utmi_otg_phy_caps;
extern const struct mvebu_a3700_utmi_caps mvebu_a3700_utmi_host_phy_caps;
extern struct platform_driver mvebu_a3700_utmi_driver;
int mvebu_a3700_utmi_phy_probe(struct platform_device *pdev);
int mvebu_a3700_utmi_phy_power_on(struct phy *phy);
int mvebu_a3700_utmi_phy_power_off(struct phy *phy);

extern const char *const usbphy_modes[6];
enum usb_phy_interface of_usb_get_phy_mode(struct device_node *np);

__END_DECLS

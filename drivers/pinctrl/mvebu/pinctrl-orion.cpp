// The Orion MPP controller ("orion-pinctrl") of the 88F5181, 88F5181L,
// 88F5182 and 88F5281: pins 0 to 15 in two registers of the first block,
// pins 16 to 19 in the single register of the second.
#include "pinctrl-mvebu.h"

#include <asm/io.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_device.h>

namespace {

enum : u8 {
	V_5181 = 1 << 0,
	V_5182 = 1 << 1,
	V_5281 = 1 << 2,
	V_ALL = V_5181 | V_5182 | V_5281,
};

constinit void __iomem *mpp_base;
constinit void __iomem *high_mpp_base;

constinit struct mvebu_mpp_ctrl_setting orion_mpp0[] = {
	{0x0, "pcie", "rstout", V_ALL},
	{0x2, "pci", "req2", V_ALL},
	{0x3, "gpio", nullptr, V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp1[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "pci", "gnt2", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp2[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "pci", "req3", V_ALL},
	{0x3, "pci-1", "pme", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp3[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "pci", "gnt3", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp4[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "pci", "req4", V_ALL},
	{0x4, "bootnand", "re", V_5182 | V_5281},
	{0x5, "sata0", "prsnt", V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp5[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x2, "pci", "gnt4", V_ALL},
	{0x4, "bootnand", "we", V_5182 | V_5281},
	{0x5, "sata1", "prsnt", V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp6[] = {
	{0x0, "gpio", nullptr, V_ALL}, {0x2, "pci", "req5", V_ALL},   {0x4, "nand", "re0", V_5182 | V_5281},
	{0x5, "pci-1", "clk", V_5181}, {0x5, "sata0", "act", V_5182}, {},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp7[] = {
	{0x0, "gpio", nullptr, V_ALL}, {0x2, "pci", "gnt5", V_ALL},   {0x4, "nand", "we0", V_5182 | V_5281},
	{0x5, "pci-1", "clk", V_5181}, {0x5, "sata1", "act", V_5182}, {},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp8[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "col", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp9[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "rxerr", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp10[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "crs", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp11[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "txerr", V_ALL},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp12[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "txd4", V_ALL},
	{0x4, "nand", "re1", V_5182 | V_5281},
	{0x5, "sata0", "ledprsnt", V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp13[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "txd5", V_ALL},
	{0x4, "nand", "we1", V_5182 | V_5281},
	{0x5, "sata1", "ledprsnt", V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp14[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "txd6", V_ALL},
	{0x4, "nand", "re2", V_5182 | V_5281},
	{0x5, "sata0", "ledact", V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp15[] = {
	{0x0, "gpio", nullptr, V_ALL},
	{0x1, "ge", "txd7", V_ALL},
	{0x4, "nand", "we2", V_5182 | V_5281},
	{0x5, "sata1", "ledact", V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp16[] = {
	{0x0, "uart1", "rxd", V_5182 | V_5281},
	{0x1, "ge", "rxd4", V_ALL},
	{0x5, "gpio", nullptr, V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp17[] = {
	{0x0, "uart1", "txd", V_5182 | V_5281},
	{0x1, "ge", "rxd5", V_ALL},
	{0x5, "gpio", nullptr, V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp18[] = {
	{0x0, "uart1", "cts", V_5182 | V_5281},
	{0x1, "ge", "rxd6", V_ALL},
	{0x5, "gpio", nullptr, V_5182},
	{},
};
constinit struct mvebu_mpp_ctrl_setting orion_mpp19[] = {
	{0x0, "uart1", "rts", V_5182 | V_5281},
	{0x1, "ge", "rxd7", V_ALL},
	{0x5, "gpio", nullptr, V_5182},
	{},
};

constinit struct mvebu_mpp_mode orion_mpp_modes[] = {
	{0, orion_mpp0},   {1, orion_mpp1},   {2, orion_mpp2},	 {3, orion_mpp3},   {4, orion_mpp4},
	{5, orion_mpp5},   {6, orion_mpp6},   {7, orion_mpp7},	 {8, orion_mpp8},   {9, orion_mpp9},
	{10, orion_mpp10}, {11, orion_mpp11}, {12, orion_mpp12}, {13, orion_mpp13}, {14, orion_mpp14},
	{15, orion_mpp15}, {16, orion_mpp16}, {17, orion_mpp17}, {18, orion_mpp18}, {19, orion_mpp19},
};

constexpr int nmodes = int(sizeof orion_mpp_modes / sizeof orion_mpp_modes[0]);

constinit unsigned int pins_5181[20], pins_5182[20], pins_5281[20];

#define ORION_CTRL(_pins)                                                                             \
	{                                                                                             \
		.name = nullptr, .pid = 0, .npins = 20, .pins = _pins, .mpp_get = orion_mpp_ctrl_get, \
		.mpp_set = orion_mpp_ctrl_set                                                         \
	}

constinit struct mvebu_mpp_ctrl mv88f5181_ctrls[] = {ORION_CTRL(pins_5181)};
constinit struct mvebu_mpp_ctrl mv88f5182_ctrls[] = {ORION_CTRL(pins_5182)};
constinit struct mvebu_mpp_ctrl mv88f5281_ctrls[] = {ORION_CTRL(pins_5281)};

#define MPP_GPIO_RANGE(_id, _pin, _npins)                                                        \
	{                                                                                        \
		.name = "mvebu-gpio", .id = _id, .base = _pin, .pin_base = _pin, .npins = _npins \
	}

constinit struct pinctrl_gpio_range mv88f5181_ranges[] = {MPP_GPIO_RANGE(0, 0, 16)};
constinit struct pinctrl_gpio_range mv88f5182_ranges[] = {MPP_GPIO_RANGE(0, 0, 19)};
constinit struct pinctrl_gpio_range mv88f5281_ranges[] = {MPP_GPIO_RANGE(0, 0, 16)};

#define ORION_SOC(var, ctrls, ranges)                                                                                 \
	{                                                                                                             \
		.variant = var, .controls = ctrls, .control_data = nullptr, .ncontrols = 1, .modes = orion_mpp_modes, \
		.nmodes = nmodes, .gpioranges = ranges, .ngpioranges = 1                                              \
	}

constinit struct mvebu_pinctrl_soc_info mv88f5181_info = ORION_SOC(V_5181, mv88f5181_ctrls, mv88f5181_ranges);
constinit struct mvebu_pinctrl_soc_info mv88f5182_info = ORION_SOC(V_5182, mv88f5182_ctrls, mv88f5182_ranges);
constinit struct mvebu_pinctrl_soc_info mv88f5281_info = ORION_SOC(V_5281, mv88f5281_ctrls, mv88f5281_ranges);

const struct of_device_id orion_pinctrl_of_match[] = {
	{.compatible = "marvell,88f5181-pinctrl", .data = &mv88f5181_info},
	{.compatible = "marvell,88f5181l-pinctrl", .data = &mv88f5181_info},
	{.compatible = "marvell,88f5182-pinctrl", .data = &mv88f5182_info},
	{.compatible = "marvell,88f5281-pinctrl", .data = &mv88f5281_info},
	{},
};

int __init orion_pinctrl_driver_init()
{
	return platform_driver_register(&orion_pinctrl_driver);
}
device_initcall(orion_pinctrl_driver_init);

// Pins 0-15: the first block's two registers; 16 and up: nibble p % 8 of
// the second block's register.
void __iomem *orion_mpp_reg(unsigned int pid)
{
	if (pid < 16)
		return static_cast<u8 __iomem *>(mpp_base) + (pid / MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	return high_mpp_base;
}

} // namespace

extern "C" {

// The controls' data is not used: the two blocks are the driver's own.
int orion_mpp_ctrl_get(struct mvebu_mpp_ctrl_data *, unsigned int pid, unsigned long *config)
{
	unsigned int shift = (pid % MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	*config = (readl_relaxed(orion_mpp_reg(pid)) >> shift) & MVEBU_MPP_MASK;
	return 0;
}

int orion_mpp_ctrl_set(struct mvebu_mpp_ctrl_data *, unsigned int pid, unsigned long config)
{
	unsigned int shift = (pid % MVEBU_MPPS_PER_REG) * MVEBU_MPP_BITS;
	void __iomem *reg = orion_mpp_reg(pid);
	u32 value = readl_relaxed(reg) & ~(MVEBU_MPP_MASK << shift);
	writel_relaxed(value | u32(config << shift), reg);
	return 0;
}

int orion_pinctrl_probe(struct platform_device *pdev)
{
	const struct of_device_id *match = of_match_device(orion_pinctrl_of_match, &pdev->dev);
	pdev->dev.platform_data = const_cast<void *>(match->data);
	void __iomem *base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(base))
		return int(PTR_ERR(base));
	void __iomem *high = devm_platform_ioremap_resource(pdev, 1);
	if (IS_ERR(high))
		return int(PTR_ERR(high));
	mpp_base = base;
	high_mpp_base = high;
	return mvebu_pinctrl_probe(pdev);
}

constinit struct platform_driver orion_pinctrl_driver = {
	.probe = orion_pinctrl_probe,
	.driver = {.name = "orion-pinctrl", .of_match_table = orion_pinctrl_of_match},
};

} // extern "C"

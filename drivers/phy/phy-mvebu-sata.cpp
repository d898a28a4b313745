// The SoC's SATA PHY: powered up by forcing its transmitter, receiver, PLL
// and voltage reference on and lifting the shutdown bit, and the reverse
// for power-down.  Its clock runs only while the registers are written.
// Probing powers it down once, since the boot loader may have left it on.
#include <ovrin/phy_mvebu.h>

#include <asm/io.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>

namespace {

// A register at off bytes into a block.
void __iomem *at(void __iomem *base, unsigned int off)
{
	return static_cast<char __iomem *>(base) + off;
}

void modify(void __iomem *reg, u32 clear, u32 set)
{
	writel_relaxed((readl_relaxed(reg) & ~clear) | set, reg);
}

constexpr struct of_device_id phy_mvebu_sata_of_match[] = {
	{.compatible = "marvell,mvebu-sata-phy"},
	{},
};

int __init phy_mvebu_sata_init(void)
{
	return platform_driver_register(&phy_mvebu_sata_driver);
}

} // namespace

extern "C" {

// A clock that will not start leaves the registers untouched: the PHY is
// not reachable without it, and the caller learns why.
int phy_mvebu_sata_power_on(struct phy *phy)
{
	auto *p = static_cast<struct priv *>(phy_get_drvdata(phy));
	int ret = clk_prepare_enable(p->clk);
	if (ret)
		return ret;
	modify(at(p->base, SATA_PHY_MODE_2), 0, SATA_MODE_2_FORCE_PU_ALL);
	modify(at(p->base, SATA_IF_CTRL), SATA_IF_CTRL_PHY_SHUTDOWN, 0);
	clk_disable_unprepare(p->clk);
	return 0;
}

int phy_mvebu_sata_power_off(struct phy *phy)
{
	auto *p = static_cast<struct priv *>(phy_get_drvdata(phy));
	int ret = clk_prepare_enable(p->clk);
	if (ret)
		return ret;
	modify(at(p->base, SATA_PHY_MODE_2), SATA_MODE_2_FORCE_PU_ALL, 0);
	modify(at(p->base, SATA_IF_CTRL), 0, SATA_IF_CTRL_PHY_SHUTDOWN);
	clk_disable_unprepare(p->clk);
	return 0;
}

const struct phy_ops phy_mvebu_sata_ops = {
	.power_on = phy_mvebu_sata_power_on,
	.power_off = phy_mvebu_sata_power_off,
};

int phy_mvebu_sata_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	auto *p = static_cast<struct priv *>(devm_kzalloc(dev, sizeof(struct priv), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	p->base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(p->base))
		return static_cast<int>(PTR_ERR(p->base));
	p->clk = devm_clk_get(dev, "sata");
	if (IS_ERR(p->clk))
		return static_cast<int>(PTR_ERR(p->clk));
	struct phy *phy = devm_phy_create(dev, nullptr, &phy_mvebu_sata_ops);
	if (IS_ERR(phy))
		return static_cast<int>(PTR_ERR(phy));
	phy_set_drvdata(phy, p);
	struct phy_provider *provider = devm_of_phy_provider_register(dev, of_phy_simple_xlate);
	if (IS_ERR(provider))
		return static_cast<int>(PTR_ERR(provider));
	// The boot loader may have left it powered.
	return phy_mvebu_sata_power_off(phy);
}

constinit struct platform_driver phy_mvebu_sata_driver = {
	.probe = phy_mvebu_sata_probe,
	.driver = {.name = "phy-mvebu-sata", .of_match_table = phy_mvebu_sata_of_match},
};

} // extern "C"

device_initcall(phy_mvebu_sata_init);

// The Marvell SoC's identity: asked of the system controller, or read from
// the first port of the PCIe controller (device id and revision, the
// port's clock on while it is read), then offered as a SoC device.
#include <asm/io.h>
#include <asm/mach-hooks.h>
#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sys_soc.h>

namespace {

constexpr int PCIE_DEV_ID_OFF = 0x0;
constexpr int PCIE_DEV_REV_OFF = 0x8;
constexpr u32 SOC_ID_MASK = 0xffff0000;
constexpr u32 SOC_REV_MASK = 0xff;

u32 soc_dev_id;
u32 soc_rev;
bool is_id_valid;

const struct of_device_id mvebu_pcie_of_match_table[] = {
	{.compatible = "marvell,armada-xp-pcie"},
	{.compatible = "marvell,armada-370-pcie"},
	{.compatible = "marvell,kirkwood-pcie"},
	{},
};

int __init get_soc_id_by_pci()
{
	struct device_node *np = of_find_matching_node(nullptr, mvebu_pcie_of_match_table);
	if (!np)
		return 0;

	int ret = 0;
	// The first port holds the identity, whether or not it is used.
	struct device_node *child = of_get_next_child(np, nullptr);
	if (!child) {
		pr_err("mvebu-soc-id: cannot get pci node\n");
		ret = -ENOMEM;
		goto clk_err;
	}

	{
		struct clk *clk = of_clk_get(child, 0);
		if (IS_ERR(clk)) {
			pr_err("mvebu-soc-id: cannot get clock\n");
			ret = -ENOMEM;
			goto clk_err;
		}
		ret = clk_prepare_enable(clk);
		if (ret) {
			pr_err("mvebu-soc-id: cannot enable clock\n");
			clk_put(clk);
			goto clk_err;
		}

		{
			void __iomem *pci_base = of_iomap(child, 0);
			if (!pci_base) {
				pr_err("mvebu-soc-id: cannot map registers\n");
				ret = -ENOMEM;
				goto res_ioremap;
			}
			auto *base = static_cast<u8 __iomem *>(pci_base);
			soc_dev_id = (readl_relaxed(base + PCIE_DEV_ID_OFF) & SOC_ID_MASK) >> 16;
			soc_rev = readl_relaxed(base + PCIE_DEV_REV_OFF) & SOC_REV_MASK;
			is_id_valid = true;
			pr_info("mvebu-soc-id: MVEBU SoC ID=0x%X, Rev=0x%X\n", soc_dev_id, soc_rev);
			iounmap(pci_base);
		}

res_ioremap:
		// A port in use keeps its clock on, held for its driver.
		if (!of_device_is_available(child)) {
			clk_disable_unprepare(clk);
			clk_put(clk);
		}
	}

clk_err:
	of_node_put(child);
	of_node_put(np);
	return ret;
}

} // namespace

extern "C" {

int mvebu_get_soc_id(u32 *dev, u32 *rev)
{
	if (!is_id_valid)
		return -ENODEV;
	*dev = soc_dev_id;
	*rev = soc_rev;
	return 0;
}

int __init mvebu_soc_id_init(void)
{
	if (!mvebu_system_controller_get_soc_id(&soc_dev_id, &soc_rev)) {
		is_id_valid = true;
		pr_info("mvebu-soc-id: MVEBU SoC ID=0x%X, Rev=0x%X\n", soc_dev_id, soc_rev);
		return 0;
	}
	return get_soc_id_by_pci();
}

int __init mvebu_soc_device(void)
{
	if (!is_id_valid)
		return 0;
	auto *attr =
		static_cast<struct soc_device_attribute *>(kzalloc(sizeof(struct soc_device_attribute), GFP_KERNEL));
	if (!attr)
		return -ENOMEM;
	attr->family = kasprintf(GFP_KERNEL, "Marvell");
	attr->revision = kasprintf(GFP_KERNEL, "%X", soc_rev);
	attr->soc_id = kasprintf(GFP_KERNEL, "%X", soc_dev_id);
	struct soc_device *soc_dev = soc_device_register(attr);
	if (IS_ERR(soc_dev)) {
		kfree(attr->family);
		kfree(attr->revision);
		kfree(attr->soc_id);
		kfree(attr);
	}
	return 0;
}

} // extern "C"

early_initcall(mvebu_soc_id_init);
postcore_initcall(mvebu_soc_device);

// The Kirkwood device-tree machine's set-up: MBus errors kept local, the
// MBus windows and the L2 cache, the frequency and idle devices, and the
// Ethernet ports' MAC addresses that the boot loader left in the hardware
// carried into the tree.
#include <asm/cacheflush.h>
#include <asm/io.h>
#include <asm/mach-hooks.h>
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/mbus.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_platform.h>
#include <ovrin/ioport.h>
#include <ovrin/platform_device.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr phys_addr_t CPU_CONFIG_PHYS = 0xf1020100;
constexpr u32 CPU_CONFIG_ERROR_PROP = 1u << 2;
constexpr unsigned long MV643XX_ETH_MAC_ADDR_LOW = 0x0414;
constexpr unsigned long MV643XX_ETH_MAC_ADDR_HIGH = 0x0418;
constexpr int ETH_ALEN = 6;

bool valid_mac(const u8 *mac)
{
	bool zero = true;
	for (int i = 0; i < ETH_ALEN; i++)
		zero = zero && !mac[i];
	// Neither multicast (which includes broadcast) nor all zeroes.
	return !(mac[0] & 1) && !zero;
}

bool has_valid_mac(struct device_node *np)
{
	static const char *const names[] = {"mac-address", "local-mac-address", "address"};
	for (const char *name : names) {
		int len;
		const u8 *mac = static_cast<const u8 *>(of_get_property(np, name, &len));
		if (mac && len == ETH_ALEN && valid_mac(mac))
			return true;
	}
	return false;
}

void kirkwood_carry_mac(struct device_node *np)
{
	struct device_node *pnp = of_get_parent(np);
	if (!pnp)
		return;
	if (!of_device_is_available(pnp) || has_valid_mac(np)) {
		of_node_put(pnp);
		return;
	}

	struct clk *clk = of_clk_get(pnp, 0);
	if (IS_ERR(clk)) {
		of_node_put(pnp);
		return;
	}
	void __iomem *io = of_iomap(pnp, 0);
	if (!io)
		goto out_clk;

	{
		// The property and its value, kept for the tree's lifetime.
		auto *pmac = static_cast<struct property *>(kzalloc(sizeof(struct property) + ETH_ALEN, GFP_KERNEL));
		if (!pmac)
			goto out_unmap;
		pmac->value = pmac + 1;
		pmac->length = ETH_ALEN;
		pmac->name = kstrdup("local-mac-address", GFP_KERNEL);
		if (!pmac->name) {
			kfree(pmac);
			goto out_unmap;
		}

		u8 *macaddr = static_cast<u8 *>(pmac->value);
		clk_prepare_enable(clk);
		u32 reg = readl_relaxed(static_cast<char __iomem *>(io) + MV643XX_ETH_MAC_ADDR_HIGH);
		macaddr[0] = static_cast<u8>(reg >> 24);
		macaddr[1] = static_cast<u8>(reg >> 16);
		macaddr[2] = static_cast<u8>(reg >> 8);
		macaddr[3] = static_cast<u8>(reg);
		reg = readl_relaxed(static_cast<char __iomem *>(io) + MV643XX_ETH_MAC_ADDR_LOW);
		macaddr[4] = static_cast<u8>(reg >> 8);
		macaddr[5] = static_cast<u8>(reg);
		of_update_property(np, pmac);
	}

out_unmap:
	iounmap(io);
	clk_disable_unprepare(clk);
out_clk:
	clk_put(clk);
	of_node_put(pnp);
}

// The audio block's driver goes by its own name.
constinit const struct of_dev_auxdata auxdata[] = {
	OF_DEV_AUXDATA("marvell,kirkwood-audio", 0xf10a0000, "mvebu-audio", nullptr),
	{},
};

// The frequency and idle drivers find their registers as platform devices.
void register_with_register(const char *name, phys_addr_t reg)
{
	struct resource res = {};
	res.start = reg;
	res.end = reg + 3;
	res.flags = IORES_TYPE_MEM;
	platform_device_register_simple(name, -1, &res, 1);
}

void __init kirkwood_cpufreq_init()
{
	register_with_register("kirkwood-cpufreq", 0xf1020104);
}

void __init kirkwood_cpuidle_init()
{
	register_with_register("kirkwood_cpuidle", 0xf1001418);
}

} // namespace

extern "C" {

// Ethernet ports without an address of their own keep the one the boot
// loader programmed into their registers.
void __init kirkwood_dt_eth_fixup(void)
{
	struct device_node *np;
	for_each_compatible_node(np, nullptr, "marvell,kirkwood-eth-port")
		kirkwood_carry_mac(np);
}

void __init kirkwood_dt_init(void)
{
	// MBus errors stay local rather than becoming CPU aborts.
	void __iomem *cpu_config = ioremap(CPU_CONFIG_PHYS, 4);
	if (cpu_config) {
		writel_relaxed(readl_relaxed(cpu_config) & ~CPU_CONFIG_ERROR_PROP, cpu_config);
		iounmap(cpu_config);
	}

	// The windows onto the SoC's units: without them nothing works.
	BUG_ON(mvebu_mbus_dt_init(false));
	feroceon_of_init();
	kirkwood_cpufreq_init();
	kirkwood_cpuidle_init();
	kirkwood_dt_eth_fixup();
	of_platform_default_populate(nullptr, auxdata, nullptr);
}

} // extern "C"

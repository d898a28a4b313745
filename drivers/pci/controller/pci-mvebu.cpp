// The Marvell PCIe host controller (Kirkwood, Dove, Armada 370/XP): each
// port appears as an emulated PCI-to-PCI bridge on root bus 0 at the
// port's device number; configuration cycles behind a port go to its
// hardware; the bridge's I/O and memory windows open MBus windows, which
// must be powers of two aligned to their size.
#include "pci-mvebu.h"

#include <asm/io.h>
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/mbus.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_gpio.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>

namespace {

constexpr u32 PCI_VENDOR_ID_MARVELL = 0x11ab;
constexpr u32 PCIE_RESET_DELAY_US = 100000;
constexpr unsigned long SZ_64K = 0x10000, SZ_1M = 0x100000;

// Device Control's error-reporting enables and Link Capabilities' and
// Control's clock power management bits.
constexpr u32 DEVCTL_ERR_REPORTING = 0x000f;
constexpr u32 LNKCAP_CLKPM = 1u << 18;
constexpr u32 LNKCTL_CLKREQ_EN = 1u << 8;

inline void mvebu_writel(struct mvebu_pcie_port *port, u32 val, u32 reg)
{
	writel_relaxed(val, static_cast<u8 __iomem *>(port->base) + reg);
}

inline u32 mvebu_readl(struct mvebu_pcie_port *port, u32 reg)
{
	return readl_relaxed(static_cast<u8 __iomem *>(port->base) + reg);
}

inline bool mvebu_has_ioport(const struct mvebu_pcie_port *port)
{
	return port->io_target != ~0u && port->io_attr != ~0u;
}

bool mvebu_pcie_link_up(struct mvebu_pcie_port *port)
{
	return !(mvebu_readl(port, PCIE_STAT_OFF) & PCIE_STAT_LINK_DOWN);
}

void mvebu_pcie_set_local_bus_nr(struct mvebu_pcie_port *port, int nr)
{
	u32 stat = mvebu_readl(port, PCIE_STAT_OFF);
	stat &= ~PCIE_STAT_BUS;
	stat |= static_cast<u32>(nr) << 8;
	mvebu_writel(port, stat, PCIE_STAT_OFF);
}

void mvebu_pcie_set_local_dev_nr(struct mvebu_pcie_port *port, int nr)
{
	u32 stat = mvebu_readl(port, PCIE_STAT_OFF);
	stat &= ~PCIE_STAT_DEV;
	stat |= static_cast<u32>(nr) << 16;
	mvebu_writel(port, stat, PCIE_STAT_OFF);
}

// Inbound: one window per DRAM chip select, BAR 1 over all of DRAM, BAR 0
// over the SoC's registers.
void mvebu_pcie_setup_wins(struct mvebu_pcie_port *port)
{
	const struct mbus_dram_target_info *dram = mv_mbus_dram_info();
	for (int i = 1; i < 3; i++) {
		mvebu_writel(port, 0, PCIE_BAR_CTRL_OFF(i));
		mvebu_writel(port, 0, PCIE_BAR_LO_OFF(i));
		mvebu_writel(port, 0, PCIE_BAR_HI_OFF(i));
	}
	for (int i = 0; i < 5; i++) {
		mvebu_writel(port, 0, PCIE_WIN04_CTRL_OFF(i));
		mvebu_writel(port, 0, PCIE_WIN04_BASE_OFF(i));
		mvebu_writel(port, 0, PCIE_WIN04_REMAP_OFF(i));
	}
	mvebu_writel(port, 0, PCIE_WIN5_CTRL_OFF);
	mvebu_writel(port, 0, PCIE_WIN5_BASE_OFF);
	mvebu_writel(port, 0, PCIE_WIN5_REMAP_OFF);

	u64 size = 0;
	for (int i = 0; i < dram->num_cs; i++) {
		const struct mbus_dram_window *cs = dram->cs + i;
		mvebu_writel(port, static_cast<u32>(cs->base) & 0xffff0000, PCIE_WIN04_BASE_OFF(i));
		mvebu_writel(port, 0, PCIE_WIN04_REMAP_OFF(i));
		mvebu_writel(port,
			     (static_cast<u32>(cs->size - 1) & 0xffff0000) | (cs->mbus_attr << 8) |
				     (dram->mbus_dram_target_id << 4) | 1,
			     PCIE_WIN04_CTRL_OFF(i));
		size += cs->size;
	}
	if (size & (size - 1))
		size = 1ull << (64 - __builtin_clzll(size));
	if (dram->num_cs)
		mvebu_writel(port, static_cast<u32>(dram->cs[0].base), PCIE_BAR_LO_OFF(1));
	mvebu_writel(port, 0, PCIE_BAR_HI_OFF(1));
	mvebu_writel(port, (static_cast<u32>(size - 1) & 0xffff0000) | 1, PCIE_BAR_CTRL_OFF(1));
	mvebu_writel(port, round_down(port->regs.start, static_cast<resource_size_t>(SZ_1M)), PCIE_BAR_LO_OFF(0));
	mvebu_writel(port, 0, PCIE_BAR_HI_OFF(0));
}

void mvebu_pcie_setup_hw(struct mvebu_pcie_port *port)
{
	mvebu_pcie_setup_wins(port);
	u32 cmd = mvebu_readl(port, PCIE_CMD_OFF);
	cmd |= PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER;
	mvebu_writel(port, cmd, PCIE_CMD_OFF);
	u32 mask = mvebu_readl(port, PCIE_MASK_OFF);
	mvebu_writel(port, mask | PCIE_MASK_ENABLE_INTS, PCIE_MASK_OFF);
}

constexpr u32 pcie_conf_addr(unsigned int bus, unsigned int devfn, int where)
{
	return ((static_cast<u32>(where) & 0xf00) << 16) | (bus << 16) | (devfn << 8) |
	       (static_cast<u32>(where) & 0xfc) | PCIE_CONF_ADDR_EN;
}

int mvebu_pcie_hw_rd_conf(struct mvebu_pcie_port *port, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val)
{
	auto *conf_data = static_cast<u8 __iomem *>(port->base) + PCIE_CONF_DATA_OFF;
	if (size != 1 && size != 2 && size != 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	mvebu_writel(port, pcie_conf_addr(bus->number, devfn, where), PCIE_CONF_ADDR_OFF);
	if (size == 1)
		*val = readb_relaxed(conf_data + (where & 3));
	else if (size == 2)
		*val = readw_relaxed(conf_data + (where & 2));
	else
		*val = readl_relaxed(conf_data);
	return PCIBIOS_SUCCESSFUL;
}

int mvebu_pcie_hw_wr_conf(struct mvebu_pcie_port *port, struct pci_bus *bus, u32 devfn, int where, int size, u32 val)
{
	auto *conf_data = static_cast<u8 __iomem *>(port->base) + PCIE_CONF_DATA_OFF;
	if (size != 1 && size != 2 && size != 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	mvebu_writel(port, pcie_conf_addr(bus->number, devfn, where), PCIE_CONF_ADDR_OFF);
	if (size == 4)
		writel_relaxed(val, conf_data);
	else if (size == 2)
		writew_relaxed(static_cast<u16>(val), conf_data + (where & 2));
	else
		writeb_relaxed(static_cast<u8>(val), conf_data + (where & 3));
	return PCIBIOS_SUCCESSFUL;
}

int mvebu_pcie_rd_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	auto *pcie = static_cast<struct mvebu_pcie *>(bus->sysdata);
	struct mvebu_pcie_port *port = mvebu_pcie_find_port(pcie, bus, devfn);
	if (!port) {
		*val = 0xffffffff;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	if (bus->number == 0)
		return pci_bridge_emul_conf_read(&port->bridge, where, size, val);
	if (!mvebu_pcie_link_up(port)) {
		*val = 0xffffffff;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	return mvebu_pcie_hw_rd_conf(port, bus, devfn, where, size, val);
}

int mvebu_pcie_wr_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	auto *pcie = static_cast<struct mvebu_pcie *>(bus->sysdata);
	struct mvebu_pcie_port *port = mvebu_pcie_find_port(pcie, bus, devfn);
	if (!port)
		return PCIBIOS_DEVICE_NOT_FOUND;
	if (bus->number == 0)
		return pci_bridge_emul_conf_write(&port->bridge, where, size, val);
	if (!mvebu_pcie_link_up(port))
		return PCIBIOS_DEVICE_NOT_FOUND;
	return mvebu_pcie_hw_wr_conf(port, bus, devfn, where, size, val);
}

void mvebu_pcie_del_windows(phys_addr_t base, size_t size)
{
	while (size) {
		size_t sz = rounddown_pow_of_two(size);
		mvebu_mbus_del_window(base, sz);
		base += sz;
		size -= sz;
	}
}

int mvebu_pcie_add_windows(struct mvebu_pcie_port *port, unsigned int target, unsigned int attribute, phys_addr_t base,
			   size_t size, phys_addr_t remap)
{
	size_t size_mapped = 0;
	while (size) {
		size_t sz = rounddown_pow_of_two(size);
		int ret = mvebu_mbus_add_window_remap_by_id(target, attribute, base, sz, remap);
		if (ret) {
			phys_addr_t end = base + sz - 1;
			dev_err(&port->pcie->pdev->dev, "Could not create MBus window at [mem %pa-%pa]: %d\n", &base,
				&end, ret);
			mvebu_pcie_del_windows(base - size_mapped, size_mapped);
			return ret;
		}
		size -= sz;
		size_mapped += sz;
		base += sz;
		if (remap != MVEBU_MBUS_NO_REMAP)
			remap += sz;
	}
	return 0;
}

void mvebu_pcie_handle_iobase_change(struct mvebu_pcie_port *port)
{
	struct mvebu_pcie_window desired = {};
	struct pci_bridge_emul_conf *conf = &port->bridge.conf;
	if (conf->iolimit < conf->iobase || conf->iolimitupper < conf->iobaseupper ||
	    !(conf->command & PCI_COMMAND_IO)) {
		mvebu_pcie_set_window(port, port->io_target, port->io_attr, &desired, &port->iowin);
		return;
	}
	if (!mvebu_has_ioport(port)) {
		struct device *dev = &port->pcie->pdev->dev;
		WARN(1, "%s %s: Attempt to set IO when IO is disabled\n", dev_driver_string(dev), dev_name(dev));
		return;
	}
	// The bridge's window is in bus port numbers; the MBus window opens
	// at that offset in the aperture and remaps to it.
	desired.remap = ((conf->iobase & 0xf0) << 8) | (static_cast<u32>(conf->iobaseupper) << 16);
	desired.base = port->pcie->io.start + desired.remap;
	desired.size = ((0xfff | ((conf->iolimit & 0xf0) << 8) | (static_cast<u32>(conf->iolimitupper) << 16)) -
			desired.remap) +
		       1;
	mvebu_pcie_set_window(port, port->io_target, port->io_attr, &desired, &port->iowin);
}

void mvebu_pcie_handle_membase_change(struct mvebu_pcie_port *port)
{
	struct mvebu_pcie_window desired = {.remap = MVEBU_MBUS_NO_REMAP};
	struct pci_bridge_emul_conf *conf = &port->bridge.conf;
	if (conf->memlimit < conf->membase || !(conf->command & PCI_COMMAND_MEMORY)) {
		mvebu_pcie_set_window(port, port->mem_target, port->mem_attr, &desired, &port->memwin);
		return;
	}
	desired.base = (conf->membase & 0xfff0u) << 16;
	desired.size = ((((conf->memlimit & 0xfff0u) << 16) | 0xfffff) - desired.base) + 1;
	mvebu_pcie_set_window(port, port->mem_target, port->mem_attr, &desired, &port->memwin);
}

enum pci_bridge_emul_handler_state mvebu_pci_bridge_emul_pcie_conf_read(struct pci_bridge_emul *bridge, int reg,
									u32 *value)
{
	auto *port = static_cast<struct mvebu_pcie_port *>(bridge->data);
	switch (reg) {
	case PCI_EXP_DEVCAP:
		*value = mvebu_readl(port, PCIE_CAP_PCIEXP + PCI_EXP_DEVCAP);
		break;
	case PCI_EXP_DEVCTL:
		*value = mvebu_readl(port, PCIE_CAP_PCIEXP + PCI_EXP_DEVCTL) & ~DEVCTL_ERR_REPORTING;
		break;
	case PCI_EXP_LNKCAP:
		// A downstream port reports no clock power management.
		*value = mvebu_readl(port, PCIE_CAP_PCIEXP + PCI_EXP_LNKCAP) & ~LNKCAP_CLKPM;
		break;
	case PCI_EXP_LNKCTL:
		*value = mvebu_readl(port, PCIE_CAP_PCIEXP + PCI_EXP_LNKCTL);
		break;
	case PCI_EXP_SLTCTL:
		// A card is always present.
		*value = static_cast<u32>(PCI_EXP_SLTSTA_PDS) << 16;
		break;
	case PCI_EXP_RTSTA:
		*value = mvebu_readl(port, PCIE_RC_RTSTA);
		break;
	default:
		return PCI_BRIDGE_EMUL_NOT_HANDLED;
	}
	return PCI_BRIDGE_EMUL_HANDLED;
}

void mvebu_pci_bridge_emul_pcie_conf_write(struct pci_bridge_emul *bridge, int reg, u32, u32 new_, u32)
{
	auto *port = static_cast<struct mvebu_pcie_port *>(bridge->data);
	switch (reg) {
	case PCI_EXP_DEVCTL:
		// Error reporting stays off in root complex mode.
		mvebu_writel(port, new_ & ~DEVCTL_ERR_REPORTING, PCIE_CAP_PCIEXP + PCI_EXP_DEVCTL);
		break;
	case PCI_EXP_LNKCTL:
		// Clock requests depend on board wiring nobody describes.
		mvebu_writel(port, new_ & ~LNKCTL_CLKREQ_EN, PCIE_CAP_PCIEXP + PCI_EXP_LNKCTL);
		break;
	case PCI_EXP_RTSTA:
		mvebu_writel(port, new_, PCIE_RC_RTSTA);
		break;
	default:
		break;
	}
}

void mvebu_pci_bridge_emul_base_conf_write(struct pci_bridge_emul *bridge, int reg, u32 old, u32 new_, u32)
{
	auto *port = static_cast<struct mvebu_pcie_port *>(bridge->data);
	struct pci_bridge_emul_conf *conf = &bridge->conf;
	switch (reg) {
	case PCI_COMMAND:
		if (!mvebu_has_ioport(port))
			conf->command &= ~PCI_COMMAND_IO;
		if ((old ^ new_) & PCI_COMMAND_IO)
			mvebu_pcie_handle_iobase_change(port);
		if ((old ^ new_) & PCI_COMMAND_MEMORY)
			mvebu_pcie_handle_membase_change(port);
		break;
	case PCI_IO_BASE:
		// The I/O window is always 32-bit.
		conf->iobase |= PCI_IO_RANGE_TYPE_32;
		conf->iolimit |= PCI_IO_RANGE_TYPE_32;
		mvebu_pcie_handle_iobase_change(port);
		break;
	case PCI_MEMORY_BASE:
		mvebu_pcie_handle_membase_change(port);
		break;
	case PCI_IO_BASE_UPPER16:
		mvebu_pcie_handle_iobase_change(port);
		break;
	case PCI_PRIMARY_BUS:
		mvebu_pcie_set_local_bus_nr(port, conf->secondary_bus);
		break;
	case PCI_INTERRUPT_LINE:
		// Secondary Bus Reset is the port's hot reset of its link.
		if ((old ^ new_) & (u32(PCI_BRIDGE_CTL_BUS_RESET) << 16)) {
			u32 ctrl = mvebu_readl(port, PCIE_CTRL_OFF);
			if (new_ & (u32(PCI_BRIDGE_CTL_BUS_RESET) << 16))
				ctrl |= PCIE_CTRL_MASTER_HOT_RESET;
			else
				ctrl &= ~PCIE_CTRL_MASTER_HOT_RESET;
			mvebu_writel(port, ctrl, PCIE_CTRL_OFF);
		}
		break;
	default:
		break;
	}
}

int mvebu_pci_bridge_emul_init(struct mvebu_pcie_port *port)
{
	struct pci_bridge_emul *bridge = &port->bridge;
	bridge->conf.vendor = PCI_VENDOR_ID_MARVELL;
	bridge->conf.device = static_cast<u16>(mvebu_readl(port, PCIE_DEV_ID_OFF) >> 16);
	bridge->conf.class_revision = mvebu_readl(port, PCIE_DEV_REV_OFF) & 0xff;
	if (mvebu_has_ioport(port)) {
		bridge->conf.iobase = PCI_IO_RANGE_TYPE_32;
		bridge->conf.iolimit = PCI_IO_RANGE_TYPE_32;
	}
	bridge->pcie_conf.cap = static_cast<u16>((mvebu_readl(port, PCIE_CAP_PCIEXP) >> 16) & PCI_EXP_FLAGS_VERS);
	bridge->has_pcie = true;
	bridge->data = port;
	bridge->ops = &mvebu_pci_bridge_emul_ops;
	return pci_bridge_emul_init(bridge, PCI_BRIDGE_EMUL_NO_PREFETCHABLE_BAR);
}

int mvebu_pcie_parse_request_resources(struct mvebu_pcie *pcie)
{
	struct device *dev = &pcie->pdev->dev;
	struct pci_host_bridge *bridge = pci_host_bridge_from_priv(pcie);

	mvebu_mbus_get_pcie_mem_aperture(&pcie->mem);
	if (resource_size(&pcie->mem) == 0) {
		dev_err(dev, "invalid memory aperture size\n");
		return -EINVAL;
	}
	pcie->mem.name = "PCI MEM";
	pci_add_resource(&bridge->windows, &pcie->mem);
	int ret = devm_request_resource(dev, &iomem_resource, &pcie->mem);
	if (ret)
		return ret;

	mvebu_mbus_get_pcie_io_aperture(&pcie->io);
	if (resource_size(&pcie->io) != 0) {
		pcie->realio.flags = pcie->io.flags;
		pcie->realio.start = pcibios_min_io;
		pcie->realio.end =
			ovrin::min(static_cast<resource_size_t>(IO_SPACE_LIMIT - SZ_64K), resource_size(&pcie->io) - 1);
		pcie->realio.name = "PCI I/O";
		pci_add_resource(&bridge->windows, &pcie->realio);
		ret = devm_request_resource(dev, &ioport_resource, &pcie->realio);
		if (ret)
			return ret;
	}
	return 0;
}

void mvebu_pcie_port_clk_put(void *data)
{
	auto *port = static_cast<struct mvebu_pcie_port *>(data);
	clk_put(port->clk);
	port->clk = nullptr;
}

// 1: the port is usable; 0: skipped; a negative errno aborts the probe.
int mvebu_pcie_parse_port(struct mvebu_pcie *pcie, struct mvebu_pcie_port *port, struct device_node *child)
{
	struct device *dev = &pcie->pdev->dev;
	int ret;
	port->pcie = pcie;

	if (of_property_read_u32(child, "marvell,pcie-port", &port->port)) {
		dev_warn(dev, "ignoring %pOF, missing pcie-port property\n", child);
		goto skip;
	}
	if (of_property_read_u32(child, "marvell,pcie-lane", &port->lane))
		port->lane = 0;
	port->name = devm_kasprintf(dev, GFP_KERNEL, "pcie%d.%d", port->port, port->lane);
	if (!port->name)
		return -ENOMEM;

	port->devfn = of_pci_get_devfn(child);
	if (port->devfn < 0)
		goto skip;

	if (mvebu_get_tgt_attr(dev->of_node, port->devfn, IORES_TYPE_MEM, &port->mem_target, &port->mem_attr) < 0) {
		dev_err(dev, "%s: cannot get tgt/attr for mem window\n", port->name);
		goto skip;
	}
	if (resource_size(&pcie->io) != 0) {
		mvebu_get_tgt_attr(dev->of_node, port->devfn, IORES_TYPE_IO, &port->io_target, &port->io_attr);
	} else {
		port->io_target = ~0u;
		port->io_attr = ~0u;
	}

	{
		u32 flags = 0;
		int reset_gpio = of_get_named_gpio_flags(child, "reset-gpios", 0, &flags);
		if (reset_gpio == -EPROBE_DEFER)
			return reset_gpio;
		if (gpio_is_valid(reset_gpio)) {
			port->reset_name = devm_kasprintf(dev, GFP_KERNEL, "%s-reset", port->name);
			if (!port->reset_name)
				return -ENOMEM;
			// Requested asserted: the port stays in reset until powered up.
			unsigned long gpio_flags;
			if (flags & OF_GPIO_ACTIVE_LOW) {
				dev_info(dev, "%pOF: reset gpio is active low\n", child);
				gpio_flags = GPIOF_ACTIVE_LOW | GPIOF_OUT_INIT_LOW;
			} else {
				gpio_flags = GPIOF_OUT_INIT_HIGH;
			}
			ret = devm_gpio_request_one(dev, static_cast<unsigned int>(reset_gpio), gpio_flags,
						    port->reset_name);
			if (ret) {
				if (ret == -EPROBE_DEFER)
					return ret;
				goto skip;
			}
			port->reset_gpio = gpio_to_desc(static_cast<unsigned int>(reset_gpio));
		}
	}

	port->clk = of_clk_get(child, 0);
	if (IS_ERR(port->clk)) {
		dev_err(dev, "%s: cannot get clock\n", port->name);
		goto skip;
	}
	ret = devm_add_action(dev, mvebu_pcie_port_clk_put, port);
	if (ret < 0) {
		clk_put(port->clk);
		return ret;
	}
	return 1;

skip:
	// A skipped port leaves nothing behind for the next one.
	if (port->reset_name)
		devm_kfree(dev, port->reset_name);
	if (port->name)
		devm_kfree(dev, port->name);
	memset(port, 0, sizeof(*port));
	return 0;
}

int mvebu_pcie_powerup(struct mvebu_pcie_port *port)
{
	int ret = clk_prepare_enable(port->clk);
	if (ret < 0)
		return ret;
	if (port->reset_gpio) {
		u32 reset_udelay = PCIE_RESET_DELAY_US;
		of_property_read_u32(port->dn, "reset-delay-us", &reset_udelay);
		udelay(100);
		gpiod_set_value_cansleep(port->reset_gpio, 0);
		msleep(reset_udelay / 1000);
	}
	return 0;
}

void mvebu_pcie_powerdown(struct mvebu_pcie_port *port)
{
	if (port->reset_gpio)
		gpiod_set_value_cansleep(port->reset_gpio, 1);
	clk_disable_unprepare(port->clk);
}

void __iomem *mvebu_pcie_map_registers(struct platform_device *pdev, struct device_node *np,
				       struct mvebu_pcie_port *port)
{
	int ret = of_address_to_resource(np, 0, &port->regs);
	if (ret)
		return static_cast<void __iomem *>(ERR_PTR(ret));
	return devm_ioremap_resource(&pdev->dev, &port->regs);
}

const struct of_device_id mvebu_pcie_of_match_table[] = {
	{.compatible = "marvell,armada-xp-pcie"},
	{.compatible = "marvell,armada-370-pcie"},
	{.compatible = "marvell,dove-pcie"},
	{.compatible = "marvell,kirkwood-pcie"},
	{},
};

constinit struct platform_driver mvebu_pcie_driver = {
	.probe = mvebu_pcie_probe,
	.driver =
		{
			.name = "mvebu-pcie",
			.suppress_bind_attrs = true,
			.of_match_table = mvebu_pcie_of_match_table,
		},
};

} // namespace

constinit struct pci_ops mvebu_pcie_ops = {
	.read = mvebu_pcie_rd_conf,
	.write = mvebu_pcie_wr_conf,
};

const struct pci_bridge_emul_ops mvebu_pci_bridge_emul_ops = {
	.read_pcie = mvebu_pci_bridge_emul_pcie_conf_read,
	.write_base = mvebu_pci_bridge_emul_base_conf_write,
	.write_pcie = mvebu_pci_bridge_emul_pcie_conf_write,
};

extern "C" {

struct mvebu_pcie_port *mvebu_pcie_find_port(struct mvebu_pcie *pcie, struct pci_bus *bus, unsigned int devfn)
{
	for (int i = 0; i < pcie->nports; i++) {
		struct mvebu_pcie_port *port = &pcie->ports[i];
		if (!port->base)
			continue;
		if (bus->number == 0 && static_cast<unsigned int>(port->devfn) == devfn)
			return port;
		if (bus->number != 0 && bus->number >= port->bridge.conf.secondary_bus &&
		    bus->number <= port->bridge.conf.subordinate_bus)
			return port;
	}
	return nullptr;
}

void mvebu_pcie_set_window(struct mvebu_pcie_port *port, unsigned int target, unsigned int attribute,
			   const struct mvebu_pcie_window *desired, struct mvebu_pcie_window *cur)
{
	if (desired->base == cur->base && desired->remap == cur->remap && desired->size == cur->size)
		return;
	// A window is never changed in place: closed, then opened anew.
	if (cur->size != 0) {
		mvebu_pcie_del_windows(cur->base, cur->size);
		cur->size = 0;
		cur->base = 0;
	}
	if (desired->size == 0)
		return;
	if (mvebu_pcie_add_windows(port, target, attribute, desired->base, desired->size, desired->remap)) {
		cur->size = 0;
		cur->base = 0;
		return;
	}
	*cur = *desired;
}

resource_size_t mvebu_pcie_align_resource(struct pci_dev *dev, const struct resource *res, resource_size_t start,
					  resource_size_t size, resource_size_t)
{
	if (dev->bus->number != 0)
		return start;
	// The first, largest MBus piece of a bridge window must be aligned
	// to its size; windows are at least 64 KiB (I/O) or 1 MiB (memory).
	if (res->flags & IORES_TYPE_IO)
		return round_up(start, ovrin::max(static_cast<resource_size_t>(SZ_64K),
						  static_cast<resource_size_t>(rounddown_pow_of_two(size))));
	if (res->flags & IORES_TYPE_MEM)
		return round_up(start, ovrin::max(static_cast<resource_size_t>(SZ_1M),
						  static_cast<resource_size_t>(rounddown_pow_of_two(size))));
	return start;
}

int mvebu_get_tgt_attr(struct device_node *np, int devfn, unsigned long type, unsigned int *tgt, unsigned int *attr)
{
	constexpr int na = 3, ns = 2;
	*tgt = ~0u;
	*attr = ~0u;
	int rlen;
	auto *range = static_cast<const __be32 *>(of_get_property(np, "ranges", &rlen));
	if (!range)
		return -EINVAL;
	int pna = of_n_addr_cells(np);
	int rangesz = pna + na + ns;
	int nranges = rlen / static_cast<int>(sizeof(__be32)) / rangesz;
	for (int i = 0; i < nranges; i++, range += rangesz) {
		u32 flags = static_cast<u32>(of_read_number(range, 1));
		u32 slot = static_cast<u32>(of_read_number(range + 1, 1));
		u64 cpuaddr = of_read_number(range + na, pna);
		unsigned long rtype;
		switch ((flags >> 24) & 0x03) {
		case 1:
			rtype = IORES_TYPE_IO;
			break;
		case 2:
			rtype = IORES_TYPE_MEM;
			break;
		default:
			continue;
		}
		if (slot == PCI_SLOT(static_cast<unsigned int>(devfn)) && type == rtype) {
			*tgt = (cpuaddr >> 56) & 0xff;
			*attr = (cpuaddr >> 48) & 0xff;
			return 0;
		}
	}
	return -ENOENT;
}

int mvebu_pcie_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *np = dev->of_node;

	struct pci_host_bridge *bridge = devm_pci_alloc_host_bridge(dev, sizeof(struct mvebu_pcie));
	if (!bridge)
		return -ENOMEM;
	auto *pcie = static_cast<struct mvebu_pcie *>(pci_host_bridge_priv(bridge));
	pcie->pdev = pdev;
	platform_set_drvdata(pdev, pcie);

	int ret = mvebu_pcie_parse_request_resources(pcie);
	if (ret)
		return ret;

	int num = 0;
	struct device_node *child;
	for_each_available_child_of_node(np, child)
		num++;
	pcie->ports = static_cast<struct mvebu_pcie_port *>(devm_kcalloc(dev, num, sizeof(*pcie->ports), GFP_KERNEL));
	if (!pcie->ports)
		return -ENOMEM;

	int i = 0;
	for_each_available_child_of_node(np, child) {
		struct mvebu_pcie_port *port = &pcie->ports[i];
		ret = mvebu_pcie_parse_port(pcie, port, child);
		if (ret < 0) {
			of_node_put(child);
			return ret;
		}
		if (ret == 0)
			continue;
		port->dn = child;
		i++;
	}
	pcie->nports = i;

	for (i = 0; i < pcie->nports; i++) {
		struct mvebu_pcie_port *port = &pcie->ports[i];
		if (mvebu_pcie_powerup(port) < 0)
			continue;
		void __iomem *base = mvebu_pcie_map_registers(pdev, port->dn, port);
		if (IS_ERR(base)) {
			dev_err(dev, "%s: cannot map registers\n", port->name);
			port->base = nullptr;
			mvebu_pcie_powerdown(port);
			continue;
		}
		port->base = base;
		mvebu_pcie_setup_hw(port);
		mvebu_pcie_set_local_dev_nr(port, 1);
		if (mvebu_pci_bridge_emul_init(port)) {
			port->base = nullptr;
			mvebu_pcie_powerdown(port);
		}
	}

	bridge->sysdata = pcie;
	bridge->ops = &mvebu_pcie_ops;
	bridge->align_resource = mvebu_pcie_align_resource;

	ret = pci_scan_root_bus_bridge(bridge);
	if (ret < 0) {
		dev_err(dev, "Scanning root bridge failed");
		return ret;
	}

	if (resource_size(&pcie->io) != 0) {
		for (resource_size_t off = 0; off < resource_size(&pcie->realio); off += SZ_64K)
			pci_ioremap_io(off, pcie->io.start + off);
	}

	pci_root_bus_assign_and_add(bridge->bus);
	return 0;
}

int __init mvebu_pcie_driver_init(void)
{
	return platform_driver_register(&mvebu_pcie_driver);
}
device_initcall(mvebu_pcie_driver_init);

} // extern "C"

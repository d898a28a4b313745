// The Orion5x PCI hosts for the boards' hw_pci records: controller 0 the
// PCIe root complex, controller 1 the conventional PCI/PCI-X bridge.  Each
// gets its bus number, its DRAM windows, its I/O space mapped and its
// memory space claimed; their configuration accessors keep cycles off the
// devices that are not there; a device behind the PCIe link gets the PCIe
// interrupt.
#include "orion5x.h"

#include <asm/io.h>
#include <asm/mach-pci.h>
#include <asm/plat-orion.h>
#include <ovrin/bug.h>
#include <ovrin/ioport.h>
#include <ovrin/mbus.h>
#include <ovrin/panic.h>
#include <ovrin/pci.h>
#include <ovrin/pci_regs.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

namespace {

#define PCIE_BASE orion5x_pcie_base
#define PCIE_WA_BASE orion5x_pcie_wa_base
constexpr phys_addr_t PCIE_WA_PHYS = 0xf0000000;
constexpr size_t PCIE_WA_SIZE = 0x01000000;
constexpr unsigned TARGET_PCIE = 4, ATTR_PCIE_WA = 0x79;
constexpr phys_addr_t PCIE_IO_PHYS = 0xf2000000, PCI_IO_PHYS = 0xf2100000;
constexpr phys_addr_t PCIE_MEM_PHYS = 0xe0000000, PCI_MEM_PHYS = 0xe8000000;
constexpr resource_size_t MEM_SIZE = 0x08000000;
constexpr int IRQ_ORION5X_PCIE0_INT = 12;

// The conventional bridge's registers.
constexpr unsigned long PCI_MODE = 0xd00, PCI_CMD = 0xc00, PCI_P2P_CONF = 0x1d14, PCI_CONF_ADDR = 0xc78,
			PCI_CONF_DATA = 0xc7c, PCI_BAR_EN = 0xc3c, PCI_ADDR_DECODE_CTRL = 0xd3c;
constexpr u32 PCI_CMD_HOST_REORDER = 1u << 29, PCI_CONF_ADDR_EN = 1u << 31;
constexpr int PCIX_STAT = 0x64;

constinit bool orion5x_pci_disabled;
constinit bool orion5x_pci_cardbus_mode;
DEFINE_SPINLOCK(orion5x_pcie_lock);
DEFINE_SPINLOCK(orion5x_pci_lock);

volatile u32 *pci_reg(unsigned long off)
{
	return reinterpret_cast<volatile u32 *>(static_cast<u8 __iomem *>(orion5x_pci_base) + off);
}

// ---- PCIe -------------------------------------------------------------------

int pcie_valid_config(int bus, int dev)
{
	// Device 0 of bus 0 is the root complex itself.
	if (bus == 0 && dev == 0)
		return 1;
	if (!orion_pcie_link_up(PCIE_BASE))
		return 0;
	// Only device 1 is behind the link on the local bus.
	if (bus == 0 && dev != 1)
		return 0;
	return 1;
}

} // namespace

extern "C" int pcie_rd_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (!pcie_valid_config(bus->number, int(PCI_SLOT(devfn)))) {
		*val = 0xffffffff;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	ovrin::spin_lock_irqsave_guard lock(orion5x_pcie_lock);
	return orion_pcie_rd_conf(PCIE_BASE, bus, devfn, where, size, val);
}

extern "C" int pcie_rd_conf_wa(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (!pcie_valid_config(bus->number, int(PCI_SLOT(devfn))) || where > 0xff) {
		*val = 0xffffffff;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	return orion_pcie_rd_conf_wa(PCIE_WA_BASE, bus, devfn, where, size, val);
}

extern "C" int pcie_wr_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (!pcie_valid_config(bus->number, int(PCI_SLOT(devfn))))
		return PCIBIOS_DEVICE_NOT_FOUND;
	ovrin::spin_lock_irqsave_guard lock(orion5x_pcie_lock);
	return orion_pcie_wr_conf(PCIE_BASE, bus, devfn, where, size, val);
}

namespace {

constinit struct pci_ops pcie_ops = {
	.read = pcie_rd_conf,
	.write = pcie_wr_conf,
};

int pcie_setup(struct pci_sys_data *sys)
{
	orion_pcie_setup(PCIE_BASE);

	int dev = orion_pcie_dev_id(PCIE_BASE);
	if (dev == MV88F5181_DEV_ID || dev == MV88F5182_DEV_ID) {
		pr_notice("Applying Orion-1/Orion-NAS PCIe config read transaction workaround\n");
		// Reads go through the window only once it is open: with every
		// MBus window taken, a read there would abort.
		int err = mvebu_mbus_add_window_by_id(TARGET_PCIE, ATTR_PCIE_WA, PCIE_WA_PHYS, PCIE_WA_SIZE);
		if (err)
			pr_err("PCIe: no configuration window (%d), reading through the registers\n", err);
		else
			pcie_ops.read = pcie_rd_conf_wa;
	}

	pci_ioremap_io(unsigned(sys->busnr) * 0x10000, PCIE_IO_PHYS);

	auto *res = static_cast<struct resource *>(kzalloc(sizeof(struct resource), GFP_KERNEL));
	if (!res)
		panic("pcie_setup unable to alloc resources");
	res->name = "PCIe Memory Space";
	res->flags = IORES_TYPE_MEM;
	res->start = PCIE_MEM_PHYS;
	res->end = PCIE_MEM_PHYS + MEM_SIZE - 1;
	if (request_resource(&iomem_resource, res))
		panic("Request PCIe Memory resource failed\n");
	pci_add_resource_offset(&sys->resources, res, resource_size_t(sys->mem_offset));
	return 1;
}

// ---- conventional PCI ---------------------------------------------------------

bool pcix_mode()
{
	return (*pci_reg(PCI_MODE) & 0x30) != 0;
}

int orion5x_pci_hw_rd_conf(int bus, int dev, u32 func, int where, int size, u32 *val)
{
	u32 addr = PCI_CONF_ADDR_EN | (u32(bus) & 0xff) << 16 | (u32(dev) & 0x1f) << 11 | (func & 7) << 8 |
		   (u32(where) & 0xfc);
	ovrin::spin_lock_irqsave_guard lock(orion5x_pci_lock);
	*pci_reg(PCI_CONF_ADDR) = addr;
	u32 v = *pci_reg(PCI_CONF_DATA);
	if (size == 1)
		v = (v >> (8 * (where & 3))) & 0xff;
	else if (size == 2)
		v = (v >> (8 * (where & 3))) & 0xffff;
	*val = v;
	return PCIBIOS_SUCCESSFUL;
}

int orion5x_pci_hw_wr_conf(int bus, int dev, u32 func, int where, int size, u32 val)
{
	if (size != 1 && size != 2 && size != 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	u32 addr = PCI_CONF_ADDR_EN | (u32(bus) & 0xff) << 16 | (u32(dev) & 0x1f) << 11 | (func & 7) << 8 |
		   (u32(where) & 0xfc);
	ovrin::spin_lock_irqsave_guard lock(orion5x_pci_lock);
	*pci_reg(PCI_CONF_ADDR) = addr;
	volatile void __iomem *data = reinterpret_cast<volatile u8 __iomem *>(pci_reg(PCI_CONF_DATA)) + (where & 3);
	if (size == 4)
		writel_relaxed(val, pci_reg(PCI_CONF_DATA));
	else if (size == 2)
		writew_relaxed(u16(val), data);
	else
		writeb_relaxed(u8(val), data);
	return PCIBIOS_SUCCESSFUL;
}

int orion5x_pci_local_bus_nr()
{
	u32 p2p = *pci_reg(PCI_P2P_CONF);
	if (pcix_mode()) {
		u32 status;
		orion5x_pci_hw_rd_conf(int((p2p >> 16) & 0xff), int((p2p >> 24) & 0x1f), 0, PCIX_STAT, 4, &status);
		return int((status >> 8) & 0xff);
	}
	return int((p2p >> 16) & 0xff);
}

int orion5x_pci_local_dev_nr()
{
	return int((*pci_reg(PCI_P2P_CONF) >> 24) & 0x1f);
}

void orion5x_pci_set_bus_nr(int nr)
{
	u32 p2p = *pci_reg(PCI_P2P_CONF);
	if (pcix_mode()) {
		int bus = int((p2p >> 16) & 0xff), dev = int((p2p >> 24) & 0x1f);
		u32 status;
		orion5x_pci_hw_rd_conf(bus, dev, 0, PCIX_STAT, 4, &status);
		status = (status & ~0xff00u) | (u32(nr) & 0xff) << 8;
		orion5x_pci_hw_wr_conf(bus, dev, 0, PCIX_STAT, 4, status);
		return;
	}
	*pci_reg(PCI_P2P_CONF) = (p2p & ~0x00ff0000u) | (u32(nr) & 0xff) << 16;
}

bool orion5x_pci_valid_config(int bus, u32 devfn)
{
	if (bus == orion5x_pci_local_bus_nr()) {
		// The bridge itself has function 0 only.
		if (PCI_SLOT(devfn) == 0 && PCI_FUNC(devfn) != 0)
			return false;
		if (orion5x_pci_cardbus_mode && PCI_SLOT(devfn) > 1)
			return false;
	}
	return true;
}

} // namespace

extern "C" int orion5x_pci_rd_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (!orion5x_pci_valid_config(bus->number, devfn)) {
		*val = 0xffffffff;
		return PCIBIOS_DEVICE_NOT_FOUND;
	}
	return orion5x_pci_hw_rd_conf(bus->number, int(PCI_SLOT(devfn)), PCI_FUNC(devfn), where, size, val);
}

extern "C" int orion5x_pci_wr_conf(struct pci_bus *bus, unsigned int devfn, int where, int size, u32 val)
{
	if (!orion5x_pci_valid_config(bus->number, devfn))
		return PCIBIOS_DEVICE_NOT_FOUND;
	return orion5x_pci_hw_wr_conf(bus->number, int(PCI_SLOT(devfn)), PCI_FUNC(devfn), where, size, val);
}

namespace {

constinit struct pci_ops orion5x_pci_ops = {
	.read = orion5x_pci_rd_conf,
	.write = orion5x_pci_wr_conf,
};

// The bridge's BARs onto the DRAM chip selects.
void orion5x_setup_pci_wins()
{
	const struct mbus_dram_target_info *dram = mv_mbus_dram_info();
	int bus = orion5x_pci_local_bus_nr();
	u32 win_enable = 0xffffffff;
	*pci_reg(PCI_BAR_EN) = win_enable;

	for (int i = 0; dram && i < dram->num_cs && i < 4; i++) {
		const struct mbus_dram_window *cs = &dram->cs[i];
		u32 func = cs->cs_index >> 1;
		int reg = (cs->cs_index & 1) ? 0x18 : 0x10;
		u32 val;
		orion5x_pci_hw_rd_conf(bus, 0, func, reg, 4, &val);
		orion5x_pci_hw_wr_conf(bus, 0, func, reg, 4, (u32(cs->base) & 0xfffff000) | (val & 0xfff));
		orion5x_pci_hw_wr_conf(bus, 0, func, reg + 4, 4, 0);
		unsigned long odd = (cs->cs_index & 1) ? 0x100 : 0, pair = 4ul * (cs->cs_index >> 1);
		*pci_reg(0xc08 + odd + pair) = u32(cs->size - 1) & 0xfffff000;
		*pci_reg(0xc48 + odd + pair) = u32(cs->base) & 0xfffff000;
		win_enable &= ~(1u << cs->cs_index);
	}
	*pci_reg(PCI_BAR_EN) = win_enable;
	*pci_reg(PCI_ADDR_DECODE_CTRL) = *pci_reg(PCI_ADDR_DECODE_CTRL) | 1;
}

int pci_setup(struct pci_sys_data *sys)
{
	orion5x_setup_pci_wins();

	// Master and decoding on at the bridge, host reordering on.
	u32 cmd;
	int bus = orion5x_pci_local_bus_nr(), dev = orion5x_pci_local_dev_nr();
	orion5x_pci_hw_rd_conf(bus, dev, 0, PCI_COMMAND, 4, &cmd);
	cmd |= PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER;
	orion5x_pci_hw_wr_conf(bus, dev, 0, PCI_COMMAND, 4, cmd);
	*pci_reg(PCI_CMD) = *pci_reg(PCI_CMD) | PCI_CMD_HOST_REORDER;

	pci_ioremap_io(unsigned(sys->busnr) * 0x10000, PCI_IO_PHYS);

	auto *res = static_cast<struct resource *>(kzalloc(sizeof(struct resource), GFP_KERNEL));
	if (!res)
		panic("pci_setup unable to alloc resources");
	res->name = "PCI Memory Space";
	res->flags = IORES_TYPE_MEM;
	res->start = PCI_MEM_PHYS;
	res->end = PCI_MEM_PHYS + MEM_SIZE - 1;
	if (request_resource(&iomem_resource, res))
		panic("Request PCI Memory resource failed\n");
	pci_add_resource_offset(&sys->resources, res, resource_size_t(sys->mem_offset));
	return 1;
}

} // namespace

extern "C" {

constinit void __iomem *orion5x_pcie_base = reinterpret_cast<void __iomem *>(ORION5X_REGS_VIRT_BASE + 0x40000);
constinit void __iomem *orion5x_pcie_wa_base = reinterpret_cast<void __iomem *>(0xfd000000UL);
constinit void __iomem *orion5x_pci_base = reinterpret_cast<void __iomem *>(ORION5X_REGS_VIRT_BASE + 0x30000);

void orion5x_pcie_id(u32 *dev, u32 *rev)
{
	*dev = u32(orion_pcie_dev_id(PCIE_BASE));
	*rev = u32(orion_pcie_rev(PCIE_BASE));
}

void orion5x_pci_disable(void)
{
	orion5x_pci_disabled = true;
}

void orion5x_pci_set_cardbus_mode(void)
{
	orion5x_pci_cardbus_mode = true;
}

int orion5x_pci_sys_setup(int nr, struct pci_sys_data *sys)
{
	vga_base = PCIE_MEM_PHYS;
	if (nr == 0) {
		orion_pcie_set_local_bus_nr(PCIE_BASE, sys->busnr);
		return pcie_setup(sys);
	}
	if (nr == 1 && !orion5x_pci_disabled) {
		orion5x_pci_set_bus_nr(sys->busnr);
		return pci_setup(sys);
	}
	return 0;
}

int orion5x_pci_sys_scan_bus(int nr, struct pci_host_bridge *bridge)
{
	auto *sys = static_cast<struct pci_sys_data *>(pci_host_bridge_priv(bridge));
	list_splice_init(&sys->resources, &bridge->windows);
	bridge->dev.parent = nullptr;
	bridge->sysdata = sys;
	bridge->busnr = sys->busnr;
	if (nr == 0)
		bridge->ops = &pcie_ops;
	else if (nr == 1)
		bridge->ops = &orion5x_pci_ops;
	else
		BUG();
	return pci_scan_root_bus_bridge(bridge);
}

int orion5x_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	(void)slot;
	(void)pin;
	if (orion5x_pci_disabled)
		return IRQ_ORION5X_PCIE0_INT;
	// Buses below the bridge's own are behind the PCIe link.
	if (dev->bus->number < orion5x_pci_local_bus_nr())
		return IRQ_ORION5X_PCIE0_INT;
	return -1;
}

} // extern "C"

// The Orion PCIe block as a root complex: its identity and link, the local
// bus number it answers as, the inbound windows onto DRAM, and the
// configuration cycles through its address and data registers (or the
// configuration window of the SoCs whose reads need it).
#include <asm/io.h>
#include <asm/plat-orion.h>
#include <ovrin/delay.h>
#include <ovrin/mbus.h>
#include <ovrin/pci.h>
#include <ovrin/pci_regs.h>

namespace {

constexpr unsigned long DEV_ID = 0x0000, CMD = 0x0004, DEV_REV = 0x0008, BAR_LO_1 = 0x0018, BAR_HI_1 = 0x001c,
			BAR_LO_2 = 0x0020, BAR_HI_2 = 0x0024, HEADER_LOG_4 = 0x0128, BAR_CTRL_1 = 0x1804,
			BAR_CTRL_2 = 0x1808, CONF_ADDR = 0x18f8, CONF_DATA = 0x18fc, MASK = 0x1910, CTRL = 0x1a00,
			STAT = 0x1a04, DEBUG_CTRL = 0x1a60;
constexpr u32 DEBUG_SOFT_RESET = 1u << 20, MASK_INTX = 0xfu << 24, CONF_ADDR_EN = 1u << 31;

unsigned long win_ctrl(int n)
{
	return n < 5 ? 0x1820 + 16ul * unsigned(n) : 0x1880;
}
unsigned long win_base(int n)
{
	return n < 5 ? 0x1824 + 16ul * unsigned(n) : 0x1884;
}
unsigned long win_remap(int n)
{
	return n < 5 ? 0x182c + 16ul * unsigned(n) : 0x188c;
}

volatile void __iomem *at(void __iomem *base, unsigned long off)
{
	return static_cast<u8 __iomem *>(base) + off;
}

u32 rd(void __iomem *base, unsigned long off)
{
	return readl_relaxed(at(base, off));
}

void wr(void __iomem *base, unsigned long off, u32 v)
{
	writel_relaxed(v, at(base, off));
}

// Bus, device, function and register (offset bits 11-8 in 27-24).
u32 conf_word(struct pci_bus *bus, u32 devfn, int where)
{
	u32 w = u32(where);
	return (u32(bus->number) & 0xff) << 16 | (PCI_SLOT(devfn) & 0x1f) << 11 | (PCI_FUNC(devfn) & 7) << 8 |
	       (w & 0xf00) << 16 | (w & 0xfc);
}

u32 lane(u32 v, int where, int size)
{
	if (size == 1)
		return (v >> (8 * (where & 3))) & 0xff;
	if (size == 2)
		return (v >> (8 * (where & 3))) & 0xffff;
	return v;
}

} // namespace

extern "C" {

int orion_pcie_dev_id(void __iomem *base)
{
	return int(rd(base, DEV_ID) >> 16);
}

int orion_pcie_rev(void __iomem *base)
{
	return int(rd(base, DEV_REV) & 0xff);
}

int orion_pcie_link_up(void __iomem *base)
{
	return !(rd(base, STAT) & 1);
}

int orion_pcie_x4_mode(void __iomem *base)
{
	return !(rd(base, CTRL) & 1);
}

int orion_pcie_get_local_bus_nr(void __iomem *base)
{
	return int((rd(base, STAT) >> 8) & 0xff);
}

void orion_pcie_set_local_bus_nr(void __iomem *base, int nr)
{
	u32 stat = rd(base, STAT) & ~0xff00u;
	wr(base, STAT, stat | (u32(nr) & 0xff) << 8);
}

__cold void orion_pcie_reset(void __iomem *base)
{
	u32 reg = rd(base, DEBUG_CTRL);
	wr(base, DEBUG_CTRL, reg | DEBUG_SOFT_RESET);
	for (int i = 0; i < 20; i++) {
		mdelay(10);
		if (orion_pcie_link_up(base))
			break;
	}
	wr(base, DEBUG_CTRL, reg & ~DEBUG_SOFT_RESET);
}

void orion_pcie_setup(void __iomem *base)
{
	const struct mbus_dram_target_info *dram = mv_mbus_dram_info();

	wr(base, BAR_CTRL_1, 0);
	wr(base, BAR_CTRL_2, 0);
	wr(base, BAR_LO_1, 0);
	wr(base, BAR_HI_1, 0);
	wr(base, BAR_LO_2, 0);
	wr(base, BAR_HI_2, 0);
	for (int i = 0; i < 6; i++) {
		wr(base, win_ctrl(i), 0);
		wr(base, win_base(i), 0);
		wr(base, win_remap(i), 0);
	}

	u64 size = 0;
	for (int i = 0; dram && i < dram->num_cs && i < 4; i++) {
		const struct mbus_dram_window *cs = &dram->cs[i];
		wr(base, win_base(i), u32(cs->base) & 0xffff0000);
		wr(base, win_remap(i), 0);
		wr(base, win_ctrl(i),
		   (u32(cs->size - 1) & 0xffff0000) | u32(cs->mbus_attr) << 8 | u32(dram->mbus_dram_target_id) << 4 |
			   1);
		size += cs->size;
	}
	if (dram && dram->num_cs) {
		// BAR1 covers them all, rounded up to a power of two.
		u64 bar = 1;
		while (bar < size)
			bar <<= 1;
		wr(base, BAR_LO_1, u32(dram->cs[0].base));
		wr(base, BAR_HI_1, 0);
		wr(base, BAR_CTRL_1, (u32(bar - 1) & 0xffff0000) | 1);
	}

	wr(base, CMD, rd(base, CMD) | PCI_COMMAND_IO | PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	wr(base, MASK, rd(base, MASK) | MASK_INTX);
}

int orion_pcie_rd_conf(void __iomem *base, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val)
{
	wr(base, CONF_ADDR, CONF_ADDR_EN | conf_word(bus, devfn, where));
	*val = lane(rd(base, CONF_DATA), where, size);
	return PCIBIOS_SUCCESSFUL;
}

int orion_pcie_rd_conf_tlp(void __iomem *base, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val)
{
	wr(base, CONF_ADDR, CONF_ADDR_EN | conf_word(bus, devfn, where));
	u32 v = rd(base, CONF_DATA);
	if (bus->number != orion_pcie_get_local_bus_nr(base) || PCI_FUNC(devfn) != 0)
		v = rd(base, HEADER_LOG_4);
	*val = lane(v, where, size);
	return PCIBIOS_SUCCESSFUL;
}

int orion_pcie_rd_conf_wa(void __iomem *wa_base, struct pci_bus *bus, u32 devfn, int where, int size, u32 *val)
{
	*val = lane(rd(wa_base, conf_word(bus, devfn, where)), where, size);
	return PCIBIOS_SUCCESSFUL;
}

int orion_pcie_wr_conf(void __iomem *base, struct pci_bus *bus, u32 devfn, int where, int size, u32 val)
{
	wr(base, CONF_ADDR, CONF_ADDR_EN | conf_word(bus, devfn, where));
	volatile void __iomem *data = at(base, CONF_DATA + unsigned(where & 3));
	if (size == 4)
		writel_relaxed(val, at(base, CONF_DATA));
	else if (size == 2)
		writew_relaxed(u16(val), data);
	else if (size == 1)
		writeb_relaxed(u8(val), data);
	else
		return PCIBIOS_BAD_REGISTER_NUMBER;
	return PCIBIOS_SUCCESSFUL;
}

} // extern "C"

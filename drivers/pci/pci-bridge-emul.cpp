// The emulated PCI-to-PCI bridge: header and capability registers in
// memory with per-bit read-only, read-write and write-1-to-clear rules,
// read and write hooks for the host driver.
#include "pci-bridge-emul.h"

#include <ovrin/errno.h>
#include <ovrin/pci.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr int PCI_BRIDGE_CONF_END = 0x40;
constexpr int PCI_CAP_PCIE_START = PCI_BRIDGE_CONF_END;
constexpr int PCI_CAP_PCIE_END = PCI_CAP_PCIE_START + 0x3c;

// The header's rules, one record per 32-bit register.
constexpr struct pci_bridge_reg_behavior pci_regs_behavior[PCI_BRIDGE_CONF_END / 4] = {
	/* 0x00 vendor, device */ {.ro = ~0u},
	/* 0x04 command, status */ {.ro = 0x06b002b8, .rw = 0x00000147, .w1c = 0xf9000000},
	/* 0x08 revision, class */ {.ro = ~0u},
	/* 0x0c cache line, latency, header type, BIST */ {.ro = ~0u},
	/* 0x10 BAR 0 */ {.ro = ~0u},
	/* 0x14 BAR 1 */ {.ro = ~0u},
	/* 0x18 bus numbers, secondary latency */ {.ro = 0xff000000, .rw = 0x00ffffff},
	/* 0x1c I/O base and limit, secondary status */ {.ro = 0x06a00f0f, .rw = 0x0000f0f0, .w1c = 0xf9000000},
	/* 0x20 memory base and limit */ {.ro = 0x000f000f, .rw = 0xfff0fff0},
	/* 0x24 prefetchable base and limit */ {.ro = 0x000f000f, .rw = 0xfff0fff0},
	/* 0x28 prefetchable base, upper */ {.rw = ~0u},
	/* 0x2c prefetchable limit, upper */ {.rw = ~0u},
	/* 0x30 I/O base and limit, upper */ {.rw = ~0u},
	/* 0x34 capabilities pointer */ {.ro = 0x000000ff},
	/* 0x38 expansion ROM */ {.ro = ~0u},
	/* 0x3c interrupt line and pin, bridge control */ {.ro = 0x0080ff00, .rw = 0x0b6f00ff, .w1c = 0x04000000},
};

// The capability's rules, relative to its start.
constexpr struct pci_bridge_reg_behavior pcie_cap_regs_behavior[(PCI_CAP_PCIE_END - PCI_CAP_PCIE_START) / 4] = {
	/* 0x00 id, next, capabilities */ {.ro = 0x7fffffff},
	/* 0x04 device capabilities */ {.ro = 0x0000803f},
	/* 0x08 device control and status */ {.ro = 0x00300000, .rw = 0x00007fff, .w1c = 0x000f0000},
	/* 0x0c link capabilities */ {.ro = 0xff7bffff},
	/* 0x10 link control and status */ {.ro = 0x3fff0000, .rw = 0x0000cefb, .w1c = 0xc0000000},
	/* 0x14 slot capabilities */ {.ro = ~0u},
	/* 0x18 slot control and status */ {.ro = 0x00e00000, .rw = 0x00007fff, .w1c = 0x011f0000},
	/* 0x1c root control, root capabilities */ {.ro = 0x00010000, .rw = 0x0000001f},
	/* 0x20 root status */ {.ro = 0x0002ffff, .w1c = 0x00010000},
	// The version-2 registers: nothing implemented.
};

// Which half of the space a register is in: its storage, rules and hook.
struct view {
	u32 *cfgspace;
	const struct pci_bridge_reg_behavior *behavior;
	int reg;
	bool pcie;
};

// False for offsets beyond the emulated space, which read 0 and ignore writes.
bool locate(struct pci_bridge_emul *bridge, int where, struct view *v)
{
	int reg = where & ~3;
	if (reg >= (bridge->has_pcie ? PCI_CAP_PCIE_END : PCI_CAP_PCIE_START))
		return false;
	if (bridge->has_pcie && reg >= PCI_CAP_PCIE_START) {
		v->cfgspace = reinterpret_cast<u32 *>(&bridge->pcie_conf);
		v->behavior = bridge->pcie_cap_regs_behavior;
		v->reg = reg - PCI_CAP_PCIE_START;
		v->pcie = true;
	} else {
		v->cfgspace = reinterpret_cast<u32 *>(&bridge->conf);
		v->behavior = bridge->pci_regs_behavior;
		v->reg = reg;
		v->pcie = false;
	}
	return true;
}

u32 read_reg(struct pci_bridge_emul *bridge, const struct view &v)
{
	u32 value = 0;
	const struct pci_bridge_emul_ops *ops = bridge->ops;
	auto hook = !ops ? nullptr : v.pcie ? ops->read_pcie : ops->read_base;
	if (!hook || hook(bridge, v.reg, &value) == PCI_BRIDGE_EMUL_NOT_HANDLED)
		value = v.cfgspace[v.reg / 4];
	const struct pci_bridge_reg_behavior &b = v.behavior[v.reg / 4];
	return value & (b.ro | b.rw | b.w1c);
}

} // namespace

extern "C" {

int pci_bridge_emul_init(struct pci_bridge_emul *bridge, unsigned int flags)
{
	bridge->conf.class_revision |= PCI_CLASS_BRIDGE_PCI << 16;
	bridge->conf.header_type = PCI_HEADER_TYPE_BRIDGE;
	bridge->conf.cache_line_size = 0x10;
	bridge->conf.status = PCI_STATUS_CAP_LIST;
	bridge->pci_regs_behavior = static_cast<struct pci_bridge_reg_behavior *>(
		kmemdup(pci_regs_behavior, sizeof(pci_regs_behavior), GFP_KERNEL));
	if (!bridge->pci_regs_behavior)
		return -ENOMEM;

	if (bridge->has_pcie) {
		bridge->conf.capabilities_pointer = PCI_CAP_PCIE_START;
		bridge->conf.status |= PCI_STATUS_CAP_LIST;
		bridge->pcie_conf.cap_id = PCI_CAP_ID_EXP;
		bridge->pcie_conf.cap |= PCI_EXP_TYPE_ROOT_PORT << 4;
		bridge->pcie_cap_regs_behavior = static_cast<struct pci_bridge_reg_behavior *>(
			kmemdup(pcie_cap_regs_behavior, sizeof(pcie_cap_regs_behavior), GFP_KERNEL));
		if (!bridge->pcie_cap_regs_behavior) {
			kfree(bridge->pci_regs_behavior);
			bridge->pci_regs_behavior = nullptr;
			return -ENOMEM;
		}
		// What only conventional PCI has is reserved on PCI Express.
		struct pci_bridge_reg_behavior *b = bridge->pci_regs_behavior;
		b[PCI_CACHE_LINE_SIZE / 4].ro &= ~0x0000ff00u;
		b[PCI_COMMAND / 4].ro &= ~(0x000002b8u | 0x06a00000u);
		b[PCI_PRIMARY_BUS / 4].ro &= ~0xff000000u;
		b[PCI_IO_BASE / 4].ro &= ~0x06a00000u;
		b[PCI_INTERRUPT_LINE / 4].rw &= ~0x0b200000u;
		b[PCI_INTERRUPT_LINE / 4].ro &= ~0x00800000u;
		b[PCI_INTERRUPT_LINE / 4].w1c &= ~0x04000000u;
	}

	if (flags & PCI_BRIDGE_EMUL_NO_PREFETCHABLE_BAR) {
		bridge->pci_regs_behavior[PCI_PREF_MEMORY_BASE / 4].ro = ~0u;
		bridge->pci_regs_behavior[PCI_PREF_MEMORY_BASE / 4].rw = 0;
	}
	return 0;
}

void pci_bridge_emul_cleanup(struct pci_bridge_emul *bridge)
{
	kfree(bridge->pcie_cap_regs_behavior);
	kfree(bridge->pci_regs_behavior);
	bridge->pcie_cap_regs_behavior = nullptr;
	bridge->pci_regs_behavior = nullptr;
}

int pci_bridge_emul_conf_read(struct pci_bridge_emul *bridge, int where, int size, u32 *value)
{
	if (size != 1 && size != 2 && size != 4)
		return PCIBIOS_BAD_REGISTER_NUMBER;
	struct view v;
	if (!locate(bridge, where, &v)) {
		*value = 0;
		return PCIBIOS_SUCCESSFUL;
	}
	u32 word = read_reg(bridge, v);
	int shift = (where & 3) * 8;
	if (size == 1)
		*value = (word >> shift) & 0xff;
	else if (size == 2)
		*value = (word >> shift) & 0xffff;
	else
		*value = word;
	return PCIBIOS_SUCCESSFUL;
}

int pci_bridge_emul_conf_write(struct pci_bridge_emul *bridge, int where, int size, u32 value)
{
	struct view v;
	if (!locate(bridge, where, &v))
		return PCIBIOS_SUCCESSFUL;
	int shift = (where & 3) * 8;
	u32 mask;
	if (size == 4)
		mask = 0xffffffff;
	else if (size == 2)
		mask = 0xffffu << shift;
	else if (size == 1)
		mask = 0xffu << shift;
	else
		return PCIBIOS_BAD_REGISTER_NUMBER;

	u32 old = read_reg(bridge, v);
	const struct pci_bridge_reg_behavior &b = v.behavior[v.reg / 4];
	u32 written = value << shift;
	u32 new_ = old & (~mask | ~b.rw);
	new_ |= written & (b.rw & mask);
	new_ &= ~(written & (b.w1c & mask));
	v.cfgspace[v.reg / 4] = new_;

	// The hook sees exactly the status bits the writer clears.
	new_ &= ~(b.w1c & ~mask);
	new_ |= written & (b.w1c & mask);
	const struct pci_bridge_emul_ops *ops = bridge->ops;
	auto hook = !ops ? nullptr : v.pcie ? ops->write_pcie : ops->write_base;
	if (hook)
		hook(bridge, v.reg, old, new_, mask);
	return PCIBIOS_SUCCESSFUL;
}

} // extern "C"

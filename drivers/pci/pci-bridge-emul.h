// An emulated PCI-to-PCI bridge: the type-1 header (and, optionally, a
// PCI Express capability behind it) of a root port that has none in
// hardware, kept in memory with the access rules of each bit, for host
// drivers that present their ports to the PCI core as bridges.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// The type-1 header, offsets 0x00 to 0x3f.
struct pci_bridge_emul_conf {
	u16 vendor;
	u16 device;
	u16 command;
	u16 status;
	u32 class_revision;
	u8 cache_line_size;
	u8 latency_timer;
	u8 header_type;
	u8 bist;
	u32 bar[2];
	u8 primary_bus;
	u8 secondary_bus;
	u8 subordinate_bus;
	u8 secondary_latency_timer;
	u8 iobase;
	u8 iolimit;
	u16 secondary_status;
	u16 membase;
	u16 memlimit;
	u16 pref_mem_base;
	u16 pref_mem_limit;
	u32 prefbaseupper;
	u32 preflimitupper;
	u16 iobaseupper;
	u16 iolimitupper;
	u8 capabilities_pointer;
	u8 reserve[3];
	u32 romaddr;
	u8 intline;
	u8 intpin;
	u16 bridgectrl;
};
static_assert(sizeof(struct pci_bridge_emul_conf) == 0x40, "the type-1 header is 64 bytes");

// The PCI Express capability, offsets 0x40 to 0x7b.
struct pci_bridge_emul_pcie_conf {
	u8 cap_id;
	u8 next;
	u16 cap;
	u32 devcap;
	u16 devctl;
	u16 devsta;
	u32 lnkcap;
	u16 lnkctl;
	u16 lnksta;
	u32 slotcap;
	u16 slotctl;
	u16 slotsta;
	u16 rootctl;
	u16 rootcap;
	u32 rootsta;
	u32 devcap2;
	u16 devctl2;
	u16 devsta2;
	u32 lnkcap2;
	u16 lnkctl2;
	u16 lnksta2;
	u32 slotcap2;
	u16 slotctl2;
	u16 slotsta2;
};
static_assert(sizeof(struct pci_bridge_emul_pcie_conf) == 0x3c, "the capability is 60 bytes");

// Answers of the read hooks.
enum pci_bridge_emul_handler_state {
	PCI_BRIDGE_EMUL_HANDLED = 0,
	PCI_BRIDGE_EMUL_NOT_HANDLED = 1,
};

struct pci_bridge_emul;

// The host driver's hooks, each optional: reads may supply live values,
// writes are told after the value is stored.
struct pci_bridge_emul_ops {
	enum pci_bridge_emul_handler_state (*read_base)(struct pci_bridge_emul *bridge, int reg, u32 *value);
	enum pci_bridge_emul_handler_state (*read_pcie)(struct pci_bridge_emul *bridge, int reg, u32 *value);
	void (*write_base)(struct pci_bridge_emul *bridge, int reg, u32 old, u32 new_, u32 mask);
	void (*write_pcie)(struct pci_bridge_emul *bridge, int reg, u32 old, u32 new_, u32 mask);
};

// Which bits of a 32-bit register are read-only, read-write and
// write-1-to-clear; the others are reserved and read 0.
struct pci_bridge_reg_behavior {
	u32 ro;
	u32 rw;
	u32 w1c;
};

struct pci_bridge_emul {
	struct pci_bridge_emul_conf conf;
	struct pci_bridge_emul_pcie_conf pcie_conf;
	const struct pci_bridge_emul_ops *ops;
	struct pci_bridge_reg_behavior *pci_regs_behavior;
	struct pci_bridge_reg_behavior *pcie_cap_regs_behavior;
	void *data;
	bool has_pcie;
};

// pci_bridge_emul_init's flags: the bridge has no prefetchable window.
#define PCI_BRIDGE_EMUL_NO_PREFETCHABLE_BAR 0x1

__BEGIN_DECLS
// After the identity fields, has_pcie, data and ops are filled in: 0 or -ENOMEM.
int pci_bridge_emul_init(struct pci_bridge_emul *bridge, unsigned int flags);
void pci_bridge_emul_cleanup(struct pci_bridge_emul *bridge);
// The configuration accessors of the bridge's function: PCI status codes.
int pci_bridge_emul_conf_read(struct pci_bridge_emul *bridge, int where, int size, u32 *value);
int pci_bridge_emul_conf_write(struct pci_bridge_emul *bridge, int where, int size, u32 value);
__END_DECLS

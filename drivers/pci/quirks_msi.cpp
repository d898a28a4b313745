// MSI and interrupt quirks: devices and chipsets kept away from MSI,
// broken INTx masking and MSI-with-INTx-disable, the HyperTransport MSI
// mappings of HT chipsets, and interrupt sources firmware left enabled or
// misrouted.
#include "quirks.h"

#include <asm/io.h>
#include <ovrin/delay.h>
#include <ovrin/printk.h>

namespace {

constexpr int ht_captype_slave = 0x00, ht_captype_msi_mapping = 0xa8;
constexpr u8 ht_msi_flags_enable = 0x1;

// The state of the first readable MSI mapping.
bool msi_ht_cap_enabled(struct pci_dev *dev)
{
	for (int pos = pci_find_ht_capability(dev, ht_captype_msi_mapping); pos;
	     pos = pci_find_next_ht_capability(dev, pos, ht_captype_msi_mapping)) {
		u8 flags;
		if (pci_read_config_byte(dev, pos + 2, &flags) == PCIBIOS_SUCCESSFUL) {
			pci_info(dev, "Found %s HT MSI Mapping\n",
				 (flags & ht_msi_flags_enable) ? "enabled" : "disabled");
			return flags & ht_msi_flags_enable;
		}
	}
	return false;
}

void set_msi_mappings(struct pci_dev *dev, bool on)
{
	for (int pos = pci_find_ht_capability(dev, ht_captype_msi_mapping); pos;
	     pos = pci_find_next_ht_capability(dev, pos, ht_captype_msi_mapping)) {
		u8 flags;
		if (pci_read_config_byte(dev, pos + 2, &flags) != PCIBIOS_SUCCESSFUL)
			continue;
		pci_info(dev, on ? "Enabling HT MSI Mapping\n" : "Disabling HT MSI Mapping\n");
		pci_write_config_byte(dev, pos + 2,
				      on ? (flags | ht_msi_flags_enable) : (flags & ~ht_msi_flags_enable));
	}
}

// 0: no mapping; 1: mappings, all off; 2: one is on.
int ht_check_msi_mapping(struct pci_dev *dev)
{
	int found = 0;
	for (int pos = pci_find_ht_capability(dev, ht_captype_msi_mapping); pos;
	     pos = pci_find_next_ht_capability(dev, pos, ht_captype_msi_mapping)) {
		u8 flags;
		if (!found)
			found = 1;
		pci_read_config_byte(dev, pos + 2, &flags);
		if (flags & ht_msi_flags_enable)
			return 2;
	}
	return found;
}

void no_msi_below(struct pci_dev *dev)
{
	pci_warn(dev, "MSI quirk detected; subordinate MSI disabled\n");
	dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MSI;
}

// Whether function 0 of a later slot (before the next HT host interface)
// has an MSI mapping.
int host_bridge_with_leaf(struct pci_dev *host_bridge)
{
	int found = 0;
	unsigned pos;
	for (unsigned slot = PCI_SLOT(host_bridge->devfn) + 1; slot < 32; slot++) {
		struct pci_dev *dev = pci_get_slot(host_bridge->bus, PCI_DEVFN(slot, 0));
		if (!dev)
			continue;
		// The next interface starts a chain of its own.
		pos = static_cast<unsigned>(pci_find_ht_capability(dev, ht_captype_slave));
		if (pos) {
			pci_dev_put(dev);
			break;
		}
		if (ht_check_msi_mapping(dev)) {
			found = 1;
			pci_dev_put(dev);
			break;
		}
		pci_dev_put(dev);
	}
	return found;
}

constexpr int ht_cmd_master_dir = 1 << 10;
constexpr int ht_link_end_of_chain = 1 << 6;

bool is_end_of_ht_chain(struct pci_dev *dev)
{
	int pos = pci_find_ht_capability(dev, ht_captype_slave);
	if (!pos)
		return false;
	u16 flags;
	pci_read_config_word(dev, pos + 2, &flags);
	int ctrl_off = (flags & ht_cmd_master_dir) ? 4 : 8;
	u16 ctrl;
	pci_read_config_word(dev, pos + ctrl_off, &ctrl);
	return ctrl & ht_link_end_of_chain;
}

void nv_ht_enable_msi_mapping(struct pci_dev *dev)
{
	struct pci_dev *host_bridge = nullptr;
	for (int slot = static_cast<int>(PCI_SLOT(dev->devfn)); slot >= 0; slot--) {
		host_bridge = pci_get_slot(dev->bus, PCI_DEVFN(slot, 0));
		if (!host_bridge)
			continue;
		if (pci_find_ht_capability(host_bridge, ht_captype_slave))
			break;
		pci_dev_put(host_bridge);
		host_bridge = nullptr;
	}
	if (!host_bridge)
		return;
	// The end of a chain with a leaf keeps its mapping as it is.
	if (!(host_bridge == dev && is_end_of_ht_chain(host_bridge) && host_bridge_with_leaf(host_bridge))) {
		if (!msi_ht_cap_enabled(host_bridge))
			set_msi_mappings(dev, true);
	}
	pci_dev_put(host_bridge);
}

void nv_msi_ht_cap_quirk(struct pci_dev *dev, bool all)
{
	int found = ht_check_msi_mapping(dev);
	if (!found)
		return;
	struct pci_dev *host_bridge = pci_get_domain_bus_and_slot(pci_domain_nr(dev->bus), 0, PCI_DEVFN(0, 0));
	if (!host_bridge) {
		pci_warn(dev, "nv_msi_ht_cap_quirk didn't locate host bridge\n");
		return;
	}
	if (pci_find_ht_capability(host_bridge, ht_captype_slave)) {
		// The host link is HyperTransport.
		if (found == 1) {
			if (all)
				set_msi_mappings(dev, true);
			else
				nv_ht_enable_msi_mapping(dev);
		}
	} else if (found == 2) {
		set_msi_mappings(dev, false);
	}
	pci_dev_put(host_bridge);
}

constexpr u16 mellanox_broken_intx_devs[] = {
	0x6340, 0x634a, 0x6354, 0x6732, 0x673c, 0x6368, 0x6750, 0x6372, 0x675a, 0x6764, 0x6746, 0x676e, 0x1003, 0x1007,
};

// The window of bus-0 slots that are a VIA south bridge's internal
// devices (low -1: no V-Link bridge seen).
int via_vlink_dev_lo = -1, via_vlink_dev_hi = 18;

} // namespace

extern "C" {

void quirk_no_msi(struct pci_dev *dev)
{
	pci_info(dev, "avoiding MSI to work around a hardware defect\n");
	dev->no_msi = 1;
}

void pci_quirk_nvidia_tegra_disable_rp_msi(struct pci_dev *dev)
{
	// These ports signal PME and AER through INTx only.
	dev->no_msi = 1;
}

void quirk_pcie_mch(struct pci_dev *pdev)
{
	pdev->no_msi = 1;
}

void quirk_pcie_pxh(struct pci_dev *dev)
{
	dev->no_msi = 1;
	pci_warn(dev, "PXH quirk detected; SHPC device MSI disabled\n");
}

void quirk_al_msi_disable(struct pci_dev *dev)
{
	dev->no_msi = 1;
	pci_warn(dev, "Disabling MSI/MSI-X\n");
}

void quirk_fsl_no_msi(struct pci_dev *pdev)
{
	if (pci_is_pcie(pdev) && pci_pcie_type(pdev) == PCI_EXP_TYPE_ROOT_PORT)
		pdev->no_msi = 1;
}

void quirk_thunderbolt_hotplug_msi(struct pci_dev *pdev)
{
	if (pdev->is_hotplug_bridge && (pdev->device != 0x1547 || pdev->revision <= 1))
		pdev->no_msi = 1;
}

void pci_fixup_no_msi_no_pme(struct pci_dev *dev)
{
	pci_info(dev, "MSI is not implemented on this device, disabling it\n");
	dev->no_msi = 1;
	pci_info(dev, "PME# is unreliable, disabling it\n");
	dev->pme_support = 0;
}

void nvenet_msi_disable(struct pci_dev *)
{
	// Only two desktop boards named by firmware tables need this; this
	// system has no such tables.
}

void quirk_disable_all_msi(struct pci_dev *dev)
{
	pci_no_msi();
	pci_warn(dev, "MSI quirk detected; MSI disabled\n");
}

void quirk_disable_msi(struct pci_dev *dev)
{
	if (dev->subordinate)
		no_msi_below(dev);
}

void quirk_amd_780_apc_msi(struct pci_dev *host_bridge)
{
	struct pci_dev *apc_bridge = pci_get_slot(host_bridge->bus, PCI_DEVFN(1, 0));
	if (apc_bridge) {
		if (apc_bridge->device == 0x9602)
			quirk_disable_msi(apc_bridge);
		pci_dev_put(apc_bridge);
	}
}

void quirk_msi_ht_cap(struct pci_dev *dev)
{
	if (dev->subordinate && !msi_ht_cap_enabled(dev))
		no_msi_below(dev);
}

void quirk_nvidia_ck804_msi_ht_cap(struct pci_dev *dev)
{
	if (!dev->subordinate)
		return;
	// The mapping may be on the chip's function 0 instead.
	struct pci_dev *pdev = pci_get_slot(dev->bus, 0);
	if (!pdev)
		return;
	if (!msi_ht_cap_enabled(pdev) && !msi_ht_cap_enabled(dev))
		no_msi_below(dev);
	pci_dev_put(pdev);
}

void ht_enable_msi_mapping(struct pci_dev *dev)
{
	set_msi_mappings(dev, true);
}

void nv_msi_ht_cap_quirk_all(struct pci_dev *dev)
{
	if (pci_msi_enabled())
		nv_msi_ht_cap_quirk(dev, true);
}

void nv_msi_ht_cap_quirk_leaf(struct pci_dev *dev)
{
	if (pci_msi_enabled())
		nv_msi_ht_cap_quirk(dev, false);
}

void quirk_msi_intx_disable_bug(struct pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG;
}

void quirk_msi_intx_disable_ati_bug(struct pci_dev *dev)
{
	// Only with an SB700/SB800 SMBus function of these revisions.
	struct pci_dev *p = pci_get_device(0x1002, 0x4385, nullptr);
	if (!p)
		return;
	if (p->revision >= 0x30 && p->revision <= 0x3a)
		dev->dev_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG;
	pci_dev_put(p);
}

void quirk_msi_intx_disable_qca_bug(struct pci_dev *dev)
{
	if (dev->revision < 0x18) {
		pci_info(dev, "set MSI_INTX_DISABLE_BUG flag\n");
		dev->dev_flags |= PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG;
	}
}

void nvidia_ion_ahci_fixup(struct pci_dev *pdev)
{
	pdev->dev_flags |= PCI_DEV_FLAGS_HAS_MSI_MASKING;
}

void quirk_broken_intx_masking(struct pci_dev *dev)
{
	dev->broken_intx_masking = 1;
}

void mellanox_check_broken_intx_masking(struct pci_dev *pdev)
{
	for (u16 id : mellanox_broken_intx_devs) {
		if (pdev->device == id) {
			pdev->broken_intx_masking = 1;
			return;
		}
	}
	// ConnectX-4 and ConnectX-4 Lx mask INTx from firmware 12.14 / 14.14 on.
	if (pdev->device != 0x1013 && pdev->device != 0x1015)
		return;
	if (pci_enable_device_mem(pdev)) {
		pci_warn(pdev, "Can't enable device memory\n");
		return;
	}
	void __iomem *fw = pci_iomap(pdev, 0, 4);
	if (!fw) {
		pci_warn(pdev, "Can't map ConnectX-4 initialization segment\n");
	} else {
		u8 __iomem *b = static_cast<u8 __iomem *>(fw);
		u32 rev = __builtin_bswap32(readl_relaxed(b));
		u32 sub = __builtin_bswap32(readl_relaxed(b + 4));
		unsigned major = rev & 0xffff, minor = rev >> 16, subminor = sub & 0xffff;
		if (minor < 14 || minor > 99) {
			pci_warn(pdev,
				 "ConnectX-4: FW %u.%u.%u doesn't support INTx masking, disabling. Please upgrade FW "
				 "to %d.14.1100 and up for INTx support\n",
				 major, minor, subminor, pdev->device == 0x1013 ? 12 : 14);
			pdev->broken_intx_masking = 1;
		}
		pci_iounmap(pdev, fw);
	}
	pci_disable_device(pdev);
}

void quirk_e100_interrupt(struct pci_dev *dev)
{
	switch (dev->device) {
	case 0x1029:
	case 0x1030 ... 0x1034:
	case 0x1038 ... 0x103e:
	case 0x1050 ... 0x1057:
	case 0x1059:
	case 0x1064 ... 0x106b:
	case 0x1091 ... 0x1095:
	case 0x1209:
	case 0x1229:
	case 0x2449:
	case 0x2459:
	case 0x245d:
	case 0x27dc:
		break;
	default:
		return;
	}
	u16 command;
	pci_read_config_word(dev, PCI_COMMAND, &command);
	if (!(command & PCI_COMMAND_MEMORY) || !pci_resource_start(dev, 0))
		return;
	// Registers of a function out of D0 are not there.
	if (dev->pm_cap) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		if ((pmcsr & PCI_PM_CTRL_STATE_MASK) != 0)
			return;
	}
	void __iomem *csr = ioremap(pci_resource_start(dev, 0), 8);
	if (!csr) {
		pci_warn(dev, "Can't map e100 registers\n");
		return;
	}
	u8 __iomem *mask = static_cast<u8 __iomem *>(csr) + 3;
	if (!readb_relaxed(mask)) {
		pci_warn(dev, "Firmware left e100 interrupts enabled; disabling\n");
		writeb_relaxed(1, mask);
	}
	iounmap(csr);
}

void disable_igfx_irq(struct pci_dev *dev)
{
	void __iomem *regs = pci_iomap(dev, 0, 0);
	if (!regs) {
		pci_warn(dev, "igfx quirk: Can't iomap PCI device\n");
		return;
	}
	u8 __iomem *ier = static_cast<u8 __iomem *>(regs) + 0x4400c;
	if (readl_relaxed(ier)) {
		pci_warn(dev, "BIOS left Intel GPU interrupts enabled; disabling\n");
		writel_relaxed(0, ier);
	}
	pci_iounmap(dev, regs);
}

void nvbridge_check_legacy_irq_routing(struct pci_dev *dev)
{
	if (!pci_find_capability(dev, PCI_CAP_ID_HT))
		return;
	u32 cfg;
	pci_read_config_dword(dev, 0x74, &cfg);
	if (cfg & ((1u << 2) | (1u << 15))) {
		pr_info("Rewriting IRQ routing register on MCP55\n");
		cfg &= ~((1u << 2) | (1u << 15));
		pci_write_config_dword(dev, 0x74, cfg);
	}
}

void quirk_via_bridge(struct pci_dev *dev)
{
	switch (dev->device) {
	case 0x0686:
		// Its own slot is the only internal device.
		via_vlink_dev_lo = static_cast<int>(PCI_SLOT(dev->devfn));
		via_vlink_dev_hi = static_cast<int>(PCI_SLOT(dev->devfn));
		break;
	case 0x3227:
	case 0x3337:
		via_vlink_dev_lo = 15;
		break;
	case 0x3177:
		via_vlink_dev_lo = 16;
		break;
	case 0x8231:
	case 0x3074:
	case 0x3147:
	case 0x3109:
		via_vlink_dev_lo = 17;
		break;
	default:
		break;
	}
}

void quirk_via_vlink(struct pci_dev *dev)
{
	if (via_vlink_dev_lo == -1)
		return;
	int slot = static_cast<int>(PCI_SLOT(dev->devfn));
	if (!dev->irq || dev->irq > 15 || dev->bus->number != 0 || slot > via_vlink_dev_hi || slot < via_vlink_dev_lo)
		return;
	u8 irq;
	pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	if (irq != dev->irq) {
		pci_info(dev, "VIA VLink IRQ fixup, from %d to %d\n", irq, dev->irq);
		udelay(15);
		pci_write_config_byte(dev, PCI_INTERRUPT_LINE, static_cast<u8>(dev->irq));
	}
}

void quirk_via_acpi(struct pci_dev *d)
{
	// The ACPI interrupt line.
	u8 irq;
	pci_read_config_byte(d, 0x42, &irq);
	irq &= 0xf;
	if (irq && irq != 2)
		d->irq = irq;
}

} // extern "C"

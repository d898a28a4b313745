// Link, payload and power-state quirks: payload and read-request sizes,
// extended tags, relaxed ordering and no-snoop, link retraining, PCI-X
// burst sizes, read completion coalescing; D3hot delays, D1/D2 and D3
// bans, PME support, decoding that must stay on, bridge kinds, and a PCI
// Express capability left out of the list.
#include "quirks.h"

#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

void extend_d3hot_delay(struct pci_dev *dev, unsigned delay)
{
	if (dev->d3hot_delay >= delay)
		return;
	dev->d3hot_delay = delay;
	pci_info(dev, "extending delay after power-on from D3hot to %d msec\n", delay);
}

} // namespace

extern "C" {

void fixup_mpss_256(struct pci_dev *dev)
{
	dev->pcie_mpss = 1; // 256 bytes
}

void quirk_no_ext_tags(struct pci_dev *pdev)
{
	struct pci_host_bridge *bridge = pci_find_host_bridge(pdev->bus);
	if (!bridge)
		return;
	bridge->no_ext_tags = 1;
	pci_info(pdev, "disabling Extended Tags (this device can't handle them)\n");
	pci_walk_bus(bridge->bus, pci_configure_extended_tags, nullptr);
}

void quirk_relaxedordering_disable(struct pci_dev *dev)
{
	dev->dev_flags |= PCI_DEV_FLAGS_NO_RELAXED_ORDERING;
	pci_info(dev, "Disable Relaxed Ordering Attributes to avoid PCIe Completion erratum\n");
}

void quirk_enable_clear_retrain_link(struct pci_dev *dev)
{
	dev->clear_retrain_link = 1;
	pci_info(dev, "Enable PCIe Retrain Link quirk\n");
}

// No active-state power management control here: only the report.
void quirk_disable_aspm_l0s(struct pci_dev *dev)
{
	pci_info(dev, "Disabling L0s\n");
}

void quirk_disable_aspm_l0s_l1(struct pci_dev *dev)
{
	pci_info(dev, "Disabling ASPM L0s/L1\n");
}

void quirk_amd_8131_mmrbc(struct pci_dev *dev)
{
	if (dev->subordinate && dev->revision <= 0x12) {
		pci_info(dev, "AMD8131 rev %x detected; disabling PCI-X MMRBC\n", dev->revision);
		dev->subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MMRBC;
	}
}

void quirk_intel_pcie_pm(struct pci_dev *dev)
{
	pci_pm_d3hot_delay = 120;
	dev->no_d1d2 = 1;
}

void quirk_remove_d3hot_delay(struct pci_dev *dev)
{
	dev->d3hot_delay = 0;
}

void quirk_radeon_pm(struct pci_dev *dev)
{
	if (dev->subsystem_vendor == 0x106b && dev->subsystem_device == 0x00e2)
		extend_d3hot_delay(dev, 20);
}

void quirk_ryzen_xhci_d3hot(struct pci_dev *dev)
{
	extend_d3hot_delay(dev, 20);
}

void pci_fixup_no_d0_pme(struct pci_dev *dev)
{
	pci_info(dev, "PME# does not work under D0, disabling it\n");
	dev->pme_support &= ~1u;
}

void quirk_no_ata_d3(struct pci_dev *pdev)
{
	pdev->dev_flags |= PCI_DEV_FLAGS_NO_D3;
}

void quirk_jmicron_async_suspend(struct pci_dev *dev)
{
	// Suspend is never asynchronous here: the report is all there is.
	if (dev->multifunction)
		pci_info(dev, "async suspend disabled to avoid multi-function power-on ordering issue\n");
}

void quirk_mmio_always_on(struct pci_dev *dev)
{
	dev->mmio_always_on = 1;
}

void quirk_hotplug_bridge(struct pci_dev *dev)
{
	dev->is_hotplug_bridge = 1;
}

void quirk_transparent_bridge(struct pci_dev *dev)
{
	dev->transparent = 1;
}

void quirk_brcm_5719_limit_mrrs(struct pci_dev *dev)
{
	u32 rev;
	pci_read_config_dword(dev, 0xf4, &rev);
	// Only the A0 stepping.
	if (rev == 0x05719000 && pcie_get_readrq(dev) > 2048)
		pcie_set_readrq(dev, 2048);
}

void quirk_chelsio_T5_disable_root_port_attributes(struct pci_dev *pdev)
{
	if ((pdev->device & 0xff00) != 0x5400)
		return;
	struct pci_dev *root_port = nullptr;
	for (struct pci_bus *bus = pdev->bus; bus && !pci_is_root_bus(bus); bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (bridge && pci_is_pcie(bridge) && pci_pcie_type(bridge) == PCI_EXP_TYPE_ROOT_PORT) {
			root_port = bridge;
			break;
		}
	}
	if (!root_port) {
		pci_warn(pdev, "PCIe Completion erratum may cause device errors\n");
		return;
	}
	pci_info(root_port, "Disabling No Snoop/Relaxed Ordering Attributes to avoid PCIe Completion erratum in %s\n",
		 dev_name(&pdev->dev));
	pcie_capability_clear_and_set_word(root_port, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_RELAX_EN | 0x0800 /* no snoop */,
					   0);
}

void quirk_intel_mc_errata(struct pci_dev *dev)
{
	if (pcie_bus_config == PCIE_BUS_TUNE_OFF || pcie_bus_config == PCIE_BUS_DEFAULT)
		return;
	// Read completion coalescing breaks with 256-byte payloads.
	u16 rcc;
	if (pci_read_config_word(dev, 0x48, &rcc)) {
		pci_err(dev, "Error attempting to read the read completion coalescing register\n");
		return;
	}
	if (!(rcc & (1 << 10)))
		return;
	rcc &= static_cast<u16>(~(1 << 10));
	if (pci_write_config_word(dev, 0x48, rcc)) {
		pci_err(dev, "Error attempting to write the read completion coalescing register\n");
		return;
	}
	pr_info_once("Read completion coalescing disabled due to hardware erratum relating to 256B MPS\n");
}

void quirk_nvidia_ck804_pcie_aer_ext_cap(struct pci_dev *dev)
{
	u8 b;
	if (pci_read_config_byte(dev, 0xf41, &b) == 0 && !(b & 0x20)) {
		pci_write_config_byte(dev, 0xf41, b | 0x20);
		pci_info(dev, "Linking AER extended capability\n");
	}
}

void quirk_xio2000a(struct pci_dev *dev)
{
	pci_warn(dev, "TI XIO2000a quirk detected; secondary bus fast back-to-back transfers disabled\n");
	if (!dev->subordinate)
		return;
	constexpr u16 fast_back = 0x0200; // Fast Back-to-Back Enable
	struct pci_dev *pdev;
	list_for_each_entry(pdev, &dev->subordinate->devices, bus_list) {
		u16 command;
		pci_read_config_word(pdev, PCI_COMMAND, &command);
		if (command & fast_back)
			pci_write_config_word(pdev, PCI_COMMAND, command & ~fast_back);
	}
}

void quirk_intel_qat_vf_cap(struct pci_dev *pdev)
{
	if (pdev->pcie_cap || pci_find_capability(pdev, PCI_CAP_ID_EXP))
		return;
	int pos = pci_find_capability(pdev, PCI_CAP_ID_MSI);
	if (!pos)
		return;
	u8 next_cap;
	pci_read_config_byte(pdev, pos + 1, &next_cap);
	if (next_cap)
		return;
	// A PCI Express capability at 0x50 that ends the list, but unlinked.
	constexpr int pcie_pos = 0x50;
	u16 reg16;
	pci_read_config_word(pdev, pcie_pos, &reg16);
	if (reg16 != PCI_CAP_ID_EXP)
		return;
	pdev->pcie_cap = pcie_pos;
	pci_read_config_word(pdev, pcie_pos + PCI_EXP_FLAGS, &reg16);
	pdev->pcie_flags_reg = reg16;
	pci_read_config_word(pdev, pcie_pos + PCI_EXP_DEVCAP, &reg16);
	pdev->pcie_mpss = reg16 & PCI_EXP_DEVCAP_PAYLOAD;

	pdev->cfg_size = PCI_CFG_SPACE_EXP_SIZE;
	u32 status;
	if (pci_read_config_dword(pdev, PCI_CFG_SPACE_SIZE, &status) != PCIBIOS_SUCCESSFUL || status == 0xffffffff)
		pdev->cfg_size = PCI_CFG_SPACE_SIZE;

	if (pci_find_saved_cap(pdev, PCI_CAP_ID_EXP))
		return;
	// Room for the seven control registers the capability's save keeps.
	constexpr unsigned size = 7 * sizeof(u16);
	auto *state = static_cast<struct pci_cap_saved_state *>(
		kzalloc(sizeof(struct pci_cap_saved_state) + size, GFP_KERNEL));
	if (!state)
		return;
	state->cap.cap_nr = PCI_CAP_ID_EXP;
	state->cap.cap_extended = false;
	state->cap.size = size;
	u16 *cap = reinterpret_cast<u16 *>(&state->cap.data[0]);
	static constexpr int regs[] = {PCI_EXP_DEVCTL,	PCI_EXP_LNKCTL,	 PCI_EXP_SLTCTL, PCI_EXP_RTCTL,
				       PCI_EXP_DEVCTL2, PCI_EXP_LNKCTL2, PCI_EXP_SLTCTL2};
	for (int i = 0; i < 7; i++)
		pci_read_config_word(pdev, pcie_pos + regs[i], &cap[i]);
	hlist_add_head(&state->next, &pdev->saved_cap_space);
}

} // extern "C"

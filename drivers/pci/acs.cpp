// Access Control Services (whether peer-to-peer traffic below a port is
// sent upstream), Alternative Routing-ID Interpretation on the port above
// a device that has it, and AtomicOp requests allowed only where every
// port up to the root routes them.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/printk.h>

namespace {

constinit bool acs_requested;

void std_enable_acs(struct pci_dev *dev)
{
	int pos = dev->acs_cap;
	if (!pos)
		return;
	u16 cap, ctrl;
	pci_read_config_word(dev, pos + PCI_ACS_CAP, &cap);
	pci_read_config_word(dev, pos + PCI_ACS_CTRL, &ctrl);
	ctrl |= cap & (PCI_ACS_SV | PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_UF);
	if (dev->external_facing || dev->untrusted)
		ctrl |= cap & PCI_ACS_TB;
	pci_write_config_word(dev, pos + PCI_ACS_CTRL, ctrl);
}

// Whether "disable_acs_redir=" names dev.
bool named_for_redir(struct pci_dev *dev)
{
	ovrin::spin_lock_guard guard(resource_alignment_lock);
	const char *p = disable_acs_redir_param;
	if (!p)
		return false;
	while (*p) {
		int ret = pci_dev_str_match(dev, p, &p);
		if (ret < 0) {
			static bool said;
			if (!said) {
				said = true;
				pr_info("PCI: Can't parse disable_acs_redir parameter: %s\n", disable_acs_redir_param);
			}
			return false;
		}
		if (ret == 1)
			return true;
		if (*p != ';' && *p != ',')
			return false;
		p++;
	}
	return false;
}

void disable_acs_redir(struct pci_dev *dev)
{
	if (!named_for_redir(dev))
		return;
	if (!pci_dev_specific_disable_acs_redir(dev))
		return;
	int pos = dev->acs_cap;
	if (!pos) {
		pci_warn(dev, "cannot disable ACS redirect for this hardware as it does not have ACS capabilities\n");
		return;
	}
	u16 ctrl;
	pci_read_config_word(dev, pos + PCI_ACS_CTRL, &ctrl);
	ctrl &= ~(PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_EC);
	pci_write_config_word(dev, pos + PCI_ACS_CTRL, ctrl);
	pci_info(dev, "disabled ACS redirect\n");
}

} // namespace

extern "C" {

void pci_request_acs(void)
{
	acs_requested = true;
}

void pci_enable_acs(struct pci_dev *dev)
{
	if (acs_requested && pci_dev_specific_enable_acs(dev))
		std_enable_acs(dev);
	disable_acs_redir(dev);
}

void pci_acs_init(struct pci_dev *dev)
{
	dev->acs_cap = static_cast<u16>(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ACS));
	pci_enable_acs(dev);
}

bool pci_acs_flags_enabled(struct pci_dev *pdev, u16 acs_flags)
{
	int pos = pdev->acs_cap;
	if (!pos)
		return false;
	u16 cap, ctrl;
	pci_read_config_word(pdev, pos + PCI_ACS_CAP, &cap);
	acs_flags &= (cap | PCI_ACS_EC);
	pci_read_config_word(pdev, pos + PCI_ACS_CTRL, &ctrl);
	return (ctrl & acs_flags) == acs_flags;
}

bool pci_acs_enabled(struct pci_dev *pdev, u16 acs_flags)
{
	int ret = pci_dev_specific_acs_enabled(pdev, acs_flags);
	if (ret >= 0)
		return ret > 0;
	if (!pci_is_pcie(pdev))
		return false;
	switch (pci_pcie_type(pdev)) {
	case PCI_EXP_TYPE_PCIE_BRIDGE:
	case PCI_EXP_TYPE_PCI_BRIDGE:
	case PCI_EXP_TYPE_RC_EC:
		return false;
	case PCI_EXP_TYPE_DOWNSTREAM:
	case PCI_EXP_TYPE_ROOT_PORT:
		return pci_acs_flags_enabled(pdev, acs_flags);
	case PCI_EXP_TYPE_ENDPOINT:
	case PCI_EXP_TYPE_LEG_END:
	case PCI_EXP_TYPE_UPSTREAM:
	case PCI_EXP_TYPE_RC_END:
		if (pdev->multifunction)
			return pci_acs_flags_enabled(pdev, acs_flags);
		return true;
	default:
		return true;
	}
}

bool pci_acs_path_enabled(struct pci_dev *start, struct pci_dev *end, u16 acs_flags)
{
	struct pci_dev *pdev = start;
	do {
		if (!pci_acs_enabled(pdev, acs_flags))
			return false;
		if (pci_is_root_bus(pdev->bus))
			return end == nullptr;
		struct pci_dev *parent = pdev->bus->self;
		if (pdev == end)
			break;
		pdev = parent;
	} while (true);
	return true;
}

bool pci_ari_enabled(struct pci_bus *bus)
{
	return bus->self && bus->self->ari_enabled;
}

void pci_configure_ari(struct pci_dev *dev)
{
	if (pcie_ari_disabled || !pci_is_pcie(dev) || dev->devfn)
		return;
	struct pci_dev *bridge = dev->bus->self;
	if (!bridge)
		return;
	u32 cap = 0;
	pcie_capability_read_dword(bridge, PCI_EXP_DEVCAP2, &cap);
	if (!(cap & PCI_EXP_DEVCAP2_ARI))
		return;
	if (pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI)) {
		pcie_capability_clear_and_set_word(bridge, PCI_EXP_DEVCTL2, 0, PCI_EXP_DEVCTL2_ARI);
		bridge->ari_enabled = 1;
	} else {
		pcie_capability_clear_and_set_word(bridge, PCI_EXP_DEVCTL2, PCI_EXP_DEVCTL2_ARI, 0);
		bridge->ari_enabled = 0;
	}
}

int pci_enable_atomic_ops_to_root(struct pci_dev *dev, u32 cap_mask)
{
	if (!pci_is_pcie(dev))
		return -EINVAL;
	switch (pci_pcie_type(dev)) {
	case PCI_EXP_TYPE_ENDPOINT:
	case PCI_EXP_TYPE_LEG_END:
	case PCI_EXP_TYPE_RC_END:
		break;
	default:
		return -EINVAL;
	}

	for (struct pci_bus *bus = dev->bus; bus->parent; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (!bridge)
			return -EINVAL;
		u32 cap = 0;
		pcie_capability_read_dword(bridge, PCI_EXP_DEVCAP2, &cap);
		switch (pci_pcie_type(bridge)) {
		case PCI_EXP_TYPE_ROOT_PORT:
			if ((cap & cap_mask) != cap_mask)
				return -EINVAL;
			break;
		case PCI_EXP_TYPE_UPSTREAM:
		case PCI_EXP_TYPE_DOWNSTREAM:
			if (!(cap & PCI_EXP_DEVCAP2_ATOMIC_ROUTE))
				return -EINVAL;
			if (pci_pcie_type(bridge) == PCI_EXP_TYPE_UPSTREAM) {
				u16 ctl2 = 0;
				pcie_capability_read_word(bridge, PCI_EXP_DEVCTL2, &ctl2);
				if (ctl2 & PCI_EXP_DEVCTL2_ATOMIC_EGRESS_BLOCK)
					return -EINVAL;
			}
			break;
		default:
			break;
		}
	}
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL2, 0, PCI_EXP_DEVCTL2_ATOMIC_REQ);
	return 0;
}

} // extern "C"

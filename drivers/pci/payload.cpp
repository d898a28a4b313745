// Max Payload Size, Max Read Request Size, Extended Tags and Relaxed
// Ordering of PCI Express functions: set for each function as it is added,
// and for a whole hierarchy by the policy "pci=" chose.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/printk.h>

namespace {

void configure_mps(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev) || dev->is_virtfn)
		return;
	int mps = pcie_get_mps(dev);
	int p_mps, rc;
	if (pci_pcie_type(dev) == PCI_EXP_TYPE_RC_END) {
		if (pcie_bus_config == PCIE_BUS_PEER2PEER)
			p_mps = 128;
		else
			p_mps = 128 << dev->pcie_mpss;
		rc = pcie_set_mps(dev, p_mps);
		if (rc)
			pci_warn(dev,
				 "can't set Max Payload Size to %d; if necessary, use \"pci=pcie_bus_safe\" and report "
				 "a bug\n",
				 p_mps);
		return;
	}

	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (!bridge || !pci_is_pcie(bridge))
		return;
	p_mps = pcie_get_mps(bridge);
	if (mps == p_mps)
		return;
	if (pcie_bus_config == PCIE_BUS_TUNE_OFF) {
		pci_warn(dev,
			 "Max Payload Size %d, but upstream %s set to %d; if necessary, use \"pci=pcie_bus_safe\" and "
			 "report a bug\n",
			 mps, pci_name(bridge), p_mps);
		return;
	}
	if (pcie_bus_config != PCIE_BUS_DEFAULT)
		return;

	int mpss = 128 << dev->pcie_mpss;
	if (mpss < p_mps && pci_pcie_type(bridge) == PCI_EXP_TYPE_ROOT_PORT) {
		pcie_set_mps(bridge, mpss);
		pci_info(dev, "Upstream bridge's Max Payload Size set to %d (was %d, max %d)\n", mpss, p_mps,
			 128 << bridge->pcie_mpss);
		p_mps = pcie_get_mps(bridge);
	}
	rc = pcie_set_mps(dev, p_mps);
	if (rc) {
		pci_warn(dev,
			 "can't set Max Payload Size to %d; if necessary, use \"pci=pcie_bus_safe\" and report a bug\n",
			 p_mps);
		return;
	}
	pci_info(dev, "Max Payload Size set to %d (was %d, max %d)\n", p_mps, mps, mpss);
}

void configure_relaxed_ordering(struct pci_dev *dev)
{
	if (dev->is_virtfn || !pcie_relaxed_ordering_enabled(dev))
		return;
	struct pci_dev *root = dev;
	while (root && !(pci_is_pcie(root) && pci_pcie_type(root) == PCI_EXP_TYPE_ROOT_PORT))
		root = pci_upstream_bridge(root);
	if (!root)
		return;
	if (root->dev_flags & PCI_DEV_FLAGS_NO_RELAXED_ORDERING) {
		pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_RELAX_EN, 0);
		pci_info(dev, "Relaxed Ordering disabled because the Root Port didn't support it\n");
	}
}

void configure_mrrs_perf(struct pci_dev *dev, int mps)
{
	int mrrs = mps;
	while (mrrs != pcie_get_readrq(dev) && mrrs >= 128) {
		if (!pcie_set_readrq(dev, mrrs))
			break;
		pci_warn(dev, "Failed attempting to set the MRRS\n");
		mrrs /= 2;
	}
	if (mrrs < 128)
		pci_err(dev, "MRRS was unable to be configured with a safe value.  If problems are experienced, try "
			     "running with pci=pcie_bus_safe\n");
}

} // namespace

extern "C" {

bool pcie_relaxed_ordering_enabled(struct pci_dev *dev)
{
	u16 v = 0;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &v);
	return v & PCI_EXP_DEVCTL_RELAX_EN;
}

int pci_configure_extended_tags(struct pci_dev *dev, void *)
{
	u32 cap = 0;
	u16 ctl;
	if (!pci_is_pcie(dev))
		return 0;
	pcie_capability_read_dword(dev, PCI_EXP_DEVCAP, &cap);
	if (!(cap & PCI_EXP_DEVCAP_EXT_TAG))
		return 0;
	if (pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl))
		return 0;
	struct pci_host_bridge *host = pci_find_host_bridge(dev->bus);
	if (!host)
		return 0;
	if (host->no_ext_tags) {
		if (ctl & PCI_EXP_DEVCTL_EXT_TAG) {
			pci_info(dev, "disabling Extended Tags\n");
			pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_EXT_TAG, 0);
		}
		return 0;
	}
	if (!(ctl & PCI_EXP_DEVCTL_EXT_TAG)) {
		pci_info(dev, "enabling Extended Tags\n");
		pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_EXT_TAG);
	}
	return 0;
}

void pci_configure_device(struct pci_dev *dev)
{
	configure_mps(dev);
	pci_configure_extended_tags(dev, nullptr);
	configure_relaxed_ordering(dev);
}

int pcie_find_smpss(struct pci_dev *dev, void *data)
{
	u8 *smpss = static_cast<u8 *>(data);
	if (!pci_is_pcie(dev))
		return 0;
	// A hot-plug bridge below the root may later see any device: the
	// smallest payload keeps every one of them safe.
	if (dev->is_hotplug_bridge && pci_pcie_type(dev) != PCI_EXP_TYPE_ROOT_PORT)
		*smpss = 0;
	if (*smpss > dev->pcie_mpss)
		*smpss = dev->pcie_mpss;
	return 0;
}

int pcie_bus_configure_set(struct pci_dev *dev, void *data)
{
	if (!pci_is_pcie(dev))
		return 0;
	if (pcie_bus_config == PCIE_BUS_TUNE_OFF || pcie_bus_config == PCIE_BUS_DEFAULT)
		return 0;

	int mps = 128 << *static_cast<u8 *>(data);
	int orig_mps = pcie_get_mps(dev);
	if (pcie_bus_config == PCIE_BUS_PERFORMANCE) {
		mps = 128 << dev->pcie_mpss;
		if (pci_pcie_type(dev) != PCI_EXP_TYPE_ROOT_PORT && dev->bus->self) {
			int parent = pcie_get_mps(dev->bus->self);
			if (parent < mps)
				mps = parent;
		}
	}
	if (pcie_set_mps(dev, mps))
		pci_err(dev, "Failed attempting to set the MPS\n");
	if (pcie_bus_config == PCIE_BUS_PERFORMANCE)
		configure_mrrs_perf(dev, pcie_get_mps(dev));

	pci_info(dev, "Max Payload Size set to %4d/%4d (was %4d), Max Read Rq %4d\n", pcie_get_mps(dev),
		 128 << dev->pcie_mpss, orig_mps, pcie_get_readrq(dev));
	return 0;
}

void pcie_bus_configure_settings(struct pci_bus *bus)
{
	if (!bus->self || !pci_is_pcie(bus->self))
		return;
	u8 smpss = 0;
	if (pcie_bus_config == PCIE_BUS_TUNE_OFF)
		return;
	if (pcie_bus_config == PCIE_BUS_SAFE) {
		smpss = bus->self->pcie_mpss;
		pcie_find_smpss(bus->self, &smpss);
		pci_walk_bus(bus, pcie_find_smpss, &smpss);
	}
	pcie_bus_configure_set(bus->self, &smpss);
	pci_walk_bus(bus, pcie_bus_configure_set, &smpss);
}

} // extern "C"

// Finding buses and functions: by bus number, by slot, by identifiers or
// class, with references counted; and the requester ids a function's DMA
// may carry.
#include "pci.h"

#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/preempt.h>

namespace {

struct pci_bus *pci_do_find_bus(struct pci_bus *bus, unsigned char busnr)
{
	if (bus->number == busnr)
		return bus;
	struct pci_bus *tmp;
	list_for_each_entry(tmp, &bus->children, node) {
		struct pci_bus *child = pci_do_find_bus(tmp, busnr);
		if (child)
			return child;
	}
	return nullptr;
}

int match_pci_dev_by_id(struct device *dev, const void *data)
{
	return pci_match_one_device(static_cast<const struct pci_device_id *>(data), to_pci_dev(dev)) != nullptr;
}

// The next function after from that matches the identifier; drops from.
struct pci_dev *pci_get_dev_by_id(const struct pci_device_id *id, struct pci_dev *from)
{
	struct device *dev_start = from ? &from->dev : nullptr;
	struct device *dev = bus_find_device(&pci_bus_type, dev_start, id, match_pci_dev_by_id);
	pci_dev_put(from);
	return dev ? to_pci_dev(dev) : nullptr;
}

u16 pci_devid(unsigned char bus, unsigned int devfn)
{
	return static_cast<u16>((bus << 8) | devfn);
}

} // namespace

extern "C" {

struct pci_bus *pci_find_next_bus(const struct pci_bus *from)
{
	WARN_ON(in_interrupt());
	struct pci_bus *b = nullptr;
	down_read(&pci_bus_sem);
	struct list_head *n = from ? from->node.next : pci_root_buses.next;
	if (n != &pci_root_buses)
		b = list_entry(n, struct pci_bus, node);
	up_read(&pci_bus_sem);
	return b;
}

struct pci_bus *pci_find_bus(int domain, int busnr)
{
	struct pci_bus *bus = nullptr;
	while ((bus = pci_find_next_bus(bus)) != nullptr) {
		if (pci_domain_nr(bus) != domain)
			continue;
		struct pci_bus *found = pci_do_find_bus(bus, static_cast<unsigned char>(busnr));
		if (found)
			return found;
	}
	return nullptr;
}

struct pci_dev *pci_get_slot(struct pci_bus *bus, unsigned int devfn)
{
	WARN_ON(in_interrupt());
	struct pci_dev *dev, *found = nullptr;
	down_read(&pci_bus_sem);
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->devfn == devfn) {
			found = pci_dev_get(dev);
			break;
		}
	}
	up_read(&pci_bus_sem);
	return found;
}

struct pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor, unsigned int ss_device,
			       struct pci_dev *from)
{
	WARN_ON(in_interrupt());
	struct pci_device_id id = {
		.vendor = vendor,
		.device = device,
		.subvendor = ss_vendor,
		.subdevice = ss_device,
	};
	return pci_get_dev_by_id(&id, from);
}

struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from)
{
	return pci_get_subsys(vendor, device, PCI_ANY_ID, PCI_ANY_ID, from);
}

struct pci_dev *pci_get_class(unsigned int class_, struct pci_dev *from)
{
	WARN_ON(in_interrupt());
	struct pci_device_id id = {
		.vendor = PCI_ANY_ID,
		.device = PCI_ANY_ID,
		.subvendor = PCI_ANY_ID,
		.subdevice = PCI_ANY_ID,
		.class_ = class_,
		.class_mask = PCI_ANY_ID,
	};
	return pci_get_dev_by_id(&id, from);
}

struct pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn)
{
	struct pci_dev *dev = nullptr;
	while ((dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev)) != nullptr) {
		if (pci_domain_nr(dev->bus) == domain && dev->bus->number == bus && dev->devfn == devfn)
			return dev;
	}
	return nullptr;
}

int pci_dev_present(const struct pci_device_id *ids)
{
	WARN_ON(in_interrupt());
	for (; ids->vendor || ids->subvendor || ids->class_mask; ids++) {
		struct pci_dev *found = pci_get_dev_by_id(ids, nullptr);
		if (found) {
			pci_dev_put(found);
			return 1;
		}
	}
	return 0;
}

int pci_for_each_dma_alias(struct pci_dev *pdev, int (*fn)(struct pci_dev *pdev, u16 alias, void *data), void *data)
{
	pdev = pci_real_dma_dev(pdev);
	int ret = fn(pdev, pci_devid(pdev->bus->number, pdev->devfn), data);
	if (ret)
		return ret;
	if (pdev->dma_alias_mask) {
		for (unsigned int devfn = 0; devfn < 256; devfn++) {
			if (!test_bit(devfn, pdev->dma_alias_mask))
				continue;
			ret = fn(pdev, pci_devid(pdev->bus->number, devfn), data);
			if (ret)
				return ret;
		}
	}

	for (struct pci_bus *bus = pdev->bus; !pci_is_root_bus(bus); bus = bus->parent) {
		struct pci_dev *tmp = bus->self;
		if (!tmp)
			continue;
		// An IOMMU above sees what left this bridge.
		if (tmp->dev_flags & PCI_DEV_FLAGS_BRIDGE_XLATE_ROOT)
			return ret;
		if (pci_is_pcie(tmp)) {
			switch (pci_pcie_type(tmp)) {
			case PCI_EXP_TYPE_PCI_BRIDGE:
				// Requests from behind carry the secondary bus number.
				ret = fn(tmp, pci_devid(tmp->subordinate->number, 0), data);
				break;
			case PCI_EXP_TYPE_PCIE_BRIDGE:
				ret = fn(tmp, pci_devid(tmp->bus->number, tmp->devfn), data);
				break;
			default:
				continue;
			}
		} else if (tmp->dev_flags & PCI_DEV_FLAGS_PCIE_BRIDGE_ALIAS) {
			ret = fn(tmp, pci_devid(tmp->subordinate->number, 0), data);
		} else {
			ret = fn(tmp, pci_devid(tmp->bus->number, tmp->devfn), data);
		}
		if (ret)
			return ret;
	}
	return ret;
}

} // extern "C"

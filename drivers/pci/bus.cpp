// Announcing what a scan found (final fixups, user-visible entries, driver
// binding, bus by bus and depth first) and taking functions, hierarchies
// and root buses away again: drivers stopped deepest first, then records
// unlinked and released.
#include "pci.h"

#include <ovrin/bitops.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>

extern "C" {

void pci_dev_assign_added(struct pci_dev *dev, bool added)
{
	ovrin::irq_save_guard guard;
	if (added)
		dev->priv_flags |= 1ul << PCI_DEV_ADDED;
	else
		dev->priv_flags &= ~(1ul << PCI_DEV_ADDED);
}

void pcibios_bus_add_device(struct pci_dev *)
{
}

void pci_bus_add_device(struct pci_dev *dev)
{
	pcibios_bus_add_device(dev);
	pci_fixup_device(pci_fixup_final, dev);
	pci_create_sysfs_dev_files(dev);
	pci_proc_attach_device(dev);
	pci_bridge_d3_update(dev);

	dev->match_driver = true;
	int retval = device_attach(&dev->dev);
	if (retval < 0 && retval != -EPROBE_DEFER)
		pci_warn(dev, "device attach failed (%d)\n", retval);
	pci_dev_assign_added(dev, true);
}

void pci_bus_add_devices(const struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (pci_dev_is_added(dev))
			continue;
		pci_bus_add_device(dev);
	}
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (!pci_dev_is_added(dev))
			continue;
		if (dev->subordinate)
			pci_bus_add_devices(dev->subordinate);
	}
}

void pci_remove_bus(struct pci_bus *bus)
{
	pci_proc_detach_bus(bus);
	down_write(&pci_bus_sem);
	list_del(&bus->node);
	pci_bus_release_busn_res(bus);
	up_write(&pci_bus_sem);
	if (bus->ops->remove_bus)
		bus->ops->remove_bus(bus);
	pcibios_remove_bus(bus);
	device_unregister(&bus->dev);
}

} // extern "C"

namespace {

void pci_stop_dev(struct pci_dev *dev)
{
	pci_pme_active(dev, false);
	if (pci_dev_is_added(dev)) {
		device_release_driver(&dev->dev);
		pci_proc_detach_device(dev);
		pci_remove_sysfs_dev_files(dev);
		pci_dev_assign_added(dev, false);
	}
}

void pci_destroy_dev(struct pci_dev *dev)
{
	// Never added to the device model: nothing to take down.
	if (!dev->dev.kobj.parent)
		return;
	device_del(&dev->dev);
	down_write(&pci_bus_sem);
	list_del(&dev->bus_list);
	up_write(&pci_bus_sem);
	pci_bridge_d3_update(dev);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *res = dev->resource + i;
		if (res->parent)
			release_resource(res);
	}
	put_device(&dev->dev);
}

// Deepest functions first, and on each bus the last found first.
void pci_stop_bus_device(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->subordinate;
	if (bus) {
		struct pci_dev *child, *tmp;
		list_for_each_entry_safe_reverse(child, tmp, &bus->devices, bus_list)
			pci_stop_bus_device(child);
	}
	pci_stop_dev(dev);
}

void pci_remove_bus_device(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->subordinate;
	if (bus) {
		struct pci_dev *child, *tmp;
		list_for_each_entry_safe(child, tmp, &bus->devices, bus_list)
			pci_remove_bus_device(child);
		pci_remove_bus(bus);
		dev->subordinate = nullptr;
	}
	pci_destroy_dev(dev);
}

} // namespace

extern "C" {

void pci_stop_and_remove_bus_device(struct pci_dev *dev)
{
	pci_stop_bus_device(dev);
	pci_remove_bus_device(dev);
}

void pci_stop_and_remove_bus_device_locked(struct pci_dev *dev)
{
	pci_lock_rescan_remove();
	pci_stop_and_remove_bus_device(dev);
	pci_unlock_rescan_remove();
}

void pci_stop_root_bus(struct pci_bus *bus)
{
	if (!pci_is_root_bus(bus))
		return;
	struct pci_dev *child, *tmp;
	list_for_each_entry_safe_reverse(child, tmp, &bus->devices, bus_list)
		pci_stop_bus_device(child);
	struct pci_host_bridge *host_bridge = to_pci_host_bridge(bus->bridge);
	device_release_driver(&host_bridge->dev);
}

void pci_remove_root_bus(struct pci_bus *bus)
{
	if (!pci_is_root_bus(bus))
		return;
	struct pci_host_bridge *host_bridge = to_pci_host_bridge(bus->bridge);
	struct pci_dev *child, *tmp;
	list_for_each_entry_safe(child, tmp, &bus->devices, bus_list)
		pci_remove_bus_device(child);
	if (host_bridge->domain_nr == -1)
		pci_bus_release_domain_nr(bus, host_bridge->dev.parent);
	pci_remove_bus(bus);
	host_bridge->bus = nullptr;
	device_del(&host_bridge->dev);
}

} // extern "C"

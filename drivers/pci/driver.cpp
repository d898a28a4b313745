// The "pci" bus type: drivers and the identifiers they match (static
// tables, identifiers added through "new_id", a function's driver
// override), probing, removal and shutdown, the uevent variables that name
// a function to user space, and the "pci_express" bus of port services.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/of_device.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// What a function with an override gets when no identifier matches it.
constexpr struct pci_device_id pci_device_id_any = {
	.vendor = PCI_ANY_ID,
	.device = PCI_ANY_ID,
	.subvendor = PCI_ANY_ID,
	.subdevice = PCI_ANY_ID,
};

bool table_end(const struct pci_device_id *id)
{
	return !id->vendor && !id->subvendor && !id->class_mask;
}

const struct pci_device_id *pci_match_device(struct pci_driver *drv, struct pci_dev *dev)
{
	// An override binds the function to that driver alone.
	if (dev->driver_override && strcmp(dev->driver_override, drv->name))
		return nullptr;

	const struct pci_device_id *found_id = nullptr;
	{
		ovrin::spin_lock_guard guard(drv->dynids.lock);
		struct pci_dynid *dynid;
		list_for_each_entry(dynid, &drv->dynids.list, node) {
			if (pci_match_one_device(&dynid->id, dev)) {
				found_id = &dynid->id;
				break;
			}
		}
	}
	if (!found_id)
		found_id = pci_match_id(drv->id_table, dev);
	if (!found_id && dev->driver_override)
		found_id = &pci_device_id_any;
	return found_id;
}

int pci_bus_match(struct device *dev, struct device_driver *drv)
{
	struct pci_dev *pci_dev = to_pci_dev(dev);
	if (!pci_dev->match_driver)
		return 0;
	return pci_match_device(to_pci_driver(drv), pci_dev) != nullptr;
}

int local_pci_probe(struct pci_driver *drv, struct pci_dev *pci_dev, const struct pci_device_id *id)
{
	pci_dev->is_probed = 1;
	pci_dev->driver = drv;
	int rc = drv->probe(pci_dev, id);
	pci_dev->is_probed = 0;
	if (!rc)
		return 0;
	if (rc < 0) {
		pci_dev->driver = nullptr;
		return rc;
	}
	// Only 0 means success, but the function is bound all the same.
	pci_warn(pci_dev, "Driver probe function unexpectedly returned %d\n", rc);
	return 0;
}

int pci_device_probe(struct device *dev)
{
	struct pci_dev *pci_dev = to_pci_dev(dev);
	struct pci_driver *drv = to_pci_driver(dev->driver);
	pci_assign_irq(pci_dev);
	int error = pcibios_alloc_irq(pci_dev);
	if (error < 0)
		return error;
	pci_dev_get(pci_dev);
	if (!pci_dev->driver && drv->probe) {
		const struct pci_device_id *id = pci_match_device(drv, pci_dev);
		error = id ? local_pci_probe(drv, pci_dev, id) : -ENODEV;
	}
	if (error) {
		pcibios_free_irq(pci_dev);
		pci_dev_put(pci_dev);
	}
	return error;
}

int pci_device_remove(struct device *dev)
{
	struct pci_dev *pci_dev = to_pci_dev(dev);
	struct pci_driver *drv = pci_dev->driver;
	if (drv) {
		if (drv->remove)
			drv->remove(pci_dev);
		pcibios_free_irq(pci_dev);
		pci_dev->driver = nullptr;
	}
	// Whatever state a function is left in is unknown to the next driver.
	if (pci_dev->current_state == PCI_D0)
		pci_dev->current_state = PCI_UNKNOWN;
	pci_dev_put(pci_dev);
	return 0;
}

void pci_device_shutdown(struct device *dev)
{
	struct pci_dev *pci_dev = to_pci_dev(dev);
	struct pci_driver *drv = pci_dev->driver;
	if (drv && drv->shutdown)
		drv->shutdown(pci_dev);
}

int pci_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	if (!dev)
		return -ENODEV;
	struct pci_dev *pdev = to_pci_dev(dev);
	if (add_uevent_var(env, "PCI_CLASS=%04X", pdev->class_))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_ID=%04X:%04X", pdev->vendor, pdev->device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SUBSYS_ID=%04X:%04X", pdev->subsystem_vendor, pdev->subsystem_device))
		return -ENOMEM;
	if (add_uevent_var(env, "PCI_SLOT_NAME=%s", pci_name(pdev)))
		return -ENOMEM;
	if (add_uevent_var(env, "MODALIAS=pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X", pdev->vendor, pdev->device,
			   pdev->subsystem_vendor, pdev->subsystem_device, (pdev->class_ >> 16) & 0xff,
			   (pdev->class_ >> 8) & 0xff, pdev->class_ & 0xff))
		return -ENOMEM;
	return 0;
}

int pci_bus_num_vf(struct device *)
{
	return 0;
}

int pci_dma_configure(struct device *dev)
{
	struct device *bridge = pci_get_host_bridge_device(to_pci_dev(dev));
	int ret = 0;
	if (bridge->parent && bridge->parent->of_node)
		ret = of_dma_configure_id(dev, bridge->parent->of_node, true, nullptr);
	pci_put_host_bridge_device(bridge);
	return ret;
}

ssize_t new_id_store(struct device_driver *driver, const char *buf, size_t count)
{
	struct pci_driver *pdrv = to_pci_driver(driver);
	u32 vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID, class_ = 0, class_mask = 0;
	unsigned long driver_data = 0;
	int fields = sscanf(buf, "%x %x %x %x %x %x %lx", &vendor, &device, &subvendor, &subdevice, &class_,
			    &class_mask, &driver_data);
	if (fields < 2)
		return -EINVAL;

	// A short entry the static table already covers adds nothing.
	if (fields != 7) {
		auto *pdev = static_cast<struct pci_dev *>(kzalloc(sizeof(struct pci_dev), GFP_KERNEL));
		if (!pdev)
			return -ENOMEM;
		pdev->vendor = static_cast<unsigned short>(vendor);
		pdev->device = static_cast<unsigned short>(device);
		pdev->subsystem_vendor = static_cast<unsigned short>(subvendor);
		pdev->subsystem_device = static_cast<unsigned short>(subdevice);
		pdev->class_ = class_;
		bool known = pci_match_id(pdrv->id_table, pdev) != nullptr;
		kfree(pdev);
		if (known)
			return -EEXIST;
	}

	// Driver data the driver does not know would mislead its probe.
	if (const struct pci_device_id *ids = pdrv->id_table) {
		for (; !table_end(ids); ids++)
			if (driver_data == ids->driver_data)
				break;
		if (table_end(ids))
			return -EINVAL;
	}

	int retval = pci_add_dynid(pdrv, vendor, device, subvendor, subdevice, class_, class_mask, driver_data);
	if (retval)
		return retval;
	return static_cast<ssize_t>(count);
}

ssize_t remove_id_store(struct device_driver *driver, const char *buf, size_t count)
{
	struct pci_driver *pdrv = to_pci_driver(driver);
	u32 vendor, device, subvendor = PCI_ANY_ID, subdevice = PCI_ANY_ID, class_ = 0, class_mask = 0;
	int fields = sscanf(buf, "%x %x %x %x %x %x", &vendor, &device, &subvendor, &subdevice, &class_, &class_mask);
	if (fields < 2)
		return -EINVAL;
	ovrin::spin_lock_guard guard(pdrv->dynids.lock);
	struct pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &pdrv->dynids.list, node) {
		struct pci_device_id *id = &dynid->id;
		if (id->vendor == vendor && id->device == device &&
		    (subvendor == PCI_ANY_ID || id->subvendor == subvendor) &&
		    (subdevice == PCI_ANY_ID || id->subdevice == subdevice) && !((id->class_ ^ class_) & class_mask)) {
			list_del(&dynid->node);
			kfree(dynid);
			return static_cast<ssize_t>(count);
		}
	}
	return -ENODEV;
}

DRIVER_ATTR_WO(new_id);
DRIVER_ATTR_WO(remove_id);

struct attribute *pci_drv_attrs[] = {
	&driver_attr_new_id.attr,
	&driver_attr_remove_id.attr,
	nullptr,
};

const struct attribute_group pci_drv_group = {.attrs = pci_drv_attrs};
const struct attribute_group *pci_drv_groups[] = {&pci_drv_group, nullptr};

void pci_free_dynids(struct pci_driver *drv)
{
	ovrin::spin_lock_guard guard(drv->dynids.lock);
	struct pci_dynid *dynid, *n;
	list_for_each_entry_safe(dynid, n, &drv->dynids.list, node) {
		list_del(&dynid->node);
		kfree(dynid);
	}
}

int pcie_port_bus_match(struct device *dev, struct device_driver *drv)
{
	if (drv->bus != &pcie_port_bus_type || dev->bus != &pcie_port_bus_type)
		return 0;
	struct pcie_device *pciedev = container_of(dev, struct pcie_device, device);
	struct pcie_port_service_driver *driver = container_of(drv, struct pcie_port_service_driver, driver);
	if (driver->service != pciedev->service)
		return 0;
	if (driver->port_type != PCIE_ANY_PORT && driver->port_type != pci_pcie_type(pciedev->port))
		return 0;
	return 1;
}

} // namespace

constinit struct bus_type pci_bus_type = {
	.name = "pci",
	.bus_groups = const_cast<const struct attribute_group **>(pci_bus_groups),
	.dev_groups = const_cast<const struct attribute_group **>(pci_dev_groups),
	.drv_groups = pci_drv_groups,
	.match = pci_bus_match,
	.uevent = pci_uevent,
	.probe = pci_device_probe,
	.remove = pci_device_remove,
	.shutdown = pci_device_shutdown,
	.num_vf = pci_bus_num_vf,
	.dma_configure = pci_dma_configure,
};

constinit struct bus_type pcie_port_bus_type = {
	.name = "pci_express",
	.match = pcie_port_bus_match,
};

constinit struct pci_driver pci_compat_driver = {
	.name = "compat",
};

extern "C" {

const struct pci_device_id *pci_match_one_device(const struct pci_device_id *id, const struct pci_dev *dev)
{
	if ((id->vendor == PCI_ANY_ID || id->vendor == dev->vendor) &&
	    (id->device == PCI_ANY_ID || id->device == dev->device) &&
	    (id->subvendor == PCI_ANY_ID || id->subvendor == dev->subsystem_vendor) &&
	    (id->subdevice == PCI_ANY_ID || id->subdevice == dev->subsystem_device) &&
	    !((id->class_ ^ dev->class_) & id->class_mask))
		return id;
	return nullptr;
}

const struct pci_device_id *pci_match_id(const struct pci_device_id *ids, struct pci_dev *dev)
{
	if (!ids)
		return nullptr;
	for (; !table_end(ids); ids++)
		if (pci_match_one_device(ids, dev))
			return ids;
	return nullptr;
}

int pci_add_dynid(struct pci_driver *drv, unsigned int vendor, unsigned int device, unsigned int subvendor,
		  unsigned int subdevice, unsigned int class_, unsigned int class_mask, unsigned long driver_data)
{
	auto *dynid = static_cast<struct pci_dynid *>(kzalloc(sizeof(struct pci_dynid), GFP_KERNEL));
	if (!dynid)
		return -ENOMEM;
	dynid->id.vendor = vendor;
	dynid->id.device = device;
	dynid->id.subvendor = subvendor;
	dynid->id.subdevice = subdevice;
	dynid->id.class_ = class_;
	dynid->id.class_mask = class_mask;
	dynid->id.driver_data = driver_data;
	{
		ovrin::spin_lock_guard guard(drv->dynids.lock);
		list_add_tail(&dynid->node, &drv->dynids.list);
	}
	return driver_attach(&drv->driver);
}

int __pci_register_driver(struct pci_driver *drv, struct module *owner, const char *mod_name)
{
	drv->driver.name = drv->name;
	drv->driver.bus = &pci_bus_type;
	drv->driver.owner = owner;
	drv->driver.mod_name = mod_name;
	drv->driver.groups = drv->groups;
	spin_lock_init(&drv->dynids.lock);
	INIT_LIST_HEAD(&drv->dynids.list);
	return driver_register(&drv->driver);
}

void pci_unregister_driver(struct pci_driver *drv)
{
	driver_unregister(&drv->driver);
	pci_free_dynids(drv);
}

struct pci_driver *pci_dev_driver(const struct pci_dev *dev)
{
	if (dev->driver)
		return dev->driver;
	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		if (dev->resource[i].flags & IORES_BUSY)
			return &pci_compat_driver;
	return nullptr;
}

void pci_uevent_ers(struct pci_dev *pdev, int err_type)
{
	char begin[] = "ERROR_EVENT=BEGIN_RECOVERY", success[] = "ERROR_EVENT=SUCCESSFUL_RECOVERY",
	     failed[] = "ERROR_EVENT=FAILED_RECOVERY", offline[] = "DEVICE_ONLINE=0", online[] = "DEVICE_ONLINE=1";
	char *envp[3] = {};
	switch (err_type) {
	case 1: // nothing to do
	case 2: // can recover
		envp[0] = begin;
		envp[1] = offline;
		break;
	case 5: // recovered
		envp[0] = success;
		envp[1] = online;
		break;
	case 4: // disconnect
		envp[0] = failed;
		envp[1] = offline;
		break;
	default:
		return;
	}
	kobject_uevent_env(&pdev->dev.kobj, KOBJ_CHANGE, envp);
}

int pcibios_alloc_irq(struct pci_dev *)
{
	return 0;
}

void pcibios_free_irq(struct pci_dev *)
{
}

int __init pci_driver_init(void)
{
	int ret = bus_register(&pci_bus_type);
	if (ret)
		return ret;
	return bus_register(&pcie_port_bus_type);
}
postcore_initcall(pci_driver_init);

} // extern "C"

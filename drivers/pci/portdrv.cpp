// The PCI Express port driver "pcieport": binds Root Ports, switch ports
// and event collectors, picks the services the port offers and the host
// bridge leaves to the kernel (hot-plug, PME, bandwidth notification),
// gives them the port's interrupt and puts one child per service on the
// "pci_express" bus for service drivers to bind.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The slot of each service bit, in bit order.
int service_slot(u32 service)
{
	return __builtin_ctz(service);
}

// Which services of dev the kernel may use.
int get_port_device_capability(struct pci_dev *dev)
{
	struct pci_host_bridge *host = pci_find_host_bridge(dev->bus);
	int services = 0;
	int type = pci_pcie_type(dev);

	if (dev->is_hotplug_bridge && (pcie_ports_native || host->native_pcie_hotplug)) {
		services |= PCIE_PORT_SERVICE_HP;
		pcie_capability_clear_and_set_word(dev, PCI_EXP_SLTCTL, PCI_EXP_SLTCTL_CCIE | PCI_EXP_SLTCTL_HPIE, 0);
	}
	if (type == PCI_EXP_TYPE_ROOT_PORT && (pcie_ports_native || host->native_pme))
		services |= PCIE_PORT_SERVICE_PME;
	if (type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_DOWNSTREAM) {
		u32 linkcap = 0;
		pcie_capability_read_dword(dev, PCI_EXP_LNKCAP, &linkcap);
		if (linkcap & PCI_EXP_LNKCAP_LBNC)
			services |= PCIE_PORT_SERVICE_BWNOTIF;
	}
	return services;
}

// Message-signalled vectors for the services: the one their interrupt
// message number names, so that many are granted; -ENODEV when that cannot
// be had.
int pcie_port_enable_irq_vec(struct pci_dev *dev, int *irqs, int mask)
{
	int nvec = pci_alloc_irq_vectors_affinity(dev, 1, 32, PCI_IRQ_MSIX | PCI_IRQ_MSI, nullptr);
	if (nvec < 0)
		return nvec;
	u16 flags = 0;
	pcie_capability_read_word(dev, PCI_EXP_FLAGS, &flags);
	int entry = (flags & PCI_EXP_FLAGS_IRQ) >> 9;
	int nvec_needed = entry + 1;
	if (nvec_needed > nvec) {
		pci_free_irq_vectors(dev);
		return -EIO;
	}
	if (nvec_needed < nvec) {
		pci_free_irq_vectors(dev);
		nvec = pci_alloc_irq_vectors_affinity(dev, static_cast<unsigned>(nvec_needed),
						      static_cast<unsigned>(nvec_needed), PCI_IRQ_MSIX | PCI_IRQ_MSI,
						      nullptr);
		if (nvec < 0)
			return nvec;
	}
	if (mask & (PCIE_PORT_SERVICE_PME | PCIE_PORT_SERVICE_HP | PCIE_PORT_SERVICE_BWNOTIF)) {
		int irq = pci_irq_vector(dev, static_cast<unsigned>(entry));
		irqs[service_slot(PCIE_PORT_SERVICE_PME)] = irq;
		irqs[service_slot(PCIE_PORT_SERVICE_HP)] = irq;
		irqs[service_slot(PCIE_PORT_SERVICE_BWNOTIF)] = irq;
	}
	return 0;
}

// Interrupts for the services in *mask: message-signalled, else the INTx
// line, else hot-plug alone (it can poll) without one.
int pcie_init_service_irqs(struct pci_dev *dev, int *irqs, int *mask)
{
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++)
		irqs[i] = -1;
	pci_set_master(dev);
	if (!pcie_port_enable_irq_vec(dev, irqs, *mask))
		return 0;
	if (pci_alloc_irq_vectors_affinity(dev, 1, 1, PCI_IRQ_LEGACY, nullptr) < 0) {
		*mask &= PCIE_PORT_SERVICE_HP;
		return *mask ? 0 : -ENODEV;
	}
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++)
		irqs[i] = pci_irq_vector(dev, 0);
	return 0;
}

void release_pcie_device(struct device *dev)
{
	kfree(to_pcie_device(dev));
}

int pcie_device_init(struct pci_dev *pdev, u32 service, int irq)
{
	auto *pcie = static_cast<struct pcie_device *>(kzalloc(sizeof(struct pcie_device), GFP_KERNEL));
	if (!pcie)
		return -ENOMEM;
	pcie->port = pdev;
	pcie->irq = irq;
	pcie->service = service;
	struct device *device = &pcie->device;
	device->bus = &pcie_port_bus_type;
	device->release = release_pcie_device;
	dev_set_name(device, "%s:pcie%03x", pci_name(pdev),
		     static_cast<unsigned>((pci_pcie_type(pdev) - PCI_EXP_TYPE_ROOT_PORT) << 8) | service);
	device->parent = &pdev->dev;
	int retval = device_register(device);
	if (retval) {
		put_device(device);
		return retval;
	}
	return 0;
}

int remove_iter(struct device *dev, void *)
{
	if (dev->bus == &pcie_port_bus_type)
		device_unregister(dev);
	return 0;
}

struct find_service {
	u32 service;
	struct device *found;
};

int find_service_iter(struct device *device, void *data)
{
	auto *pdrvs = static_cast<struct find_service *>(data);
	if (device->bus != &pcie_port_bus_type || !device->driver)
		return 0;
	if (to_service_driver(device->driver)->service == pdrvs->service) {
		pdrvs->found = device;
		return 1;
	}
	return 0;
}

int resume_iter(struct device *device, void *)
{
	if (device->bus == &pcie_port_bus_type && device->driver) {
		struct pcie_port_service_driver *driver = to_service_driver(device->driver);
		if (driver->error_resume)
			driver->error_resume(to_pcie_device(device));
	}
	return 0;
}

pci_ers_result_t pcie_portdrv_error_detected(struct pci_dev *, pci_channel_state_t)
{
	return PCI_ERS_RESULT_CAN_RECOVER;
}

pci_ers_result_t pcie_portdrv_mmio_enabled(struct pci_dev *)
{
	return PCI_ERS_RESULT_RECOVERED;
}

pci_ers_result_t pcie_portdrv_slot_reset(struct pci_dev *dev)
{
	pci_restore_state(dev);
	pci_save_state(dev);
	return PCI_ERS_RESULT_RECOVERED;
}

void pcie_portdrv_err_resume(struct pci_dev *dev)
{
	device_for_each_child(&dev->dev, nullptr, resume_iter);
}

constexpr struct pci_error_handlers pcie_portdrv_err_handler = {
	.error_detected = pcie_portdrv_error_detected,
	.mmio_enabled = pcie_portdrv_mmio_enabled,
	.slot_reset = pcie_portdrv_slot_reset,
	.resume = pcie_portdrv_err_resume,
};

// Any bridge or event collector; probe looks closer.
constexpr struct pci_device_id port_pci_ids[] = {
	{.vendor = PCI_ANY_ID,
	 .device = PCI_ANY_ID,
	 .subvendor = PCI_ANY_ID,
	 .subdevice = PCI_ANY_ID,
	 .class_ = 0x060400,
	 .class_mask = ~0u},
	{.vendor = PCI_ANY_ID,
	 .device = PCI_ANY_ID,
	 .subvendor = PCI_ANY_ID,
	 .subdevice = PCI_ANY_ID,
	 .class_ = 0x060401,
	 .class_mask = ~0u},
	{.vendor = PCI_ANY_ID,
	 .device = PCI_ANY_ID,
	 .subvendor = PCI_ANY_ID,
	 .subdevice = PCI_ANY_ID,
	 .class_ = 0x080700,
	 .class_mask = ~0u},
	{},
};

int pcie_port_probe_service(struct device *dev)
{
	if (!dev || !dev->driver)
		return -ENODEV;
	struct pcie_port_service_driver *driver = to_service_driver(dev->driver);
	if (!driver->probe)
		return -ENODEV;
	int status = driver->probe(to_pcie_device(dev));
	if (status)
		return status;
	get_device(dev);
	return 0;
}

int pcie_port_remove_service(struct device *dev)
{
	if (!dev || !dev->driver)
		return 0;
	struct pcie_port_service_driver *driver = to_service_driver(dev->driver);
	if (driver->remove)
		driver->remove(to_pcie_device(dev));
	put_device(dev);
	return 0;
}

void pcie_port_shutdown_service(struct device *)
{
}

} // namespace

extern "C" {

bool pcie_ports_disabled;
bool pcie_ports_native;
bool pcie_ports_dpc_native;

int __init pcie_port_setup(char *str)
{
	if (!strncmp(str, "compat", 6))
		pcie_ports_disabled = true;
	else if (!strncmp(str, "native", 6))
		pcie_ports_native = true;
	else if (!strncmp(str, "dpc-native", 10))
		pcie_ports_dpc_native = true;
	return 1;
}
__setup("pcie_ports=", pcie_port_setup);

int pcie_port_device_register(struct pci_dev *dev)
{
	int status = pci_enable_device(dev);
	if (status)
		return status;
	int capabilities = get_port_device_capability(dev);
	if (!capabilities)
		return 0;

	int irqs[PCIE_PORT_DEVICE_MAXSERVICES];
	status = pcie_init_service_irqs(dev, irqs, &capabilities);
	if (status) {
		pci_disable_device(dev);
		return status;
	}

	int nr_service = 0;
	for (int i = 0; i < PCIE_PORT_DEVICE_MAXSERVICES; i++) {
		u32 service = 1u << i;
		if (!(capabilities & static_cast<int>(service)))
			continue;
		if (!pcie_device_init(dev, service, irqs[i]))
			nr_service++;
	}
	if (!nr_service) {
		pci_free_irq_vectors(dev);
		pci_disable_device(dev);
		return -ENODEV;
	}
	return 0;
}

void pcie_port_device_remove(struct pci_dev *dev)
{
	device_for_each_child(&dev->dev, nullptr, remove_iter);
	pci_free_irq_vectors(dev);
	pci_disable_device(dev);
}

struct device *pcie_port_find_device(struct pci_dev *dev, u32 service)
{
	struct find_service pdrvs = {.service = service, .found = nullptr};
	device_for_each_child(&dev->dev, &pdrvs, find_service_iter);
	return pdrvs.found;
}

int pcie_port_service_register(struct pcie_port_service_driver *new_)
{
	if (pcie_ports_disabled)
		return -ENODEV;
	new_->driver.name = new_->name;
	new_->driver.bus = &pcie_port_bus_type;
	new_->driver.probe = pcie_port_probe_service;
	new_->driver.remove = pcie_port_remove_service;
	new_->driver.shutdown = pcie_port_shutdown_service;
	return driver_register(&new_->driver);
}

void pcie_port_service_unregister(struct pcie_port_service_driver *drv)
{
	driver_unregister(&drv->driver);
}

int pcie_portdrv_probe(struct pci_dev *dev, const struct pci_device_id *)
{
	int type = pci_pcie_type(dev);
	if (!pci_is_pcie(dev) || (type != PCI_EXP_TYPE_ROOT_PORT && type != PCI_EXP_TYPE_UPSTREAM &&
				  type != PCI_EXP_TYPE_DOWNSTREAM && type != PCI_EXP_TYPE_RC_EC))
		return -ENODEV;
	int status = pcie_port_device_register(dev);
	if (status)
		return status;
	pci_save_state(dev);
	return 0;
}

void pcie_portdrv_remove(struct pci_dev *dev)
{
	pcie_port_device_remove(dev);
}

// Filled as it is registered: a driver record is written by its
// registration, and one made at start-up costs no initialised data.
struct pci_driver pcie_portdriver;

int __init pcie_portdrv_init(void)
{
	if (pcie_ports_disabled)
		return -EACCES;
	pcie_portdriver.err_handler = &pcie_portdrv_err_handler;
	pcie_portdriver.name = "pcieport";
	pcie_portdriver.id_table = port_pci_ids;
	pcie_portdriver.probe = pcie_portdrv_probe;
	pcie_portdriver.remove = pcie_portdrv_remove;
	pcie_portdriver.shutdown = pcie_portdrv_remove;
	return __pci_register_driver(&pcie_portdriver, nullptr, "pcieportdrv");
}
device_initcall(pcie_portdrv_init);

} // extern "C"

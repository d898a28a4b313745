// PCI: what the rest of the system asks of the PCI core.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/ioport.h>
#include <ovrin/types.h>

struct fwnode_handle;

// A PCI function: the identification its drivers match on.
struct pci_dev {
	unsigned short vendor;
	unsigned short device;
	unsigned short subsystem_vendor;
	unsigned short subsystem_device;
	struct device dev;
};

#define to_pci_dev(d) container_of(d, struct pci_dev, dev)

__BEGIN_DECLS
// Registers a host bridge's CPU-mapped I/O window as logical port space.
int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size);
// The logical port of a CPU address inside a registered window, or all ones.
unsigned long pci_address_to_pio(phys_addr_t addr);
__END_DECLS

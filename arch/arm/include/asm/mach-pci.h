// PCI host controllers as a board describes them: the record the generic
// bring-up walks, one controller after the other.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct pci_dev;
struct pci_host_bridge;
struct pci_ops;
struct pci_sys_data;

struct hw_pci {
	struct pci_ops *ops;
	int nr_controllers;
	void **private_data;
	// > 0: controller present, 0: absent, < 0: stop the bring-up.
	int (*setup)(int nr, struct pci_sys_data *sys);
	int (*scan)(int nr, struct pci_host_bridge *bridge);
	void (*preinit)(void);
	void (*postinit)(void);
	u8 (*swizzle)(struct pci_dev *dev, u8 *pin);
	// The interrupt of a device's pin (1 = A) in a slot, or -1.
	int (*map_irq)(const struct pci_dev *dev, u8 slot, u8 pin);
};

__BEGIN_DECLS
void pci_common_init_dev(struct device *parent, struct hw_pci *hw);
__END_DECLS

static inline void pci_common_init(struct hw_pci *hw)
{
	pci_common_init_dev(nullptr, hw);
}

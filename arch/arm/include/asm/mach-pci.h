// PCI host controllers as a board describes them: the record the generic
// bring-up walks, one controller after the other.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ioport.h>
#include <ovrin/list.h>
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

// One controller of a bring-up: the host bridge's private area.
struct pci_sys_data {
	struct list_head node;
	int busnr;		    // its first bus number
	u64 mem_offset;		    // CPU minus bus address of its memory windows
	unsigned long io_offset;    // CPU minus bus I/O port
	struct pci_bus *bus;	    // its root bus, once scanned
	struct list_head resources; // resource_entry: its windows
	struct resource io_res;	    // its I/O port window
	char io_res_name[12];	    // "PCI%d I/O"
	u8 (*swizzle)(struct pci_dev *dev, u8 *pin);
	int (*map_irq)(const struct pci_dev *dev, u8 slot, u8 pin);
	void *private_data;
};

// Where pci_map_io_early maps the first 64 KiB of PCI I/O space.
#define PCI_IO_EARLY_VIRT 0xfee00000UL

__BEGIN_DECLS
// Set by the PCI option word "debug": the interrupt mapping is printed.
extern int debug_pci;
// The bus address of legacy VGA memory (the host decides).
extern unsigned long vga_base;
void pci_common_init_dev(struct device *parent, struct hw_pci *hw);
// The interrupt routing every controller's bridge gets: its record's
// map_irq and swizzle (the core's standard swizzle when it has none).
int pcibios_map_irq(const struct pci_dev *dev, u8 slot, u8 pin);
u8 pcibios_swizzle(struct pci_dev *dev, u8 *pin);
// Clears (and with warn, prints) the status bits of mask set in every
// function below the root buses, the host bridge itself excepted.
void pcibios_report_status(unsigned int status_mask, int warn);
void pcibios_bus_report_status(struct pci_bus *bus, unsigned int status_mask, int warn);
// A word of the PCI option: null when consumed here, else the word.
char *pcibios_setup(char *str);
void pci_map_io_early(unsigned long pfn);
__END_DECLS

inline void pci_common_init(struct hw_pci *hw)
{
	pci_common_init_dev(nullptr, hw);
}

// Services the PCI core offers about a function as a whole: domain
// numbers of host bridges, fixed DMA aliases, legacy VGA routing through bridges,
// whether a function still answers, its error bits, and the fixed answers
// of this platform.
#include "pci.h"

#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>

namespace {

// Domains fixed by the device tree, and the ones handed out to the
// others.  Every number a tree fixes is taken from the second allocator
// on the first request, so that no bridge without one is ever given it.
DEFINE_IDA(pci_domain_nr_static_ida);
DEFINE_IDA(pci_domain_nr_dynamic_ida);
constinit bool static_domains_reserved;

void reserve_static_domains()
{
	for (struct device_node *np = of_find_node_by_type(nullptr, "pci"); np; np = of_find_node_by_type(np, "pci")) {
		int nr = of_get_pci_domain_nr(np);
		if (nr >= 0)
			ida_alloc_range(&pci_domain_nr_dynamic_ida, unsigned(nr), unsigned(nr), GFP_KERNEL);
	}
}

int of_domain_of(struct device *parent)
{
	return parent && parent->of_node ? of_get_pci_domain_nr(parent->of_node) : -ENODEV;
}

constinit int (*arch_set_vga_state)(struct pci_dev *pdev, bool decode, unsigned int command_bits, u32 flags);

} // namespace

extern "C" {

int pci_bus_find_domain_nr(struct pci_bus *, struct device *parent)
{
	if (!static_domains_reserved) {
		reserve_static_domains();
		static_domains_reserved = true;
	}
	int nr = of_domain_of(parent);
	if (nr >= 0)
		return ida_alloc_range(&pci_domain_nr_static_ida, unsigned(nr), unsigned(nr), GFP_KERNEL);
	return ida_alloc(&pci_domain_nr_dynamic_ida, GFP_KERNEL);
}

void pci_bus_release_domain_nr(struct pci_bus *bus, struct device *parent)
{
	if (bus->domain_nr < 0)
		return;
	if (of_domain_of(parent) == bus->domain_nr)
		ida_free(&pci_domain_nr_static_ida, unsigned(bus->domain_nr));
	else
		ida_free(&pci_domain_nr_dynamic_ida, unsigned(bus->domain_nr));
}

void pci_add_dma_alias(struct pci_dev *dev, u8 devfn_from, unsigned int nr_devfns)
{
	if (nr_devfns > 256u - devfn_from)
		nr_devfns = 256u - devfn_from;
	if (!dev->dma_alias_mask)
		dev->dma_alias_mask = bitmap_zalloc(256, GFP_KERNEL);
	if (!dev->dma_alias_mask) {
		pci_warn(dev, "Unable to allocate DMA alias mask\n");
		return;
	}
	bitmap_set(dev->dma_alias_mask, devfn_from, nr_devfns);
	if (nr_devfns == 1) {
		pci_info(dev, "Enabling fixed DMA alias to %02x.%d\n", PCI_SLOT(devfn_from), PCI_FUNC(devfn_from));
	} else if (nr_devfns > 1) {
		unsigned int devfn_to = devfn_from + nr_devfns - 1;
		pci_info(dev, "Enabling fixed DMA alias for devfn range from %02x.%d to %02x.%d\n",
			 PCI_SLOT(devfn_from), PCI_FUNC(devfn_from), PCI_SLOT(devfn_to), PCI_FUNC(devfn_to));
	}
}

struct pci_dev *pci_real_dma_dev(struct pci_dev *dev)
{
	return dev;
}

bool pci_devs_are_dma_aliases(struct pci_dev *dev1, struct pci_dev *dev2)
{
	return (dev1->dma_alias_mask && test_bit(dev2->devfn, dev1->dma_alias_mask)) ||
	       (dev2->dma_alias_mask && test_bit(dev1->devfn, dev2->dma_alias_mask)) ||
	       pci_real_dma_dev(dev1) == dev2 || pci_real_dma_dev(dev2) == dev1;
}

void pci_register_set_vga_state(int (*func)(struct pci_dev *pdev, bool decode, unsigned int command_bits, u32 flags))
{
	arch_set_vga_state = func;
}

int pci_set_vga_state(struct pci_dev *dev, bool decode, unsigned int command_bits, u32 flags)
{
	if (flags & PCI_VGA_STATE_CHANGE_DECODES)
		WARN_ON(command_bits & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
	if (arch_set_vga_state) {
		int rc = arch_set_vga_state(dev, decode, command_bits, flags);
		if (rc)
			return rc;
	}
	if (flags & PCI_VGA_STATE_CHANGE_DECODES) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (decode)
			cmd = static_cast<u16>(cmd | command_bits);
		else
			cmd = static_cast<u16>(cmd & ~command_bits);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	if (!(flags & PCI_VGA_STATE_CHANGE_BRIDGE))
		return 0;
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent) {
		struct pci_dev *bridge = bus->self;
		if (!bridge)
			continue;
		u16 ctl;
		pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctl);
		if (decode)
			ctl |= PCI_BRIDGE_CTL_VGA;
		else
			ctl &= ~PCI_BRIDGE_CTL_VGA;
		pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctl);
	}
	return 0;
}

bool pci_device_is_present(struct pci_dev *pdev)
{
	if (pci_dev_is_disconnected(pdev))
		return false;
	u32 v;
	return pci_bus_read_dev_vendor_id(pdev->bus, int(pdev->devfn), &v, 0);
}

int pci_status_get_and_clear_errors(struct pci_dev *pdev)
{
	u16 status;
	if (pci_read_config_word(pdev, PCI_STATUS, &status))
		return -EIO;
	status &= PCI_STATUS_ERROR_BITS;
	if (status)
		pci_write_config_word(pdev, PCI_STATUS, status);
	return status;
}

void pci_ignore_hotplug(struct pci_dev *dev)
{
	struct pci_dev *bridge = dev->bus->self;
	dev->ignore_hotplug = 1;
	if (bridge)
		bridge->ignore_hotplug = 1;
}

int pci_ext_cfg_avail(void)
{
	return 1;
}

void pci_resource_to_user(const struct pci_dev *, int, const struct resource *rsrc, resource_size_t *start,
			  resource_size_t *end)
{
	*start = rsrc->start;
	*end = rsrc->end;
}

void pci_fixup_cardbus(struct pci_bus *)
{
}

} // extern "C"

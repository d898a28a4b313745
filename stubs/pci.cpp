// Stand-in for the PCI core's I/O-space registry until the PCI subsystem
// is built: a host bridge's I/O window becomes a CPU-mapped logical port
// range, and CPU addresses are translated through those ranges; and the
// legacy interrupt pin swizzle across bridges.
#include <ovrin/errno.h>
#include <ovrin/logic_pio.h>
#include <ovrin/pci.h>
#include <ovrin/slab.h>

extern "C" int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size)
{
	// A window registered again for the same bridge is the same window.
	struct logic_pio_hwaddr *range = find_io_range_by_fwnode(fwnode);
	if (range)
		return range->hw_start == addr ? 0 : -EFAULT;

	range = static_cast<struct logic_pio_hwaddr *>(kzalloc(sizeof(*range), GFP_ATOMIC));
	if (!range)
		return -ENOMEM;
	range->fwnode = fwnode;
	range->size = size;
	range->hw_start = addr;
	range->flags = LOGIC_PIO_CPU_MMIO;
	int ret = logic_pio_register_range(range);
	if (ret)
		kfree(range);
	return ret;
}

extern "C" unsigned long pci_address_to_pio(phys_addr_t addr)
{
	return logic_pio_trans_cpuaddr(addr);
}

extern "C" u8 pci_swizzle_interrupt_pin(const struct pci_dev *dev, u8 pin)
{
	int slot = PCI_SLOT(dev->devfn);
	return static_cast<u8>((((pin - 1) + slot) % 4) + 1);
}

extern "C" u8 pci_common_swizzle(struct pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return static_cast<u8>(PCI_SLOT(dev->devfn));
}

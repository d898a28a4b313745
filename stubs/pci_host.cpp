// Stand-in for the ARM PCI host glue until it is built: a board's
// record gets its preinit and postinit run, but no Orion5x controller is
// brought up and no bus is scanned, so no device is behind their links.
// The hooks the PCI core calls back are the least it needs: the lowest
// addresses handed out, placement with the host bridge's own alignment,
// and no per-bus fix-ups.
#include <asm/mach-pci.h>
#include <ovrin/pci.h>

#include "../arch/arm/mach-orion5x/orion5x.h"
#include "pci_host.h"

extern "C" {

constinit struct stub_pci_host_state stub_pci_host = {.orion5x_irq = -1};

void pci_common_init_dev(struct device *, struct hw_pci *hw)
{
	stub_pci_host.last = hw;
	stub_pci_host.inits++;
	if (hw->preinit)
		hw->preinit();
	if (hw->postinit)
		hw->postinit();
}

int orion5x_pci_sys_setup(int, struct pci_sys_data *)
{
	return 0;
}

int orion5x_pci_sys_scan_bus(int, struct pci_host_bridge *)
{
	return 0;
}

int orion5x_pci_map_irq(const struct pci_dev *, u8, u8)
{
	return stub_pci_host.orion5x_irq;
}

constinit unsigned long pcibios_min_io = 0x1000;
constinit unsigned long pcibios_min_mem = 0x01000000;

void pcibios_fixup_bus(struct pci_bus *) {}

resource_size_t pcibios_align_resource(void *data, const struct resource *res, resource_size_t size,
				       resource_size_t align)
{
	auto *dev = static_cast<struct pci_dev *>(data);
	resource_size_t start = res->start;
	// Keep I/O ranges off the ISA aliases.
	if ((res->flags & IORES_TYPE_IO) && (start & 0x300))
		start = (start + 0x3ff) & ~0x3ffu;
	start = (start + align - 1) & ~(align - 1);
	struct pci_host_bridge *host = pci_find_host_bridge(dev->bus);
	if (host->align_resource)
		return host->align_resource(dev, res, start, size, align);
	return start;
}

} // extern "C"

// Stand-in for the ARM PCI host bring-up and the Orion5x PCI hosts until
// the PCI core is built: a board's record gets its preinit and postinit
// run, but no controller is brought up and no bus is scanned, so no device
// is behind the PCIe link.
#include <asm/mach-pci.h>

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

} // extern "C"

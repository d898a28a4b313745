// Stand-in for the parts of the PCI core not built yet, as the scan
// and the device release call them: no event collectors, and the IDT
// switch quirk.
#include "../drivers/pci/pci.h"

#include <ovrin/errno.h>
#include <asm/mach-pci.h>
#include <ovrin/init.h>
#include <ovrin/msi.h>
#include <ovrin/of.h>
#include <ovrin/string.h>

extern "C" {

void pci_rcec_init(struct pci_dev *) {}

void pci_rcec_exit(struct pci_dev *) {}

bool pci_idt_bus_quirk(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	return pci_bus_generic_read_dev_vendor_id(bus, devfn, l, timeout);
}

} // extern "C"

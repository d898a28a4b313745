// Stand-in for the parts of the PCI core not built yet, as the scan
// calls them: the IDT switch quirk.
#include "../drivers/pci/pci.h"

#include <ovrin/errno.h>
#include <asm/mach-pci.h>
#include <ovrin/init.h>
#include <ovrin/msi.h>
#include <ovrin/of.h>
#include <ovrin/string.h>

extern "C" {

bool pci_idt_bus_quirk(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	return pci_bus_generic_read_dev_vendor_id(bus, devfn, l, timeout);
}

} // extern "C"

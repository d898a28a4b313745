// Stand-in for the parts of the PCI core not built yet, as the scan,
// binding and enabling call them: no event collectors, no slots.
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

void pci_dev_assign_slot(struct pci_dev *) {}

} // extern "C"

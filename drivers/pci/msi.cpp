// Message-signalled interrupts of PCI functions.
#include "pci.h"

extern "C" {

// Cleared by "pci=nomsi": no function gets MSI or MSI-X.
constinit int pci_msi_enable = 1;

void pci_no_msi(void)
{
	pci_msi_enable = 0;
}

int pci_msi_enabled(void)
{
	return pci_msi_enable;
}

// No function ever has MSI or MSI-X enabled (no MSI domain exists), so
// there is no message state to write back.
void pci_restore_msi_state(struct pci_dev *) {}

} // extern "C"

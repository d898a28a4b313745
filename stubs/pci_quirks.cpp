// Stand-in for the PCI device quirk tables not built yet: the ACS tables,
// as the ACS code asks them.  No device has a quirk: every answer is "none
// applies".
#include "../drivers/pci/pci.h"

#include <ovrin/errno.h>

extern "C" {

int pci_dev_specific_acs_enabled(struct pci_dev *, u16)
{
	return -ENOTTY;
}

int pci_dev_specific_enable_acs(struct pci_dev *)
{
	return -ENOTTY;
}

int pci_dev_specific_disable_acs_redir(struct pci_dev *)
{
	return -ENOTTY;
}

} // extern "C"

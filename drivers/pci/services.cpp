// Services the PCI core offers drivers about a function as a whole.
#include "pci.h"

extern "C" {

bool pci_device_is_present(struct pci_dev *pdev)
{
	if (pci_dev_is_disconnected(pdev))
		return false;
	u32 v;
	return pci_bus_read_dev_vendor_id(pdev->bus, int(pdev->devfn), &v, 0);
}

} // extern "C"

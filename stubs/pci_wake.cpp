// Stand-in for PCI wake-up not built yet: PME is never armed in a function
// and nothing polls for it.  Arming only records that wake-up is prepared,
// for a function that could signal PME from the state it goes to (or from
// D3cold); without a platform to arm it otherwise, any other is -ENODEV.
// Nothing wakes at run time.
#include "../drivers/pci/pci.h"

#include <ovrin/errno.h>
#include <ovrin/pm_wakeup.h>

extern "C" {

void pci_pme_active(struct pci_dev *, bool) {}

int __pci_enable_wake(struct pci_dev *dev, pci_power_t state, bool enable)
{
	if (dev->subordinate && !dev->bridge_d3)
		return 0;
	if (enable == bool(dev->wakeup_prepared))
		return 0;
	if (enable && !pci_pme_capable(dev, state) && !pci_pme_capable(dev, PCI_D3cold))
		return -ENODEV;
	dev->wakeup_prepared = enable;
	return 0;
}

int pci_enable_wake(struct pci_dev *pci_dev, pci_power_t state, bool enable)
{
	if (enable && !device_may_wakeup(&pci_dev->dev))
		return -EINVAL;
	return __pci_enable_wake(pci_dev, state, enable);
}

bool pci_dev_run_wake(struct pci_dev *)
{
	return false;
}

} // extern "C"

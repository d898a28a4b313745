// The PCI device quirks: the fix-up hooks the table (quirk_table.cpp) runs
// in their phases, and the device-specific reset and ACS tables.
#pragma once

#include "pci.h"

__BEGIN_DECLS

// ---- resets (quirks_reset.cpp) --------------------------------------------
void quirk_no_bus_reset(struct pci_dev *dev);
void quirk_nvidia_no_bus_reset(struct pci_dev *dev);
void quirk_no_pm_reset(struct pci_dev *dev);
void quirk_no_flr(struct pci_dev *dev);
void quirk_reset_lenovo_thinkpad_p50_nvgpu(struct pci_dev *dev);

__END_DECLS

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

__BEGIN_DECLS

// ---- DMA aliases and GPU functions (quirks_dma.cpp) ------------------------
void quirk_dma_func0_alias(struct pci_dev *dev);
void quirk_dma_func1_alias(struct pci_dev *dev);
void quirk_fixed_dma_alias(struct pci_dev *dev);
void quirk_mic_x200_dma_alias(struct pci_dev *dev);
void quirk_pex_vca_alias(struct pci_dev *dev);
void quirk_plx_ntb_dma_alias(struct pci_dev *dev);
void quirk_use_pcie_bridge_dma_alias(struct pci_dev *dev);
void quirk_bridge_cavm_thrx2_pcie_root(struct pci_dev *dev);
void quirk_switchtec_ntb_dma_alias(struct pci_dev *dev);
void quirk_gpu_hda(struct pci_dev *dev);
void quirk_gpu_usb(struct pci_dev *dev);
void quirk_gpu_usb_typec_ucsi(struct pci_dev *dev);
void quirk_nvidia_hda(struct pci_dev *dev);

__END_DECLS

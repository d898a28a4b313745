// Taking PCI USB host controllers from the firmware at boot, and the
// chipset workarounds host-controller drivers call (AMD south bridges,
// ASMedia flow control, Intel EHCI-to-xHCI port switching).
#pragma once

#include <ovrin/pci.h>

__BEGIN_DECLS

void quirk_usb_early_handoff(struct pci_dev *pdev);
void uhci_reset_hc(struct pci_dev *pdev, unsigned long base);
int uhci_check_and_reset_hc(struct pci_dev *pdev, unsigned long base);
void usb_enable_intel_xhci_ports(struct pci_dev *xhci_pdev);
void usb_disable_xhci_ports(struct pci_dev *xhci_pdev);
bool usb_amd_quirk_pll_check(void);
void usb_amd_quirk_pll_disable(void);
void usb_amd_quirk_pll_enable(void);
void usb_amd_dev_put(void);
bool usb_amd_hang_symptom_quirk(void);
bool usb_amd_prefetch_quirk(void);
int usb_hcd_amd_remote_wakeup_quirk(struct pci_dev *pdev);
void sb800_prefetch(struct device *dev, int on);
bool usb_amd_pt_check_port(struct device *device, int port);
void usb_asmedia_modifyflowcontrol(struct pci_dev *pdev);

__END_DECLS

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

__BEGIN_DECLS

// ---- MSI and interrupts (quirks_msi.cpp) -----------------------------------
void quirk_no_msi(struct pci_dev *dev);
void pci_quirk_nvidia_tegra_disable_rp_msi(struct pci_dev *dev);
void quirk_pcie_mch(struct pci_dev *dev);
void quirk_pcie_pxh(struct pci_dev *dev);
void quirk_al_msi_disable(struct pci_dev *dev);
void quirk_fsl_no_msi(struct pci_dev *dev);
void quirk_thunderbolt_hotplug_msi(struct pci_dev *dev);
void pci_fixup_no_msi_no_pme(struct pci_dev *dev);
void nvenet_msi_disable(struct pci_dev *dev);
void quirk_disable_all_msi(struct pci_dev *dev);
void quirk_disable_msi(struct pci_dev *dev);
void quirk_amd_780_apc_msi(struct pci_dev *dev);
void quirk_msi_ht_cap(struct pci_dev *dev);
void quirk_nvidia_ck804_msi_ht_cap(struct pci_dev *dev);
void ht_enable_msi_mapping(struct pci_dev *dev);
void nv_msi_ht_cap_quirk_all(struct pci_dev *dev);
void nv_msi_ht_cap_quirk_leaf(struct pci_dev *dev);
void quirk_msi_intx_disable_bug(struct pci_dev *dev);
void quirk_msi_intx_disable_ati_bug(struct pci_dev *dev);
void quirk_msi_intx_disable_qca_bug(struct pci_dev *dev);
void nvidia_ion_ahci_fixup(struct pci_dev *dev);
void quirk_broken_intx_masking(struct pci_dev *dev);
void mellanox_check_broken_intx_masking(struct pci_dev *dev);
void quirk_e100_interrupt(struct pci_dev *dev);
void disable_igfx_irq(struct pci_dev *dev);
void nvbridge_check_legacy_irq_routing(struct pci_dev *dev);
void quirk_via_bridge(struct pci_dev *dev);
void quirk_via_vlink(struct pci_dev *dev);
void quirk_via_acpi(struct pci_dev *dev);

__END_DECLS

__BEGIN_DECLS

// ---- link, payload and power states (quirks_link.cpp) ----------------------
void fixup_mpss_256(struct pci_dev *dev);
void quirk_no_ext_tags(struct pci_dev *dev);
void quirk_relaxedordering_disable(struct pci_dev *dev);
void quirk_enable_clear_retrain_link(struct pci_dev *dev);
void quirk_disable_aspm_l0s(struct pci_dev *dev);
void quirk_disable_aspm_l0s_l1(struct pci_dev *dev);
void quirk_amd_8131_mmrbc(struct pci_dev *dev);
void quirk_intel_pcie_pm(struct pci_dev *dev);
void quirk_remove_d3hot_delay(struct pci_dev *dev);
void quirk_radeon_pm(struct pci_dev *dev);
void quirk_ryzen_xhci_d3hot(struct pci_dev *dev);
void pci_fixup_no_d0_pme(struct pci_dev *dev);
void quirk_no_ata_d3(struct pci_dev *dev);
void quirk_jmicron_async_suspend(struct pci_dev *dev);
void quirk_mmio_always_on(struct pci_dev *dev);
void quirk_hotplug_bridge(struct pci_dev *dev);
void quirk_transparent_bridge(struct pci_dev *dev);
void quirk_brcm_5719_limit_mrrs(struct pci_dev *dev);
void quirk_chelsio_T5_disable_root_port_attributes(struct pci_dev *dev);
void quirk_intel_mc_errata(struct pci_dev *dev);
void quirk_nvidia_ck804_pcie_aer_ext_cap(struct pci_dev *dev);
void quirk_xio2000a(struct pci_dev *dev);
void quirk_intel_qat_vf_cap(struct pci_dev *dev);

__END_DECLS

__BEGIN_DECLS

// ---- resources and legacy regions (quirks_region.cpp) ----------------------
void quirk_citrine(struct pci_dev *dev);
void quirk_nfp6000(struct pci_dev *dev);
void quirk_mellanox_tavor(struct pci_dev *dev);
void quirk_s3_64M(struct pci_dev *dev);
void quirk_dunord(struct pci_dev *dev);
void quirk_tc86c001_ide(struct pci_dev *dev);
void quirk_extend_bar_to_page(struct pci_dev *dev);
void quirk_plx_pci9050(struct pci_dev *dev);
void quirk_intel_ntb(struct pci_dev *dev);
void rom_bar_overlap_defect(struct pci_dev *dev);
void quirk_p64h2_1k_io(struct pci_dev *dev);
void quirk_cs5536_vsa(struct pci_dev *dev);
void quirk_ali7101_acpi(struct pci_dev *dev);
void quirk_vt8235_acpi(struct pci_dev *dev);
void quirk_vt82c586_acpi(struct pci_dev *dev);
void quirk_vt82c686_acpi(struct pci_dev *dev);
void quirk_piix4_acpi(struct pci_dev *dev);
void quirk_ich4_lpc_acpi(struct pci_dev *dev);
void quirk_ich6_lpc(struct pci_dev *dev);
void quirk_ich7_lpc(struct pci_dev *dev);
void quirk_ati_exploding_mce(struct pci_dev *dev);
void quirk_cardbus_legacy(struct pci_dev *dev);
// The PIIX4 decode ranges, reported.
void piix4_io_quirk(struct pci_dev *dev, const char *name, unsigned int port, unsigned int enable);
void piix4_mem_quirk(struct pci_dev *dev, const char *name, unsigned int port, unsigned int enable);

__END_DECLS

__BEGIN_DECLS

// ---- chipset behaviour and class codes (quirks_chipset.cpp) ----------------
// Limits of direct transfers between buses (PCIPCI_*), for drivers.
#define PCIPCI_FAIL 0x01
#define PCIPCI_TRITON 0x02
#define PCIPCI_NATOMA 0x04
#define PCIPCI_VIAETBF 0x08
#define PCIPCI_VSFX 0x10
#define PCIPCI_ALIMAGIK 0x20
#define PCIAGP_FAIL 0x40
extern int pci_pci_problems;
extern int isa_dma_bridge_buggy;
extern int asus_hides_smbus;

void quirk_isa_dma_hangs(struct pci_dev *dev);
void quirk_nopcipci(struct pci_dev *dev);
void quirk_triton(struct pci_dev *dev);
void quirk_natoma(struct pci_dev *dev);
void quirk_viaetbf(struct pci_dev *dev);
void quirk_vsfx(struct pci_dev *dev);
void quirk_alimagik(struct pci_dev *dev);
void quirk_nopciamd(struct pci_dev *dev);
void quirk_passive_release(struct pci_dev *dev);
void quirk_vialatency(struct pci_dev *dev);
void quirk_via_cx700_pci_parking_caching(struct pci_dev *dev);
void quirk_mediagx_master(struct pci_dev *dev);
void quirk_disable_pxb(struct pci_dev *dev);
void quirk_amd_ordering(struct pci_dev *dev);
void quirk_vt82c598_id(struct pci_dev *dev);
void quirk_sis_503(struct pci_dev *dev);
void quirk_sis_96x_smbus(struct pci_dev *dev);
void quirk_unhide_mch_dev6(struct pci_dev *dev);
void quirk_tigerpoint_bm_sts(struct pci_dev *dev);
void asus_hides_smbus_hostbridge(struct pci_dev *dev);
void asus_hides_smbus_lpc(struct pci_dev *dev);
void asus_hides_smbus_lpc_ich6_suspend(struct pci_dev *dev);
void asus_hides_smbus_lpc_ich6_resume_early(struct pci_dev *dev);
void asus_hides_smbus_lpc_ich6_resume(struct pci_dev *dev);
void asus_hides_smbus_lpc_ich6(struct pci_dev *dev);
void asus_hides_ac97_lpc(struct pci_dev *dev);
void quirk_amd_ide_mode(struct pci_dev *dev);
void quirk_svwks_csb5ide(struct pci_dev *dev);
void quirk_ide_samemode(struct pci_dev *dev);
void quirk_jmicron_ata(struct pci_dev *dev);
void ricoh_mmc_fixup_rl5c476(struct pci_dev *dev);
void ricoh_mmc_fixup_r5c832(struct pci_dev *dev);
void quirk_eisa_bridge(struct pci_dev *dev);
void fixup_rev1_53c810(struct pci_dev *dev);
void fixup_ti816x_class(struct pci_dev *dev);
void quirk_tw686x_class(struct pci_dev *dev);
void apex_pci_fixup_class(struct pci_dev *dev);
void quirk_amd_dwc_class(struct pci_dev *dev);
void quirk_synopsys_haps(struct pci_dev *dev);
void quirk_netmos(struct pci_dev *dev);

__END_DECLS

// Requester IDs other than a function's own: the aliases its DMA carries
// (another function of its slot, a non-transparent bridge's proxy IDs, the
// PCI Express bridge above a conventional one), and the functions of a
// graphics card tied to its display function.
#include "quirks.h"

#include <asm/io.h>
#include <ovrin/device.h>
#include <ovrin/printk.h>

extern "C" {

void quirk_dma_func0_alias(struct pci_dev *dev)
{
	if (PCI_FUNC(dev->devfn) != 0)
		pci_add_dma_alias(dev, static_cast<u8>(PCI_DEVFN(PCI_SLOT(dev->devfn), 0)), 1);
}

void quirk_dma_func1_alias(struct pci_dev *dev)
{
	if (PCI_FUNC(dev->devfn) != 1)
		pci_add_dma_alias(dev, static_cast<u8>(PCI_DEVFN(PCI_SLOT(dev->devfn), 1)), 1);
}

} // extern "C"

namespace {

// Adaptec RAID controllers whose DMA carries slot 1, function 0.
constexpr struct pci_device_id fixed_dma_alias_tbl[] = {
	{.vendor = 0x9005, .device = 0x0285, .subvendor = 0x9005, .subdevice = 0x02bb, .driver_data = PCI_DEVFN(1, 0)},
	{.vendor = 0x9005, .device = 0x0285, .subvendor = 0x9005, .subdevice = 0x02bc, .driver_data = PCI_DEVFN(1, 0)},
	{},
};

// Switchtec management registers in BAR 0.
constexpr unsigned stec_ntb_info = 0x10000, stec_ntb_ctrl = 0x14000, stec_partition_size = 0x2000;
constexpr unsigned stec_table_size = 0x1c, stec_table = 0x400;
constexpr unsigned stec_max_table = 512;

// A function of a graphics card whose power follows the display
// function's (function 0 of its slot).
void pci_create_device_link(struct pci_dev *pdev, unsigned int consumer)
{
	if (PCI_FUNC(pdev->devfn) != consumer)
		return;
	struct pci_dev *supplier = pci_get_domain_bus_and_slot(pci_domain_nr(pdev->bus), pdev->bus->number,
							       PCI_DEVFN(PCI_SLOT(pdev->devfn), 0));
	if (!supplier || (supplier->class_ >> 16) != 0x03) {
		pci_dev_put(supplier);
		return;
	}
	if (!device_link_add(&pdev->dev, &supplier->dev, DL_FLAG_STATELESS | DL_FLAG_PM_RUNTIME))
		pci_err(pdev, "Cannot enforce power dependency on %s\n", pci_name(supplier));
	else
		pci_info(pdev, "D0 power state depends on %s\n", pci_name(supplier));
	pci_dev_put(supplier);
}

} // namespace

extern "C" {

void quirk_fixed_dma_alias(struct pci_dev *dev)
{
	const struct pci_device_id *id = pci_match_id(fixed_dma_alias_tbl, dev);
	if (id)
		pci_add_dma_alias(dev, static_cast<u8>(id->driver_data), 1);
}

void quirk_mic_x200_dma_alias(struct pci_dev *pdev)
{
	pci_add_dma_alias(pdev, PCI_DEVFN(0x10, 0x0), 1);
	pci_add_dma_alias(pdev, PCI_DEVFN(0x11, 0x0), 1);
	pci_add_dma_alias(pdev, PCI_DEVFN(0x12, 0x3), 1);
}

void quirk_pex_vca_alias(struct pci_dev *pdev)
{
	// Functions 0 to 4 of every slot.
	for (unsigned slot = 0; slot < 32; slot++)
		pci_add_dma_alias(pdev, static_cast<u8>(PCI_DEVFN(slot, 0)), 5);
}

void quirk_plx_ntb_dma_alias(struct pci_dev *pdev)
{
	pci_info(pdev, "Setting PLX NTB proxy ID aliases\n");
	pci_add_dma_alias(pdev, 0, 256);
}

void quirk_use_pcie_bridge_dma_alias(struct pci_dev *pdev)
{
	// A conventional bridge below a PCI Express one (not a PCIe-to-PCI
	// bridge itself) takes the ID of the bridge above.
	struct pci_dev *up = pdev->bus->self;
	if (!pci_is_root_bus(pdev->bus) && pdev->hdr_type == PCI_HEADER_TYPE_BRIDGE && !pci_is_pcie(pdev) && up &&
	    pci_is_pcie(up) && pci_pcie_type(up) != PCI_EXP_TYPE_PCI_BRIDGE)
		pdev->dev_flags |= PCI_DEV_FLAGS_PCIE_BRIDGE_ALIAS;
}

void quirk_bridge_cavm_thrx2_pcie_root(struct pci_dev *pdev)
{
	pdev->dev_flags |= PCI_DEV_FLAGS_BRIDGE_XLATE_ROOT;
}

void quirk_switchtec_ntb_dma_alias(struct pci_dev *pdev)
{
	if (pci_enable_device(pdev)) {
		pci_err(pdev, "Cannot enable Switchtec device\n");
		return;
	}
	void __iomem *mmio = pci_iomap(pdev, 0, 0);
	if (!mmio) {
		pci_disable_device(pdev);
		pci_err(pdev, "Cannot iomap Switchtec device\n");
		return;
	}
	u8 __iomem *base = static_cast<u8 __iomem *>(mmio);
	pci_info(pdev, "Setting Switchtec proxy ID aliases\n");

	unsigned partition = readb_relaxed(base + stec_ntb_info + 0x01);
	u64 map = u64(readl_relaxed(base + stec_ntb_info + 0x04)) | u64(readl_relaxed(base + stec_ntb_info + 0x08))
									    << 32;
	if (partition < 64)
		map &= ~(u64(1) << partition);

	for (int pp = 0; pp < 64; pp++) {
		if (!(map & (u64(1) << pp)))
			continue;
		pci_dbg(pdev, "Processing partition %d\n", pp);
		u8 __iomem *ctrl = base + stec_ntb_ctrl + unsigned(pp) * stec_partition_size;
		unsigned table_sz = readw_relaxed(ctrl + stec_table_size);
		if (!table_sz) {
			pci_warn(pdev, "Partition %d table_sz 0\n", pp);
			continue;
		}
		if (table_sz > stec_max_table) {
			pci_warn(pdev, "Invalid Switchtec partition %d table_sz %d\n", pp, table_sz);
			continue;
		}
		for (unsigned te = 0; te < table_sz; te++) {
			u32 rid_entry = readl_relaxed(ctrl + stec_table + 4 * te);
			u8 devfn = static_cast<u8>((rid_entry >> 1) & 0xff);
			pci_dbg(pdev, "Aliasing Partition %d Proxy ID %02x.%d\n", pp, PCI_SLOT(devfn), PCI_FUNC(devfn));
			pci_add_dma_alias(pdev, devfn, 1);
		}
	}
	pci_iounmap(pdev, mmio);
	pci_disable_device(pdev);
}

void quirk_gpu_hda(struct pci_dev *hda)
{
	pci_create_device_link(hda, 1);
}

void quirk_gpu_usb(struct pci_dev *usb)
{
	pci_create_device_link(usb, 2);
}

void quirk_gpu_usb_typec_ucsi(struct pci_dev *ucsi)
{
	pci_create_device_link(ucsi, 3);
}

void quirk_nvidia_hda(struct pci_dev *gpu)
{
	// No integrated audio before this generation.
	if (gpu->device < 0x08a0)
		return;
	u32 val;
	pci_read_config_dword(gpu, 0x488, &val);
	if (val & (1u << 25))
		return;
	pci_info(gpu, "Enabling HDA controller\n");
	pci_write_config_dword(gpu, 0x488, val | (1u << 25));
	u8 hdr_type;
	pci_read_config_byte(gpu, PCI_HEADER_TYPE, &hdr_type);
	gpu->multifunction = !!(hdr_type & 0x80);
}

} // extern "C"

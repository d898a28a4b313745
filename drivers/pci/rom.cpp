// Expansion ROMs: decoding through the ROM BAR turned on and off, the ROM
// mapped into kernel space, and its true length found by walking the image
// headers (the BAR is often far larger than the images in it).
#include "pci.h"

#include <asm/io.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>

namespace {

constexpr u16 ROM_SIGNATURE = 0xaa55;
constexpr u32 PCIR_SIGNATURE = 0x52494350;
constexpr unsigned int ROM_DATA_PTR = 0x18, PCIR_LENGTH = 0x10, PCIR_INDICATOR = 0x15;
constexpr u8 INDICATOR_LAST = 0x80;

} // namespace

extern "C" {

// The length of the images in the window [rom, rom + size): the end of the
// last image that parses, never more than the window.
size_t pci_get_rom_size(struct pci_dev *pdev, void __iomem *rom, size_t size)
{
	const volatile u8 __iomem *base = static_cast<const volatile u8 __iomem *>(rom);
	size_t image = 0;
	bool last;
	u16 length;
	do {
		// Every header read must lie inside the window.
		if (image + ROM_DATA_PTR + 2 > size)
			break;
		u16 sig = readw_relaxed(base + image);
		if (sig != ROM_SIGNATURE) {
			pci_info(pdev, "Invalid PCI ROM header signature: expecting 0xaa55, got %#06x\n", sig);
			break;
		}
		size_t pds = image + readw_relaxed(base + image + ROM_DATA_PTR);
		if (pds + PCIR_INDICATOR + 1 > size)
			break;
		u32 data_sig = readl_relaxed(base + pds);
		if (data_sig != PCIR_SIGNATURE) {
			pci_info(pdev, "Invalid PCI ROM data signature: expecting 0x52494350, got %#010x\n", data_sig);
			break;
		}
		last = readb_relaxed(base + pds + PCIR_INDICATOR) & INDICATOR_LAST;
		length = readw_relaxed(base + pds + PCIR_LENGTH);
		image += size_t(length) * 512;
		if (image >= size)
			break;
		if (!last) {
			if (image + 2 > size || readw_relaxed(base + image) != ROM_SIGNATURE) {
				pci_info(pdev, "No more image in the PCI ROM\n");
				break;
			}
		}
	} while (length && !last);
	return image < size ? image : size;
}

int pci_enable_rom(struct pci_dev *pdev)
{
	struct resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	if (!res->flags)
		return -1;
	// A shadow copy in RAM: the BAR is never touched.
	if (res->flags & IORES_ROM_SHADOW)
		return 0;
	struct pci_bus_region region;
	pcibios_resource_to_bus(pdev->bus, &region, res);
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= ~PCI_ROM_ADDRESS_MASK;
	rom_addr |= region.start | PCI_ROM_ADDRESS_ENABLE;
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
	return 0;
}

void pci_disable_rom(struct pci_dev *pdev)
{
	struct resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	if (res->flags & IORES_ROM_SHADOW)
		return;
	u32 rom_addr;
	pci_read_config_dword(pdev, pdev->rom_base_reg, &rom_addr);
	rom_addr &= ~u32(PCI_ROM_ADDRESS_ENABLE);
	pci_write_config_dword(pdev, pdev->rom_base_reg, rom_addr);
}

void __iomem *pci_map_rom(struct pci_dev *pdev, size_t *size)
{
	struct resource *res = &pdev->resource[PCI_ROM_RESOURCE];
	if (!res->parent && pci_assign_resource(pdev, PCI_ROM_RESOURCE))
		return nullptr;
	resource_size_t start = res->start;
	*size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
	if (!*size)
		return nullptr;
	if (pci_enable_rom(pdev))
		return nullptr;
	void __iomem *rom = ioremap(start, *size);
	if (rom) {
		*size = pci_get_rom_size(pdev, rom, *size);
		if (*size)
			return rom;
		iounmap(rom);
	}
	if (!(res->flags & IORES_ROM_ENABLE))
		pci_disable_rom(pdev);
	return nullptr;
}

void pci_unmap_rom(struct pci_dev *pdev, void __iomem *rom)
{
	iounmap(rom);
	// Firmware's enabled ROM stays enabled.
	if (!(pdev->resource[PCI_ROM_RESOURCE].flags & IORES_ROM_ENABLE))
		pci_disable_rom(pdev);
}

} // extern "C"

// Resource quirks: BARs that lie about their size or place, ROM BARs that
// overlap, configuration spaces shorter than they claim; and the I/O and
// memory regions south-bridge functions decode through registers of their
// own rather than BARs (ACPI, SMBus, GPIO, hardware monitors).
#include "quirks.h"

#include <ovrin/ioport.h>
#include <ovrin/printk.h>

namespace {

constexpr int region_slot_first = PCI_ROM_RESOURCE + 1; // slots 7-9

void quirk_io_region(struct pci_dev *dev, int port, unsigned size, int nr, const char *name)
{
	u16 region;
	pci_read_config_word(dev, port, &region);
	region &= static_cast<u16>(~(size - 1));
	if (!region)
		return;
	struct resource *res = dev->resource + nr;
	res->name = pci_name(dev);
	res->flags = IORES_TYPE_IO;
	struct pci_bus_region bus_region = {.start = region, .end = region + size - 1};
	pcibios_bus_to_resource(dev->bus, res, &bus_region);
	if (!pci_claim_resource(dev, nr))
		pci_info(dev, "quirk: %pR claimed by %s\n", res, name);
}

void quirk_io(struct pci_dev *dev, int pos, unsigned size, const char *name)
{
	u32 region;
	pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + (pos << 2), &region);
	if (!region)
		return;
	struct resource *res = &dev->resource[pos];
	res->name = pci_name(dev);
	res->flags = (region & 0x3) | IORES_TYPE_IO | IORES_PCI_FIXED | IORES_SIZEALIGN;
	region &= ~(size - 1);
	struct pci_bus_region bus_region = {.start = region, .end = region + size - 1};
	pcibios_bus_to_resource(dev->bus, res, &bus_region);
	pci_info(dev, "[Firmware Bug]: %s quirk: reg 0x%x: %pR\n", name, PCI_BASE_ADDRESS_0 + (pos << 2), res);
}

void reset_bar(struct resource *r, resource_size_t end)
{
	r->flags |= IORES_UNSET;
	r->start = 0;
	r->end = end;
}

void ich6_lpc_acpi_gpio(struct pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x44, &enable);
	if (enable & 0x80)
		quirk_io_region(dev, 0x40, 128, region_slot_first, "ICH6 ACPI/GPIO/TCO");
	pci_read_config_byte(dev, 0x4c, &enable);
	if (enable & 0x10)
		quirk_io_region(dev, 0x48, 64, region_slot_first + 1, "ICH6 GPIO");
}

void ich6_lpc_generic_decode(struct pci_dev *dev, int reg, const char *name, bool dynsize)
{
	u32 val;
	pci_read_config_dword(dev, reg, &val);
	if (!(val & 1))
		return;
	u32 base = val & 0xfffc;
	u32 size = dynsize ? 16 : 128;
	base &= ~(size - 1);
	pci_info(dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void ich7_lpc_generic_decode(struct pci_dev *dev, int reg, const char *name)
{
	u32 val;
	pci_read_config_dword(dev, reg, &val);
	if (!(val & 1))
		return;
	u32 base = val & 0xfffc;
	u32 mask = ((val >> 16) & 0xfc) | 3;
	pci_info(dev, "%s PIO at %04x (mask %04x)\n", name, base, mask);
}

// The largest power of two up to start whose lower bits the mask covers.
u32 covered_size(u32 start, u32 mask)
{
	u32 size = start;
	while (size > 1 && ((size - 1) & ~mask))
		size >>= 1;
	return size;
}

} // namespace

extern "C" {

// Helpers of the PIIX4 decode ranges; they only report.
void piix4_io_quirk(struct pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, static_cast<int>(port), &devres);
	if ((devres & enable) != enable)
		return;
	u32 mask = (devres >> 16) & 15;
	u32 base = devres & 0xffff;
	u32 size = covered_size(16, mask);
	base &= -size;
	pci_info(dev, "%s PIO at %04x-%04x\n", name, base, base + size - 1);
}

void piix4_mem_quirk(struct pci_dev *dev, const char *name, unsigned int port, unsigned int enable)
{
	u32 devres;
	pci_read_config_dword(dev, static_cast<int>(port), &devres);
	if ((devres & enable) != enable)
		return;
	u32 base = devres & 0xffff0000;
	// In 64 KiB units: the low 16 bits are always covered.
	u32 mask = (devres & 0x3f) << 16 | 0xffff;
	u32 size = covered_size(128u << 16, mask);
	base &= -size;
	pci_info(dev, "%s MMIO at %04x-%04x\n", name, base, base + size - 1);
}

void quirk_citrine(struct pci_dev *dev)
{
	dev->cfg_size = 0xa0;
}

void quirk_nfp6000(struct pci_dev *dev)
{
	dev->cfg_size = 0x600;
}

void quirk_mellanox_tavor(struct pci_dev *dev)
{
	dev->broken_parity_status = 1;
}

void quirk_s3_64M(struct pci_dev *dev)
{
	struct resource *r = &dev->resource[0];
	if ((r->start & 0x3ffffff) || r->end != r->start + 0x3ffffff)
		reset_bar(r, 0x3ffffff);
}

void quirk_dunord(struct pci_dev *dev)
{
	reset_bar(&dev->resource[1], 0xffffff);
}

void quirk_tc86c001_ide(struct pci_dev *dev)
{
	struct resource *r = &dev->resource[0];
	if (r->start & 0x8)
		reset_bar(r, 0xf);
}

void quirk_extend_bar_to_page(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		struct resource *r = &dev->resource[i];
		if ((r->flags & IORES_TYPE_MEM) && resource_size(r) < 4096) {
			reset_bar(r, 0xfff);
			pci_info(dev, "expanded BAR %d to page size: %pR\n", i, r);
		}
	}
}

void quirk_plx_pci9050(struct pci_dev *dev)
{
	// The chip cannot address bit 7 of a 128-byte BAR.
	if (dev->revision >= 2)
		return;
	for (unsigned bar = 0; bar <= 1; bar++) {
		struct resource *r = &dev->resource[bar];
		if (resource_size(r) == 0x80 && (r->start & 0x80)) {
			pci_info(dev, "Re-allocating PLX PCI 9050 BAR %u to length 256 to avoid bit 7 bug\n", bar);
			reset_bar(r, 0xff);
		}
	}
}

void quirk_intel_ntb(struct pci_dev *dev)
{
	u8 val;
	if (pci_read_config_byte(dev, 0xd0, &val))
		return;
	dev->resource[2].end = dev->resource[2].start + (resource_size_t(1) << (val & 63)) - 1;
	if (pci_read_config_byte(dev, 0xd1, &val))
		return;
	dev->resource[4].end = dev->resource[4].start + (resource_size_t(1) << (val & 63)) - 1;
}

void rom_bar_overlap_defect(struct pci_dev *dev)
{
	pci_info(dev, "working around ROM BAR overlap defect\n");
	dev->rom_bar_overlap = 1;
}

void quirk_p64h2_1k_io(struct pci_dev *dev)
{
	u16 en1k;
	pci_read_config_word(dev, 0x40, &en1k);
	if (en1k & 0x200) {
		pci_info(dev, "Enable I/O Space to 1KB granularity\n");
		dev->io_window_1k = 1;
	}
}

void quirk_cs5536_vsa(struct pci_dev *dev)
{
	static const char name[] = "CS5536 ISA bridge";
	if (resource_size(&dev->resource[0]) != 8) {
		quirk_io(dev, 0, 8, name);
		quirk_io(dev, 1, 256, name);
		quirk_io(dev, 2, 64, name);
		pci_info(dev, "%s bug detected (incorrect header); workaround applied\n", name);
	}
}

void quirk_ali7101_acpi(struct pci_dev *dev)
{
	quirk_io_region(dev, 0xe0, 64, region_slot_first, "ali7101 ACPI");
	quirk_io_region(dev, 0xe2, 32, region_slot_first + 1, "ali7101 SMB");
}

void quirk_vt8235_acpi(struct pci_dev *dev)
{
	quirk_io_region(dev, 0x88, 128, region_slot_first, "vt8235 PM");
	quirk_io_region(dev, 0xd0, 16, region_slot_first + 1, "vt8235 SMB");
}

void quirk_vt82c586_acpi(struct pci_dev *dev)
{
	if (dev->revision & 0x10)
		quirk_io_region(dev, 0x48, 256, region_slot_first, "vt82c586 ACPI");
}

void quirk_vt82c686_acpi(struct pci_dev *dev)
{
	quirk_vt82c586_acpi(dev);
	quirk_io_region(dev, 0x70, 128, region_slot_first + 1, "vt82c686 HW-mon");
	quirk_io_region(dev, 0x90, 16, region_slot_first + 2, "vt82c686 SMB");
}

void quirk_piix4_acpi(struct pci_dev *dev)
{
	quirk_io_region(dev, 0x40, 64, region_slot_first, "PIIX4 ACPI");
	quirk_io_region(dev, 0x90, 16, region_slot_first + 1, "PIIX4 SMB");

	u32 res_a;
	pci_read_config_dword(dev, 0x5c, &res_a);
	piix4_io_quirk(dev, "PIIX4 devres B", 0x60, 3 << 21);
	piix4_io_quirk(dev, "PIIX4 devres C", 0x64, 3 << 21);
	if (res_a & (1 << 29)) {
		piix4_io_quirk(dev, "PIIX4 devres E", 0x68, 1 << 20);
		piix4_mem_quirk(dev, "PIIX4 devres F", 0x6c, 1 << 7);
	}
	if (res_a & (1 << 30)) {
		piix4_io_quirk(dev, "PIIX4 devres G", 0x70, 1 << 20);
		piix4_mem_quirk(dev, "PIIX4 devres H", 0x74, 1 << 7);
	}
	piix4_io_quirk(dev, "PIIX4 devres I", 0x78, 1 << 20);
	piix4_io_quirk(dev, "PIIX4 devres J", 0x7c, 1 << 20);
}

void quirk_ich4_lpc_acpi(struct pci_dev *dev)
{
	u8 enable;
	pci_read_config_byte(dev, 0x44, &enable);
	if (enable & 0x10)
		quirk_io_region(dev, 0x40, 128, region_slot_first, "ICH4 ACPI/GPIO/TCO");
	pci_read_config_byte(dev, 0x5c, &enable);
	if (enable & 0x10)
		quirk_io_region(dev, 0x58, 64, region_slot_first + 1, "ICH4 GPIO");
}

void quirk_ich6_lpc(struct pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich6_lpc_generic_decode(dev, 0x84, "LPC Generic IO decode 1", false);
	ich6_lpc_generic_decode(dev, 0x88, "LPC Generic IO decode 2", true);
}

void quirk_ich7_lpc(struct pci_dev *dev)
{
	ich6_lpc_acpi_gpio(dev);
	ich7_lpc_generic_decode(dev, 0x84, "ICH7 LPC Generic IO decode 1");
	ich7_lpc_generic_decode(dev, 0x88, "ICH7 LPC Generic IO decode 2");
	ich7_lpc_generic_decode(dev, 0x8c, "ICH7 LPC Generic IO decode 3");
	ich7_lpc_generic_decode(dev, 0x90, "ICH7 LPC Generic IO decode 4");
}

void quirk_ati_exploding_mce(struct pci_dev *dev)
{
	// Touching these ports makes the north bridge raise a machine check.
	pci_info(dev, "ATI Northbridge, reserving I/O ports 0x3b0 to 0x3bb\n");
	request_region(0x3b0, 0x0c, "RadeonIGP");
	request_region(0x3d3, 0x01, "RadeonIGP");
}

void quirk_cardbus_legacy(struct pci_dev *dev)
{
	pci_write_config_dword(dev, 0x44, 0);
}

} // extern "C"

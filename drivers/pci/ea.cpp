// Enhanced Allocation: the fixed address ranges some integrated functions
// describe in a capability instead of programmable BARs, put into the BAR
// and ROM resources as ranges resource assignment never moves.
#include "pci.h"

namespace {

constexpr u8 PCI_EA_P_LAST = 0x07; // above: reserved or unavailable
constexpr u8 PCI_EA_P_RESERVED_FIRST = 0x08;
constexpr u8 PCI_EA_P_RESERVED_LAST = 0xfc;

struct resource *pci_ea_get_resource(struct pci_dev *dev, u32 bei, u8 prop)
{
	if (bei <= PCI_EA_BEI_BAR5 && prop <= PCI_EA_P_IO)
		return &dev->resource[bei];
	if (bei == PCI_EA_BEI_ROM)
		return &dev->resource[PCI_ROM_RESOURCE];
	return nullptr;
}

unsigned long pci_ea_flags(u8 prop)
{
	switch (prop) {
	case PCI_EA_P_MEM:
	case PCI_EA_P_VF_MEM:
		return IORES_TYPE_MEM;
	case PCI_EA_P_MEM_PREFETCH:
	case PCI_EA_P_VF_MEM_PREFETCH:
		return IORES_TYPE_MEM | IORES_PREFETCH;
	case PCI_EA_P_IO:
		return IORES_TYPE_IO;
	default:
		return 0;
	}
}

// Reads the entry at offset; answers where the next one starts.
int pci_ea_read(struct pci_dev *dev, int offset)
{
	int ent_offset = offset;
	u32 dw0;
	pci_read_config_dword(dev, ent_offset, &dw0);
	ent_offset += 4;
	// The next entry follows the declared size, whatever this one holds.
	int ent_size = static_cast<int>(((dw0 & PCI_EA_ES) + 1) << 2);
	if (!(dw0 & PCI_EA_ENABLE))
		return offset + ent_size;

	u32 bei = (dw0 & PCI_EA_BEI) >> 4;
	u8 prop = static_cast<u8>((dw0 & PCI_EA_PP) >> 8);
	if (prop >= PCI_EA_P_RESERVED_FIRST && prop <= PCI_EA_P_RESERVED_LAST)
		prop = static_cast<u8>((dw0 & PCI_EA_SP) >> 16);
	if (prop > PCI_EA_P_LAST)
		return offset + ent_size;

	struct resource *res = pci_ea_get_resource(dev, bei, prop);
	if (!res) {
		pci_err(dev, "Unsupported EA entry BEI: %u\n", bei);
		return offset + ent_size;
	}
	unsigned long flags = pci_ea_flags(prop);
	if (!flags) {
		pci_err(dev, "Unsupported EA properties: %#x\n", prop);
		return offset + ent_size;
	}
	flags |= IORES_PCI_FIXED | IORES_PCI_EA_BEI;

	u32 base, max_offset;
	pci_read_config_dword(dev, ent_offset, &base);
	ent_offset += 4;
	pci_read_config_dword(dev, ent_offset, &max_offset);
	ent_offset += 4;
	resource_size_t start = base & PCI_EA_FIELD_MASK;
	// Addresses are 32 bits wide here: a range above 4 GiB is no use.
	if (base & PCI_EA_IS_64) {
		u32 upper;
		pci_read_config_dword(dev, ent_offset, &upper);
		ent_offset += 4;
		if (upper)
			return offset + ent_size;
		flags |= IORES_MEM_64;
	}
	resource_size_t end = start + ((max_offset & PCI_EA_FIELD_MASK) | 0x03);
	if (max_offset & PCI_EA_IS_64) {
		u32 upper;
		pci_read_config_dword(dev, ent_offset, &upper);
		ent_offset += 4;
		if (upper)
			return offset + ent_size;
		flags |= IORES_MEM_64;
	}
	if (end < start) {
		pci_err(dev, "EA Entry crosses address boundary\n");
		return offset + ent_size;
	}
	if (ent_size != ent_offset - offset) {
		pci_err(dev, "EA Entry Size (%d) does not match length read (%d)\n", ent_size, ent_offset - offset);
		return offset + ent_size;
	}

	res->name = pci_name(dev);
	res->start = start;
	res->end = end;
	res->flags = flags;
	if (bei <= PCI_EA_BEI_BAR5)
		pci_info(dev, "BAR %d: %pR (from Enhanced Allocation, properties %#02x)\n", bei, res, prop);
	else
		pci_info(dev, "ROM: %pR (from Enhanced Allocation, properties %#02x)\n", res, prop);
	return offset + ent_size;
}

} // namespace

extern "C" void pci_ea_init(struct pci_dev *dev)
{
	int ea = pci_find_capability(dev, PCI_CAP_ID_EA);
	if (!ea)
		return;
	u8 num_ent;
	pci_bus_read_config_byte(dev->bus, dev->devfn, ea + PCI_EA_NUM_ENT, &num_ent);
	num_ent &= PCI_EA_NUM_ENT_MASK;
	// A bridge has its bus numbers in the first dword.
	int offset = ea + (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE ? PCI_EA_FIRST_ENT_BRIDGE : PCI_EA_FIRST_ENT);
	for (int i = 0; i < num_ent; i++)
		offset = pci_ea_read(dev, offset);
}

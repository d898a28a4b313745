// Capability lookup: the standard list in the first 256 bytes, the
// extended list above it, HyperTransport capabilities by type, the Device
// Serial Number, and the look-ups of a function's BAR or parent window
// holding a resource and of the highest bus number below a bus.
#include "pci.h"

namespace {

constexpr int PCI_FIND_CAP_TTL = 48;
constexpr int PCI_EXT_CAP_TTL = (PCI_CFG_SPACE_EXP_SIZE - PCI_CFG_SPACE_SIZE) / 8;

int pci_find_next_cap(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	return __pci_find_next_cap_ttl(bus, devfn, pos, cap, &ttl);
}

// Where a function's standard list starts, or 0 when it has none.
int pci_bus_find_cap_start(struct pci_bus *bus, unsigned int devfn, u8 hdr_type)
{
	u16 status;
	pci_bus_read_config_word(bus, devfn, PCI_STATUS, &status);
	if (!(status & PCI_STATUS_CAP_LIST))
		return 0;
	switch (hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
	case PCI_HEADER_TYPE_BRIDGE:
		return PCI_CAPABILITY_LIST;
	case PCI_HEADER_TYPE_CARDBUS:
		return PCI_CB_CAPABILITY_LIST;
	default:
		return 0;
	}
}

int __pci_find_next_ht_cap(struct pci_dev *dev, int pos, int ht_cap)
{
	int ttl = PCI_FIND_CAP_TTL;
	// Host and slave interfaces are three-bit types, the rest five-bit.
	u8 mask = (ht_cap == 0x00 || ht_cap == 0x20) ? 0xe0 : 0xf8;
	pos = __pci_find_next_cap_ttl(dev->bus, dev->devfn, static_cast<u8>(pos), PCI_CAP_ID_HT, &ttl);
	while (pos) {
		u8 cap;
		if (pci_read_config_byte(dev, pos + 3, &cap) != PCIBIOS_SUCCESSFUL)
			return 0;
		if ((cap & mask) == ht_cap)
			return pos;
		pos = __pci_find_next_cap_ttl(dev->bus, dev->devfn, static_cast<u8>(pos + PCI_CAP_LIST_NEXT),
					      PCI_CAP_ID_HT, &ttl);
	}
	return 0;
}

} // namespace

extern "C" {

int __pci_find_next_cap_ttl(struct pci_bus *bus, unsigned int devfn, u8 pos, int cap, int *ttl)
{
	u8 next;
	pci_bus_read_config_byte(bus, devfn, pos, &next);
	while ((*ttl)--) {
		if (next < 0x40)
			break;
		next &= ~3;
		u16 ent;
		pci_bus_read_config_word(bus, devfn, next, &ent);
		u8 id = ent & 0xff;
		if (id == 0xff)
			break;
		if (id == cap)
			return next;
		next = static_cast<u8>(ent >> 8);
	}
	return 0;
}

int pci_bus_find_capability(struct pci_bus *bus, unsigned int devfn, int cap)
{
	u8 hdr_type;
	pci_bus_read_config_byte(bus, devfn, PCI_HEADER_TYPE, &hdr_type);
	int pos = pci_bus_find_cap_start(bus, devfn, hdr_type & PCI_HEADER_TYPE_MASK);
	if (pos)
		pos = pci_find_next_cap(bus, devfn, static_cast<u8>(pos), cap);
	return pos;
}

int pci_find_capability(struct pci_dev *dev, int cap)
{
	int pos = pci_bus_find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	if (pos)
		pos = pci_find_next_cap(dev->bus, dev->devfn, static_cast<u8>(pos), cap);
	return pos;
}

int pci_find_next_capability(struct pci_dev *dev, u8 pos, int cap)
{
	return pci_find_next_cap(dev->bus, dev->devfn, static_cast<u8>(pos + PCI_CAP_LIST_NEXT), cap);
}

int pci_find_next_ext_capability(struct pci_dev *dev, int start, int cap)
{
	if (dev->cfg_size <= PCI_CFG_SPACE_SIZE)
		return 0;
	int pos = start ? start : PCI_CFG_SPACE_SIZE;
	u32 header;
	if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
		return 0;
	// No extended capabilities at all.
	if (header == 0)
		return 0;
	for (int ttl = PCI_EXT_CAP_TTL; ttl > 0; ttl--) {
		if (static_cast<int>(PCI_EXT_CAP_ID(header)) == cap && pos != start)
			return pos;
		pos = PCI_EXT_CAP_NEXT(header);
		if (pos < PCI_CFG_SPACE_SIZE)
			break;
		if (pci_read_config_dword(dev, pos, &header) != PCIBIOS_SUCCESSFUL)
			break;
	}
	return 0;
}

int pci_find_ext_capability(struct pci_dev *dev, int cap)
{
	return pci_find_next_ext_capability(dev, 0, cap);
}

int pci_find_ht_capability(struct pci_dev *dev, int ht_cap)
{
	int pos = pci_bus_find_cap_start(dev->bus, dev->devfn, dev->hdr_type);
	if (pos)
		pos = __pci_find_next_ht_cap(dev, pos, ht_cap);
	return pos;
}

int pci_find_next_ht_capability(struct pci_dev *dev, int pos, int ht_cap)
{
	return __pci_find_next_ht_cap(dev, pos + PCI_CAP_LIST_NEXT, ht_cap);
}

u64 pci_get_dsn(struct pci_dev *dev)
{
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_DSN);
	if (!pos)
		return 0;
	u32 lo = 0, hi = 0;
	pci_read_config_dword(dev, pos + 4, &lo);
	pci_read_config_dword(dev, pos + 8, &hi);
	return (static_cast<u64>(hi) << 32) | lo;
}

struct resource *pci_find_resource(struct pci_dev *dev, struct resource *res)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		struct resource *r = &dev->resource[i];
		if (r->start && resource_contains(r, res))
			return r;
	}
	return nullptr;
}

struct resource *pci_find_parent_resource(const struct pci_dev *dev, struct resource *res)
{
	const struct pci_bus *bus = dev->bus;
	struct resource *r;
	int i;
	pci_bus_for_each_resource(bus, r, i) {
		if (!r)
			continue;
		if (resource_contains(r, res)) {
			// A non-prefetchable range must not land in a
			// prefetchable window, and the first match decides.
			if ((r->flags & IORES_PREFETCH) && !(res->flags & IORES_PREFETCH))
				return nullptr;
			return r;
		}
	}
	return nullptr;
}

unsigned char pci_bus_max_busnr(struct pci_bus *bus)
{
	unsigned char max = static_cast<unsigned char>(bus->busn_res.end);
	struct pci_bus *child;
	list_for_each_entry(child, &bus->children, node) {
		unsigned char n = pci_bus_max_busnr(child);
		if (n > max)
			max = n;
	}
	return max;
}

} // extern "C"

// Placing one resource of a function (a BAR, the ROM or a bridge window)
// in the windows of the bus above, writing the bus address into the BAR,
// claiming what is already placed, releasing, resizing, and switching on
// a function's decoding for the resources in place.
#include "pci.h"

#include <ovrin/errno.h>

namespace {

// Bus addresses are 32 bits wide here.
constexpr struct pci_bus_region pci_32_bit = {0, 0xffffffff};

void pci_clip_resource_to_region(struct pci_bus *bus, struct resource *res, const struct pci_bus_region *region)
{
	struct pci_bus_region r;
	pcibios_resource_to_bus(bus, &r, res);
	if (r.start < region->start)
		r.start = region->start;
	if (r.end > region->end)
		r.end = region->end;
	if (r.end < r.start)
		res->end = res->start - 1;
	else
		pcibios_bus_to_resource(bus, res, &r);
}

// One bus's windows: exact match of prefetchable and 64-bit first, then
// looser matches for resources that could live elsewhere.
int __pci_assign_resource(struct pci_bus *bus, struct pci_dev *dev, int resno, resource_size_t size,
			  resource_size_t align)
{
	struct resource *res = dev->resource + resno;
	resource_size_t min = (res->flags & IORES_TYPE_IO) ? pcibios_min_io : pcibios_min_mem;
	int ret = pci_bus_alloc_resource(bus, res, size, align, min, IORES_PREFETCH | IORES_MEM_64,
					 pcibios_align_resource, dev);
	if (ret == 0)
		return 0;
	// A 64-bit prefetchable BAR may go to a 32-bit prefetchable window.
	if ((res->flags & (IORES_PREFETCH | IORES_MEM_64)) == (IORES_PREFETCH | IORES_MEM_64)) {
		ret = pci_bus_alloc_resource(bus, res, size, align, min, IORES_PREFETCH, pcibios_align_resource, dev);
		if (ret == 0)
			return 0;
	}
	// Prefetchable or 64-bit memory may go to a plain memory window.
	if (res->flags & (IORES_PREFETCH | IORES_MEM_64))
		ret = pci_bus_alloc_resource(bus, res, size, align, min, 0, pcibios_align_resource, dev);
	return ret;
}

int _pci_assign_resource(struct pci_dev *dev, int resno, resource_size_t size, resource_size_t min_align)
{
	struct pci_bus *bus = dev->bus;
	for (;;) {
		int ret = __pci_assign_resource(bus, dev, resno, size, min_align);
		if (ret == 0)
			return 0;
		// A subtractive-decode bridge passes on what its parent decodes.
		if (!bus->parent || !bus->self->transparent)
			return ret;
		bus = bus->parent;
	}
}

// The address firmware left the resource at, if the platform knows one.
int pci_revert_fw_address(struct resource *res, struct pci_dev *dev, int resno, resource_size_t size)
{
	resource_size_t start = pcibios_retrieve_fw_addr(dev, resno);
	if (!start)
		return -ENOMEM;
	res->start = start;
	res->end = start + size - 1;
	res->flags &= ~IORES_UNSET;
	struct resource *root = pci_find_parent_resource(dev, res);
	if (!root || request_resource(root, res)) {
		res->flags |= IORES_UNSET;
		res->end -= res->start;
		res->start = 0;
		return -EBUSY;
	}
	return 0;
}

} // namespace

extern "C" {

int pcibios_retrieve_fw_addr(struct pci_dev *, int)
{
	return 0;
}

int pci_bus_alloc_resource(struct pci_bus *bus, struct resource *res, resource_size_t size, resource_size_t align,
			   resource_size_t min, unsigned long type_mask, resource_alignf alignf, void *alignf_data)
{
	type_mask |= IORES_TYPE_MASK;
	struct resource *r;
	int i;
	pci_bus_for_each_resource(bus, r, i) {
		// A window with no address of its own holds nothing.
		if (!r || (r->flags & IORES_UNSET))
			continue;
		if ((res->flags ^ r->flags) & type_mask)
			continue;
		if ((r->flags & IORES_PREFETCH) && !(res->flags & IORES_PREFETCH))
			continue;
		struct resource avail = *r;
		pci_clip_resource_to_region(bus, &avail, &pci_32_bit);
		resource_size_t min_used = avail.start ? avail.start : min;
		if (allocate_resource(r, res, size, min_used, avail.end, align, alignf, alignf_data) == 0)
			return 0;
	}
	return -ENOMEM;
}

void pci_update_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = dev->resource + resno;
	if (dev->is_virtfn || !res->flags || (res->flags & (IORES_UNSET | IORES_PCI_FIXED)))
		return;

	struct pci_bus_region region;
	pcibios_resource_to_bus(dev->bus, &region, res);
	u32 new_ = region.start, mask, check;
	if (res->flags & IORES_TYPE_IO) {
		mask = PCI_BASE_ADDRESS_IO_MASK;
		new_ |= res->flags & ~PCI_BASE_ADDRESS_IO_MASK;
	} else if (resno == PCI_ROM_RESOURCE) {
		mask = PCI_ROM_ADDRESS_MASK;
	} else {
		mask = PCI_BASE_ADDRESS_MEM_MASK;
		new_ |= res->flags & ~PCI_BASE_ADDRESS_MEM_MASK;
	}

	int reg;
	if (resno < PCI_ROM_RESOURCE) {
		reg = PCI_BASE_ADDRESS_0 + 4 * resno;
	} else if (resno == PCI_ROM_RESOURCE) {
		// A disabled ROM's address is left alone unless it shares
		// decoders with a BAR.
		if (!(res->flags & IORES_ROM_ENABLE) && !dev->rom_bar_overlap)
			return;
		reg = dev->rom_base_reg;
		if (res->flags & IORES_ROM_ENABLE)
			new_ |= PCI_ROM_ADDRESS_ENABLE;
	} else {
		return;
	}

	// The two halves of a 64-bit BAR are written one after the other.
	bool disable = (res->flags & IORES_MEM_64) && !dev->mmio_always_on;
	u16 cmd = 0;
	if (disable) {
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MEMORY);
	}
	pci_write_config_dword(dev, reg, new_);
	pci_read_config_dword(dev, reg, &check);
	if ((new_ ^ check) & mask)
		pci_err(dev, "BAR %d: error updating (%#08x != %#08x)\n", resno, new_, check);
	if (res->flags & IORES_MEM_64) {
		new_ = 0;
		pci_write_config_dword(dev, reg + 4, new_);
		pci_read_config_dword(dev, reg + 4, &check);
		if (check != new_)
			pci_err(dev, "BAR %d: error updating (high %#08x != %#08x)\n", resno, new_, check);
	}
	if (disable)
		pci_write_config_word(dev, PCI_COMMAND, cmd);
}

int pci_claim_resource(struct pci_dev *dev, int resource)
{
	struct resource *res = &dev->resource[resource];
	if (res->flags & IORES_UNSET) {
		pci_info(dev, "can't claim BAR %d %pR: no address assigned\n", resource, res);
		return -EINVAL;
	}
	if (resource == PCI_ROM_RESOURCE && (res->flags & IORES_ROM_SHADOW))
		return 0;
	struct resource *root = pci_find_parent_resource(dev, res);
	if (!root) {
		pci_info(dev, "can't claim BAR %d %pR: no compatible bridge window\n", resource, res);
		res->flags |= IORES_UNSET;
		return -EINVAL;
	}
	struct resource *conflict = request_resource_conflict(root, res);
	if (conflict) {
		pci_info(dev, "can't claim BAR %d %pR: address conflict with %s %pR\n", resource, res, conflict->name,
			 conflict);
		res->flags |= IORES_UNSET;
		return -EBUSY;
	}
	return 0;
}

void pci_release_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = dev->resource + resno;
	pci_info(dev, "BAR %d: releasing %pR\n", resno, res);
	if (!res->parent)
		return;
	release_resource(res);
	res->end = resource_size(res) - 1;
	res->start = 0;
	res->flags |= IORES_UNSET;
}

int pci_assign_resource(struct pci_dev *dev, int resno)
{
	struct resource *res = dev->resource + resno;
	if (res->flags & IORES_PCI_FIXED)
		return 0;
	res->flags |= IORES_UNSET;
	resource_size_t align = pci_resource_alignment(dev, res);
	if (!align) {
		pci_info(dev, "BAR %d: can't assign %pR (bogus alignment)\n", resno, res);
		return -EINVAL;
	}
	resource_size_t size = resource_size(res);
	int ret = _pci_assign_resource(dev, resno, size, align);
	if (ret < 0) {
		pci_info(dev, "BAR %d: no space for %pR\n", resno, res);
		ret = pci_revert_fw_address(res, dev, resno, size);
	}
	if (ret < 0) {
		pci_info(dev, "BAR %d: failed to assign %pR\n", resno, res);
		return ret;
	}
	res->flags &= ~(IORES_UNSET | IORES_STARTALIGN);
	pci_info(dev, "BAR %d: assigned %pR\n", resno, res);
	if (resno < PCI_BRIDGE_RESOURCES)
		pci_update_resource(dev, resno);
	return 0;
}

int pci_reassign_resource(struct pci_dev *dev, int resno, resource_size_t add_size, resource_size_t min_align)
{
	struct resource *res = dev->resource + resno;
	if (res->flags & IORES_PCI_FIXED)
		return 0;
	unsigned long flags = res->flags;
	res->flags |= IORES_UNSET;
	if (!res->parent) {
		pci_info(dev, "BAR %d: can't reassign an unassigned resource %pR\n", resno, res);
		return -EINVAL;
	}
	resource_size_t new_size = resource_size(res) + add_size;
	int ret = _pci_assign_resource(dev, resno, new_size, min_align);
	if (ret) {
		res->flags = flags;
		pci_info(dev, "BAR %d: %pR (failed to expand by %#llx)\n", resno, res,
			 static_cast<unsigned long long>(add_size));
		return ret;
	}
	res->flags &= ~(IORES_UNSET | IORES_STARTALIGN);
	pci_info(dev, "BAR %d: reassigned %pR (expanded by %#llx)\n", resno, res,
		 static_cast<unsigned long long>(add_size));
	if (resno < PCI_BRIDGE_RESOURCES)
		pci_update_resource(dev, resno);
	return 0;
}

int pci_resize_resource(struct pci_dev *dev, int resno, int size)
{
	struct resource *res = dev->resource + resno;
	if (pci_find_host_bridge(dev->bus)->preserve_config)
		return -ENOTSUPP;
	// The BAR must be out of the tree and out of use.
	if (!(res->flags & IORES_UNSET))
		return -EBUSY;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MEMORY)
		return -EBUSY;
	u32 sizes = pci_rebar_get_possible_sizes(dev, resno);
	if (!sizes)
		return -ENOTSUPP;
	if (!(sizes & (1u << size)))
		return -EINVAL;
	int old = pci_rebar_get_current_size(dev, resno);
	if (old < 0)
		return old;
	int ret = pci_rebar_set_size(dev, resno, size);
	if (ret)
		return ret;
	resource_size_t old_end = res->end;
	res->end = res->start + (static_cast<resource_size_t>(1) << (size + 20)) - 1;
	if (dev->bus->self) {
		ret = pci_reassign_bridge_resources(dev->bus->self, res->flags);
		if (ret) {
			pci_rebar_set_size(dev, resno, old);
			res->end = old_end;
			return ret;
		}
	}
	return 0;
}

int pci_enable_resources(struct pci_dev *dev, int mask)
{
	u16 cmd, old_cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old_cmd = cmd;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		if (!(mask & (1 << i)))
			continue;
		struct resource *r = &dev->resource[i];
		if (!(r->flags & (IORES_TYPE_IO | IORES_TYPE_MEM)))
			continue;
		if (i == PCI_ROM_RESOURCE && !(r->flags & IORES_ROM_ENABLE))
			continue;
		if (r->flags & IORES_UNSET) {
			pci_err(dev, "can't enable device: BAR %d %pR not assigned\n", i, r);
			return -EINVAL;
		}
		if (!r->parent) {
			pci_err(dev, "can't enable device: BAR %d %pR not claimed\n", i, r);
			return -EINVAL;
		}
		if (r->flags & IORES_TYPE_IO)
			cmd |= PCI_COMMAND_IO;
		if (r->flags & IORES_TYPE_MEM)
			cmd |= PCI_COMMAND_MEMORY;
	}
	if (cmd != old_cmd) {
		pci_info(dev, "enabling device (%04x -> %04x)\n", old_cmd, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return 0;
}

void pci_disable_bridge_window(struct pci_dev *dev)
{
	pci_write_config_dword(dev, PCI_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_LIMIT_UPPER32, 0);
	pci_write_config_dword(dev, PCI_PREF_MEMORY_BASE, 0x0000fff0);
	pci_write_config_dword(dev, PCI_PREF_BASE_UPPER32, 0xffffffff);
}

} // extern "C"

// Bridge windows sized bottom-up: the I/O and memory a bus's functions
// and bridges below need, with the optional extra for hot-plug and the
// CardBus reservations, and the alignment each window needs; and spare
// space shared out to hot-plug bridges.  Assigning them is in
// setup_bus.cpp.
#include "pci.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr resource_size_t PCI_P2P_DEFAULT_MEM_ALIGN = 0x100000;
constexpr resource_size_t PCI_P2P_DEFAULT_IO_ALIGN = 0x1000;
constexpr resource_size_t PCI_P2P_DEFAULT_IO_ALIGN_1K = 0x400;

// The bus's unassigned window of the type, else an assigned one.
struct resource *find_bus_resource_of_type(struct pci_bus *bus, unsigned long type_mask, unsigned long type)
{
	struct resource *r, *r_assigned = nullptr;
	int i;
	pci_bus_for_each_resource(bus, r, i) {
		if (!r || r == &ioport_resource || r == &iomem_resource)
			continue;
		if ((r->flags & type_mask) != type)
			continue;
		if (!r->parent)
			return r;
		if (!r_assigned)
			r_assigned = r;
	}
	return r_assigned;
}

resource_size_t calculate_iosize(resource_size_t size, resource_size_t min_size, resource_size_t size1,
				 resource_size_t add_size, resource_size_t children_add_size, resource_size_t old_size,
				 resource_size_t align)
{
	if (size < min_size)
		size = min_size;
	if (old_size == 1)
		old_size = 0;
	size = size + size1;
	if (size < old_size)
		size = old_size;
	return align_up(ovrin::max(size, add_size) + children_add_size, align);
}

resource_size_t calculate_memsize(resource_size_t size, resource_size_t min_size, resource_size_t add_size,
				  resource_size_t children_add_size, resource_size_t old_size, resource_size_t align)
{
	if (size < min_size)
		size = min_size;
	if (old_size == 1)
		old_size = 0;
	size = ovrin::max(size, add_size) + children_add_size;
	return align_up(ovrin::max(size, old_size), align);
}

resource_size_t window_alignment(struct pci_bus *bus, unsigned long type)
{
	resource_size_t align = 1;
	if (type & IORES_TYPE_MEM)
		align = PCI_P2P_DEFAULT_MEM_ALIGN;
	else if (type & IORES_TYPE_IO)
		align = (bus->self && bus->self->io_window_1k) ? PCI_P2P_DEFAULT_IO_ALIGN_1K : PCI_P2P_DEFAULT_IO_ALIGN;
	return ovrin::max(align, pcibios_window_alignment(bus, type));
}

void pbus_size_io(struct pci_bus *bus, resource_size_t min_size, resource_size_t add_size,
		  struct list_head *realloc_head)
{
	struct resource *b_res = find_bus_resource_of_type(bus, IORES_TYPE_IO, IORES_TYPE_IO);
	if (!b_res || b_res->parent)
		return;
	resource_size_t size = 0, size1 = 0, children_add_size = 0;
	resource_size_t min_align = window_alignment(bus, IORES_TYPE_IO);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			struct resource *r = &dev->resource[i];
			if (r->parent || !(r->flags & IORES_TYPE_IO))
				continue;
			resource_size_t r_size = resource_size(r);
			if (r_size < 0x400)
				size += r_size;
			else
				size1 += r_size;
			resource_size_t align = pci_resource_alignment(dev, r);
			if (align > min_align)
				min_align = align;
			if (realloc_head)
				children_add_size += pci_dev_res_add_size(realloc_head, r);
		}
	}
	resource_size_t size0 = calculate_iosize(size, min_size, size1, 0, 0, resource_size(b_res), min_align);
	resource_size_t sizeo = (!realloc_head || (!add_size && !children_add_size))
					? size0
					: calculate_iosize(size, min_size, size1, add_size, children_add_size,
							   resource_size(b_res), min_align);
	if (!size0 && !sizeo) {
		if (bus->self && (b_res->start || b_res->end))
			pci_info(bus->self, "disabling bridge window %pR to %pR (unused)\n", b_res, &bus->busn_res);
		b_res->flags = 0;
		return;
	}
	b_res->start = min_align;
	b_res->end = b_res->start + size0 - 1;
	b_res->flags |= IORES_STARTALIGN;
	if (bus->self && sizeo > size0 && realloc_head) {
		pci_dev_res_add(realloc_head, bus->self, b_res, sizeo - size0, min_align);
		pci_info(bus->self, "bridge window %pR to %pR add_size %llx\n", b_res, &bus->busn_res,
			 static_cast<unsigned long long>(sizeo - size0));
	}
}

// The smallest alignment a window needs for BARs of these alignments.
resource_size_t calculate_mem_align(const resource_size_t *aligns, int max_order)
{
	resource_size_t align = 0, min_align = 0;
	for (int order = 0; order <= max_order; order++) {
		resource_size_t align1 = static_cast<resource_size_t>(1) << (order + 20);
		if (!align)
			min_align = align1;
		else if (align_up(align + min_align, min_align) < align1)
			min_align = align1 >> 1;
		align += aligns[order];
	}
	return min_align;
}

int pbus_size_mem(struct pci_bus *bus, unsigned long mask, unsigned long type, unsigned long type2, unsigned long type3,
		  resource_size_t min_size, resource_size_t add_size, struct list_head *realloc_head)
{
	struct resource *b_res = find_bus_resource_of_type(bus, mask | IORES_PREFETCH, type);
	if (!b_res)
		return -ENOSPC;
	if (b_res->parent)
		return 0;

	resource_size_t aligns[12] = {}; // 1 MiB to 2 GiB
	int max_order = 0;
	resource_size_t size = 0, children_add_size = 0, add_align = 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
			struct resource *r = &dev->resource[i];
			if (r->parent || (r->flags & IORES_PCI_FIXED))
				continue;
			unsigned long f = r->flags & mask;
			if (f != type && f != type2 && f != type3)
				continue;
			resource_size_t r_size = resource_size(r);
			resource_size_t align = pci_resource_alignment(dev, r);
			int order = align ? static_cast<int>(__ffs(align)) - 20 : 0;
			if (order < 0)
				order = 0;
			if (order >= static_cast<int>(ARRAY_SIZE(aligns))) {
				pci_warn(dev, "disabling BAR %d: %pR (bad alignment %#llx)\n", i, r,
					 static_cast<unsigned long long>(align));
				r->flags = 0;
				continue;
			}
			size += ovrin::max(r_size, align);
			// A range larger than its alignment does not pack.
			if (r_size <= align)
				aligns[order] += align;
			if (order > max_order)
				max_order = order;
			if (realloc_head) {
				children_add_size += pci_dev_res_add_size(realloc_head, r);
				add_align = ovrin::max(add_align, pci_dev_res_add_align(realloc_head, r));
			}
		}
	}

	resource_size_t min_align = calculate_mem_align(aligns, max_order);
	min_align = ovrin::max(min_align, window_alignment(bus, b_res->flags));
	resource_size_t size0 = calculate_memsize(size, min_size, 0, 0, resource_size(b_res), min_align);
	add_align = ovrin::max(min_align, add_align);
	resource_size_t sizeo = (!realloc_head || (!add_size && !children_add_size))
					? size0
					: calculate_memsize(size, min_size, add_size, children_add_size,
							    resource_size(b_res), add_align);
	if (!size0 && !sizeo) {
		if (bus->self && (b_res->start || b_res->end))
			pci_info(bus->self, "disabling bridge window %pR to %pR (unused)\n", b_res, &bus->busn_res);
		b_res->flags = 0;
		return 0;
	}
	b_res->start = min_align;
	b_res->end = size0 + min_align - 1;
	b_res->flags |= IORES_STARTALIGN;
	if (bus->self && sizeo > size0 && realloc_head) {
		pci_dev_res_add(realloc_head, bus->self, b_res, sizeo - size0, add_align);
		pci_info(bus->self, "bridge window %pR to %pR add_size %llx add_align %llx\n", b_res, &bus->busn_res,
			 static_cast<unsigned long long>(sizeo - size0), static_cast<unsigned long long>(add_align));
	}
	return 0;
}

// A CardBus bridge gets fixed reservations for what may be plugged in.
void pci_bus_size_cardbus(struct pci_bus *bus, struct list_head *realloc_head)
{
	struct pci_dev *bridge = bus->self;
	resource_size_t b_res_3_size = pci_cardbus_mem_size * 2;
	u16 ctrl;

	for (int i = 0; i < 2; i++) {
		struct resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES + i];
		if (b_res->parent)
			continue;
		b_res->start = pci_cardbus_io_size;
		b_res->end = b_res->start + pci_cardbus_io_size - 1;
		b_res->flags |= IORES_TYPE_IO | IORES_STARTALIGN;
		if (realloc_head) {
			b_res->end -= pci_cardbus_io_size;
			pci_dev_res_add(realloc_head, bridge, b_res, pci_cardbus_io_size, pci_cardbus_io_size);
		}
	}

	// Memory window 1 must not be prefetchable; window 0 is if it can be.
	pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	if (ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM1) {
		ctrl &= ~PCI_CB_BRIDGE_CTL_PREFETCH_MEM1;
		pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, ctrl);
		pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	}
	if (!(ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		ctrl |= PCI_CB_BRIDGE_CTL_PREFETCH_MEM0;
		pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, ctrl);
		pci_read_config_word(bridge, PCI_CB_BRIDGE_CONTROL, &ctrl);
	}

	struct resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 2];
	if (!b_res->parent && (ctrl & PCI_CB_BRIDGE_CTL_PREFETCH_MEM0)) {
		b_res->start = pci_cardbus_mem_size;
		b_res->end = b_res->start + pci_cardbus_mem_size - 1;
		b_res->flags |= IORES_TYPE_MEM | IORES_PREFETCH | IORES_STARTALIGN;
		if (realloc_head) {
			b_res->end -= pci_cardbus_mem_size;
			pci_dev_res_add(realloc_head, bridge, b_res, pci_cardbus_mem_size, pci_cardbus_mem_size);
		}
		b_res_3_size = pci_cardbus_mem_size;
	}

	b_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 3];
	if (!b_res->parent) {
		b_res->start = pci_cardbus_mem_size;
		b_res->end = b_res->start + b_res_3_size - 1;
		b_res->flags |= IORES_TYPE_MEM | IORES_STARTALIGN;
		if (realloc_head) {
			b_res->end -= b_res_3_size;
			pci_dev_res_add(realloc_head, bridge, b_res, b_res_3_size, pci_cardbus_mem_size);
		}
	}
}

void adjust_bridge_window(struct pci_dev *bridge, struct resource *res, struct list_head *add_list,
			  resource_size_t new_size)
{
	if (res->parent || !new_size)
		return;
	resource_size_t size = resource_size(res);
	if (new_size > size)
		pci_dbg(bridge, "bridge window %pR extended by %#x\n", res, new_size - size);
	else if (new_size < size)
		pci_dbg(bridge, "bridge window %pR shrunken by %#x\n", res, size - new_size);
	res->end = res->start + new_size - 1;
	pci_dev_res_remove(add_list, res);
}

void remove_dev_resource(struct resource *avail, struct pci_dev *dev, struct resource *res)
{
	resource_size_t size = resource_size(res);
	if (!size)
		return;
	resource_size_t align = pci_resource_alignment(dev, res);
	resource_size_t pad = align ? align_up(avail->start, align) - avail->start : 0;
	avail->start = ovrin::min(avail->start + pad + size, avail->end + 1);
}

void remove_dev_resources(struct pci_dev *dev, struct resource *io, struct resource *mmio, struct resource *mmio_pref)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *res = &dev->resource[i];
		if (resource_type(res) == IORES_TYPE_IO) {
			remove_dev_resource(io, dev, res);
		} else if (resource_type(res) == IORES_TYPE_MEM) {
			if ((res->flags & IORES_PREFETCH) &&
			    (res->flags & IORES_MEM_64) == (mmio_pref->flags & IORES_MEM_64))
				remove_dev_resource(mmio_pref, dev, res);
			else
				remove_dev_resource(mmio, dev, res);
		}
	}
}

resource_size_t align_start_within(resource_size_t start, resource_size_t align, resource_size_t end)
{
	return ovrin::min(align_up(start, align), end + 1);
}

void pci_bus_distribute_available_resources(struct pci_bus *bus, struct list_head *add_list, struct resource io,
					    struct resource mmio, struct resource mmio_pref)
{
	struct pci_dev *bridge = bus->self, *dev;
	struct resource *io_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 0];
	struct resource *mmio_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 1];
	struct resource *mmio_pref_res = &bridge->resource[PCI_BRIDGE_RESOURCES + 2];

	resource_size_t align = pci_resource_alignment(bridge, io_res);
	if (!io_res->parent && align)
		io.start = align_start_within(io.start, align, io.end);
	align = pci_resource_alignment(bridge, mmio_res);
	if (!mmio_res->parent && align)
		mmio.start = align_start_within(mmio.start, align, mmio.end);
	align = pci_resource_alignment(bridge, mmio_pref_res);
	if (!mmio_pref_res->parent && align)
		mmio_pref.start = align_start_within(mmio_pref.start, align, mmio_pref.end);

	adjust_bridge_window(bridge, io_res, add_list, resource_size(&io));
	adjust_bridge_window(bridge, mmio_res, add_list, resource_size(&mmio));
	adjust_bridge_window(bridge, mmio_pref_res, add_list, resource_size(&mmio_pref));

	unsigned int normal_bridges = 0, hotplug_bridges = 0;
	for_each_pci_bridge(dev, bus) {
		if (dev->is_hotplug_bridge)
			hotplug_bridges++;
		else
			normal_bridges++;
	}
	if (!(hotplug_bridges + normal_bridges))
		return;

	// What is left after this bus's own resources goes below.
	list_for_each_entry(dev, &bus->devices, bus_list)
		if (!dev->is_virtfn)
			remove_dev_resources(dev, &io, &mmio, &mmio_pref);

	unsigned int share = hotplug_bridges ? hotplug_bridges : normal_bridges;
	resource_size_t io_per_b = resource_size(&io) / share;
	resource_size_t mmio_per_b = resource_size(&mmio) / share;
	resource_size_t mmio_pref_per_b = resource_size(&mmio_pref) / share;

	for_each_pci_bridge(dev, bus) {
		struct pci_bus *b = dev->subordinate;
		if (!b || (hotplug_bridges && !dev->is_hotplug_bridge))
			continue;
		struct resource *res = &dev->resource[PCI_BRIDGE_RESOURCES + 0];
		align = pci_resource_alignment(dev, res);
		io.end = align ? io.start + round_down(io_per_b, align) - 1 : io.start + io_per_b - 1;
		io.start -= resource_size(res);
		res = &dev->resource[PCI_BRIDGE_RESOURCES + 1];
		align = pci_resource_alignment(dev, res);
		mmio.end = align ? mmio.start + round_down(mmio_per_b, align) - 1 : mmio.start + mmio_per_b - 1;
		mmio.start -= resource_size(res);
		res = &dev->resource[PCI_BRIDGE_RESOURCES + 2];
		align = pci_resource_alignment(dev, res);
		mmio_pref.end = align ? mmio_pref.start + round_down(mmio_pref_per_b, align) - 1
				      : mmio_pref.start + mmio_pref_per_b - 1;
		mmio_pref.start -= resource_size(res);

		pci_bus_distribute_available_resources(b, add_list, io, mmio, mmio_pref);

		io.start = io.end + 1;
		mmio.start = mmio.end + 1;
		mmio_pref.start = mmio_pref.end + 1;
	}
}

} // namespace

extern "C" {

void __pci_bus_size_bridges(struct pci_bus *bus, struct list_head *realloc_head)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		if (dev->hdr_type == PCI_HEADER_TYPE_CARDBUS)
			pci_bus_size_cardbus(b, realloc_head);
		else
			__pci_bus_size_bridges(b, realloc_head);
	}

	struct resource *pref = nullptr;
	int hdr_type;
	if (pci_is_root_bus(bus)) {
		if (!to_pci_host_bridge(bus->bridge)->size_windows)
			return;
		struct resource *r;
		int i;
		pci_bus_for_each_resource(bus, r, i) {
			if (r && (r->flags & IORES_PREFETCH)) {
				pref = r;
				break;
			}
		}
		hdr_type = -1; // a root bus has no header of its own
	} else {
		pref = &bus->self->resource[PCI_BRIDGE_PREF_MEM_WINDOW];
		hdr_type = bus->self->hdr_type;
	}

	if (hdr_type == PCI_HEADER_TYPE_CARDBUS)
		return; // sized with the bridge's own bus above

	resource_size_t additional_io_size = 0, additional_mmio_size = 0, additional_mmio_pref_size = 0;
	if (hdr_type == PCI_HEADER_TYPE_BRIDGE) {
		pci_bridge_check_ranges(bus);
		if (bus->self->is_hotplug_bridge) {
			additional_io_size = pci_hotplug_io_size;
			additional_mmio_size = pci_hotplug_mmio_size;
			additional_mmio_pref_size = pci_hotplug_mmio_pref_size;
		}
	}

	pbus_size_io(bus, realloc_head ? 0 : additional_io_size, additional_io_size, realloc_head);

	unsigned long mask = IORES_TYPE_MEM, prefmask = IORES_TYPE_MEM | IORES_PREFETCH;
	unsigned long type2 = 0, type3 = 0;
	// A 64-bit prefetchable window takes the 64-bit prefetchable BARs;
	// everything else, 32-bit prefetchable ones included, goes to the
	// non-prefetchable window.
	if (pref && (pref->flags & IORES_MEM_64)) {
		prefmask |= IORES_MEM_64;
		if (pbus_size_mem(bus, prefmask, prefmask, prefmask, prefmask,
				  realloc_head ? 0 : additional_mmio_pref_size, additional_mmio_pref_size,
				  realloc_head) == 0) {
			mask = prefmask;
			type2 = prefmask & ~IORES_MEM_64;
			type3 = prefmask & ~IORES_PREFETCH;
		}
	}
	// Otherwise a 32-bit prefetchable window takes every prefetchable BAR.
	if (!type2) {
		prefmask &= ~IORES_MEM_64;
		if (pbus_size_mem(bus, prefmask, prefmask, prefmask, prefmask,
				  realloc_head ? 0 : additional_mmio_pref_size, additional_mmio_pref_size,
				  realloc_head) == 0)
			mask = prefmask;
		else
			additional_mmio_size += additional_mmio_pref_size;
		type2 = type3 = IORES_TYPE_MEM;
	}
	pbus_size_mem(bus, mask, IORES_TYPE_MEM, type2, type3, realloc_head ? 0 : additional_mmio_size,
		      additional_mmio_size, realloc_head);
}

void pci_bus_size_bridges(struct pci_bus *bus)
{
	__pci_bus_size_bridges(bus, nullptr);
}

void pci_bridge_distribute_available_resources(struct pci_dev *bridge, struct list_head *add_list)
{
	if (!bridge->is_hotplug_bridge)
		return;
	// The spare space starts as the hot-plug port's windows.
	pci_bus_distribute_available_resources(
		bridge->subordinate, add_list, bridge->resource[PCI_BRIDGE_RESOURCES + 0],
		bridge->resource[PCI_BRIDGE_RESOURCES + 1], bridge->resource[PCI_BRIDGE_RESOURCES + 2]);
}

} // extern "C"

// Bridge windows: sized bottom-up from what lies behind each bridge
// (setup_bus_size.cpp, with the spare space shared out to hot-plug
// bridges), then assigned top-down with the BARs, programmed into the
// bridges, and tried again with released windows when something did not
// fit; windows left by firmware claimed as they are.
#include "pci.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

constinit unsigned long pci_hotplug_io_size = 256;
constinit unsigned long pci_hotplug_mmio_size = 2 * 1024 * 1024;
constinit unsigned long pci_hotplug_mmio_pref_size = 2 * 1024 * 1024;
constinit unsigned long pci_cardbus_io_size = 256;
constinit unsigned long pci_cardbus_mem_size = 64 * 1024 * 1024;
constinit enum enable_type pci_realloc_enable = undefined;

namespace {

constexpr unsigned long PCI_RES_TYPE_MASK = IORES_TYPE_IO | IORES_TYPE_MEM | IORES_PREFETCH | IORES_MEM_64;

enum release_type {
	leaf_only,
	whole_subtree,
};

void free_list(struct list_head *head)
{
	struct pci_dev_resource *dev_res, *tmp;
	list_for_each_entry_safe(dev_res, tmp, head, list) {
		list_del(&dev_res->list);
		kfree(dev_res);
	}
}

struct pci_dev_resource *res_to_dev_res(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res;
	list_for_each_entry(dev_res, head, list)
		if (dev_res->res == res)
			return dev_res;
	return nullptr;
}

void reset_resource(struct resource *res)
{
	res->start = 0;
	res->end = 0;
	res->flags = 0;
}

// The function's unassigned resources, largest alignment first.
void pdev_sort_resources(struct pci_dev *dev, struct list_head *head)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *r = &dev->resource[i];
		if ((r->flags & IORES_PCI_FIXED) || !r->flags || r->parent)
			continue;
		resource_size_t r_align = pci_resource_alignment(dev, r);
		if (!r_align) {
			pci_warn(dev, "BAR %d: %pR has bogus alignment\n", i, r);
			continue;
		}
		auto *tmp =
			static_cast<struct pci_dev_resource *>(kzalloc(sizeof(struct pci_dev_resource), GFP_KERNEL));
		if (!tmp) {
			// Without an entry it cannot be placed in this pass.
			r->flags |= IORES_UNSET;
			pci_err(dev, "BAR %d: %pR left unassigned: out of memory\n", i, r);
			continue;
		}
		tmp->res = r;
		tmp->dev = dev;
		struct list_head *n = head;
		struct pci_dev_resource *dev_res;
		list_for_each_entry(dev_res, head, list) {
			if (r_align > pci_resource_alignment(dev_res->dev, dev_res->res)) {
				n = &dev_res->list;
				break;
			}
		}
		list_add_tail(&tmp->list, n);
	}
}

void __dev_sort_resources(struct pci_dev *dev, struct list_head *head)
{
	unsigned int cls = dev->class_ >> 8;
	if (cls == PCI_CLASS_NOT_DEFINED || cls == PCI_CLASS_BRIDGE_HOST)
		return;
	// An interrupt controller that firmware already enabled stays put.
	if (cls == (PCI_BASE_CLASS_SYSTEM << 8)) {
		u16 command;
		pci_read_config_word(dev, PCI_COMMAND, &command);
		if (command & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			return;
	}
	pdev_sort_resources(dev, head);
}

void assign_requested_resources_sorted(struct list_head *head, struct list_head *fail_head)
{
	struct pci_dev_resource *dev_res;
	list_for_each_entry(dev_res, head, list) {
		struct resource *res = dev_res->res;
		int idx = static_cast<int>(res - &dev_res->dev->resource[0]);
		if (resource_size(res) && pci_assign_resource(dev_res->dev, idx)) {
			// A disabled ROM that does not fit is enabled later, if at all.
			if (fail_head && !(idx == PCI_ROM_RESOURCE && !(res->flags & IORES_ROM_ENABLE)))
				pci_dev_res_add(fail_head, dev_res->dev, res, 0, 0);
			reset_resource(res);
		}
	}
}

unsigned long pci_fail_res_type_mask(struct list_head *fail_head)
{
	unsigned long mask = 0;
	struct pci_dev_resource *fail_res;
	list_for_each_entry(fail_res, fail_head, list)
		mask |= fail_res->flags;
	return mask & (IORES_TYPE_IO | IORES_TYPE_MEM | IORES_PREFETCH);
}

// Whether an assigned resource must be given back so that the failed
// types can be placed again.
bool pci_need_to_release(unsigned long mask, struct resource *res)
{
	if (res->flags & IORES_TYPE_IO)
		return mask & IORES_TYPE_IO;
	if (res->flags & IORES_PREFETCH) {
		if (mask & IORES_PREFETCH)
			return true;
		return (mask & IORES_TYPE_MEM) && !(res->parent->flags & IORES_PREFETCH);
	}
	if (res->flags & IORES_TYPE_MEM)
		return mask & IORES_TYPE_MEM;
	return false;
}

void reassign_resources_sorted(struct list_head *realloc_head, struct list_head *head)
{
	struct pci_dev_resource *add_res, *tmp;
	list_for_each_entry_safe(add_res, tmp, realloc_head, list) {
		struct resource *res = add_res->res;
		if (res->flags) {
			bool found = false;
			struct pci_dev_resource *dev_res;
			list_for_each_entry(dev_res, head, list) {
				if (dev_res->res == res) {
					found = true;
					break;
				}
			}
			if (!found)
				continue;
			int idx = static_cast<int>(res - &add_res->dev->resource[0]);
			resource_size_t add_size = add_res->add_size;
			resource_size_t align = add_res->min_align;
			if (!resource_size(res)) {
				res->start = align;
				res->end = res->start + add_size - 1;
				if (pci_assign_resource(add_res->dev, idx))
					reset_resource(res);
			} else {
				res->flags |= add_res->flags & (IORES_STARTALIGN | IORES_SIZEALIGN);
				if (pci_reassign_resource(add_res->dev, idx, add_size, align))
					pci_info(add_res->dev, "failed to add %llx res[%d]=%pR\n",
						 static_cast<unsigned long long>(add_size), idx, res);
			}
		}
		list_del(&add_res->list);
		kfree(add_res);
	}
}

void __assign_resources_sorted(struct list_head *head, struct list_head *realloc_head, struct list_head *fail_head)
{
	LIST_HEAD(save_head);
	LIST_HEAD(local_fail_head);
	struct pci_dev_resource *dev_res, *tmp_res, *dev_res2;

	if (!realloc_head || list_empty(realloc_head))
		goto requested_and_reassign;

	list_for_each_entry(dev_res, head, list) {
		if (pci_dev_res_add(&save_head, dev_res->dev, dev_res->res, 0, 0)) {
			free_list(&save_head);
			goto requested_and_reassign;
		}
	}

	// First with every optional size added.
	list_for_each_entry_safe(dev_res, tmp_res, head, list) {
		dev_res->res->end += pci_dev_res_add_size(realloc_head, dev_res->res);
		if (!(dev_res->res->flags & IORES_STARTALIGN))
			continue;
		resource_size_t add_align = pci_dev_res_add_align(realloc_head, dev_res->res);
		if (add_align > dev_res->res->start) {
			resource_size_t r_size = resource_size(dev_res->res);
			dev_res->res->start = add_align;
			dev_res->res->end = add_align + r_size - 1;
			// Keep the list in order of alignment.
			list_for_each_entry(dev_res2, head, list) {
				if (add_align > pci_resource_alignment(dev_res2->dev, dev_res2->res)) {
					list_move_tail(&dev_res->list, &dev_res2->list);
					break;
				}
			}
		}
	}
	assign_requested_resources_sorted(head, &local_fail_head);
	if (list_empty(&local_fail_head)) {
		list_for_each_entry(dev_res, head, list)
			pci_dev_res_remove(realloc_head, dev_res->res);
		free_list(&save_head);
		free_list(head);
		return;
	}

	// Give back what stands in the failed types' way, then try the
	// plain sizes.
	{
		unsigned long fail_type = pci_fail_res_type_mask(&local_fail_head);
		list_for_each_entry_safe(dev_res, tmp_res, head, list) {
			if (dev_res->res->parent && !pci_need_to_release(fail_type, dev_res->res)) {
				pci_dev_res_remove(realloc_head, dev_res->res);
				pci_dev_res_remove(&save_head, dev_res->res);
				list_del(&dev_res->list);
				kfree(dev_res);
			}
		}
	}
	free_list(&local_fail_head);
	list_for_each_entry(dev_res, head, list)
		if (dev_res->res->parent)
			release_resource(dev_res->res);
	{
		struct pci_dev_resource *save_res;
		list_for_each_entry(save_res, &save_head, list) {
			struct resource *res = save_res->res;
			res->start = save_res->start;
			res->end = save_res->end;
			res->flags = save_res->flags;
		}
	}
	free_list(&save_head);

requested_and_reassign:
	assign_requested_resources_sorted(head, fail_head);
	if (realloc_head)
		reassign_resources_sorted(realloc_head, head);
	free_list(head);
}

void pdev_assign_resources_sorted(struct pci_dev *dev, struct list_head *add_head, struct list_head *fail_head)
{
	LIST_HEAD(head);
	__dev_sort_resources(dev, &head);
	__assign_resources_sorted(&head, add_head, fail_head);
}

void pbus_assign_resources_sorted(const struct pci_bus *bus, struct list_head *realloc_head,
				  struct list_head *fail_head)
{
	LIST_HEAD(head);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list)
		__dev_sort_resources(dev, &head);
	__assign_resources_sorted(&head, realloc_head, fail_head);
}

void assign_fixed_resource_on_bus(struct pci_bus *b, struct resource *r)
{
	constexpr unsigned long type_mask = IORES_TYPE_IO | IORES_TYPE_MEM | IORES_PREFETCH;
	struct resource *parent_r;
	int i;
	pci_bus_for_each_resource(b, parent_r, i) {
		if (!parent_r)
			continue;
		if ((parent_r->flags & type_mask) == (r->flags & type_mask) && resource_contains(parent_r, r))
			request_resource(parent_r, r);
	}
}

// Fixed ranges go into the first window up the hierarchy that holds them.
void pdev_assign_fixed_resources(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_NUM_RESOURCES; i++) {
		struct resource *r = &dev->resource[i];
		if (r->parent || !(r->flags & IORES_PCI_FIXED) || !(r->flags & (IORES_TYPE_IO | IORES_TYPE_MEM)))
			continue;
		for (struct pci_bus *b = dev->bus; b && !r->parent; b = b->parent)
			assign_fixed_resource_on_bus(b, r);
	}
}

void pci_setup_bridge_io(struct pci_dev *bridge)
{
	u8 io_mask = (bridge->io_window_1k ? PCI_IO_1K_RANGE_MASK : PCI_IO_RANGE_MASK) & 0xff;
	struct resource *res = &bridge->resource[PCI_BRIDGE_IO_WINDOW];
	struct pci_bus_region region;
	pcibios_resource_to_bus(bridge->bus, &region, res);
	u16 l;
	u32 io_upper16;
	if (res->flags & IORES_TYPE_IO) {
		u8 base_lo = (region.start >> 8) & io_mask;
		u8 limit_lo = (region.end >> 8) & io_mask;
		l = static_cast<u16>((limit_lo << 8) | base_lo);
		io_upper16 = (region.end & 0xffff0000) | (region.start >> 16);
		pci_info(bridge, "  bridge window %pR\n", res);
	} else {
		io_upper16 = 0;
		l = 0x00f0;
	}
	// The upper registers first, so that no range opens in between.
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, 0x0000ffff);
	pci_write_config_word(bridge, PCI_IO_BASE, l);
	pci_write_config_dword(bridge, PCI_IO_BASE_UPPER16, io_upper16);
}

void pci_setup_bridge_mmio(struct pci_dev *bridge)
{
	struct resource *res = &bridge->resource[PCI_BRIDGE_MEM_WINDOW];
	struct pci_bus_region region;
	pcibios_resource_to_bus(bridge->bus, &region, res);
	u32 l;
	if (res->flags & IORES_TYPE_MEM) {
		l = (region.start >> 16) & 0xfff0;
		l |= region.end & 0xfff00000;
		pci_info(bridge, "  bridge window %pR\n", res);
	} else {
		l = 0x0000fff0;
	}
	pci_write_config_dword(bridge, PCI_MEMORY_BASE, l);
}

void pci_setup_bridge_mmio_pref(struct pci_dev *bridge)
{
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
	struct resource *res = &bridge->resource[PCI_BRIDGE_PREF_MEM_WINDOW];
	struct pci_bus_region region;
	pcibios_resource_to_bus(bridge->bus, &region, res);
	u32 l;
	if (res->flags & IORES_PREFETCH) {
		l = (region.start >> 16) & 0xfff0;
		l |= region.end & 0xfff00000;
		pci_info(bridge, "  bridge window %pR\n", res);
	} else {
		l = 0x0000fff0;
	}
	pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, l);
	// Bus addresses never reach above 4 GiB here.
	pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0);
	pci_write_config_dword(bridge, PCI_PREF_LIMIT_UPPER32, 0);
}

void __pci_setup_bridge(struct pci_bus *bus, unsigned long type)
{
	struct pci_dev *bridge = bus->self;
	pci_info(bridge, "PCI bridge to %pR\n", &bus->busn_res);
	if (type & IORES_TYPE_IO)
		pci_setup_bridge_io(bridge);
	if (type & IORES_TYPE_MEM)
		pci_setup_bridge_mmio(bridge);
	if (type & IORES_PREFETCH)
		pci_setup_bridge_mmio_pref(bridge);
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, bus->bridge_ctl);
}

void pci_bridge_release_resources(struct pci_bus *bus, unsigned long type)
{
	struct pci_dev *dev = bus->self;
	struct resource *b_res = &dev->resource[PCI_BRIDGE_RESOURCES];
	int idx;
	// The window the failed type would have gone to.
	if (type & IORES_TYPE_IO)
		idx = 0;
	else if (!(type & IORES_PREFETCH))
		idx = 1;
	else if ((type & IORES_MEM_64) && (b_res[2].flags & IORES_MEM_64))
		idx = 2;
	else if (!(b_res[2].flags & IORES_MEM_64) && (b_res[2].flags & IORES_PREFETCH))
		idx = 2;
	else
		idx = 1;
	struct resource *r = &b_res[idx];
	if (!r->parent)
		return;
	release_child_resources(r);
	if (release_resource(r))
		return;
	unsigned long old_flags = r->flags & PCI_RES_TYPE_MASK;
	type = old_flags;
	pci_info(dev, "resource %d %pR released\n", PCI_BRIDGE_RESOURCES + idx, r);
	// Keep the size for the next try.
	r->end = resource_size(r) - 1;
	r->start = 0;
	r->flags = 0;
	if (type & IORES_PREFETCH)
		type = IORES_PREFETCH;
	__pci_setup_bridge(bus, type);
	r->flags = old_flags;
}

int pci_bus_get_depth(struct pci_bus *bus)
{
	int depth = 0;
	struct pci_bus *child_bus;
	list_for_each_entry(child_bus, &bus->children, node) {
		int ret = pci_bus_get_depth(child_bus);
		if (ret + 1 > depth)
			depth = ret + 1;
	}
	return depth;
}

void pci_bus_dump_res(struct pci_bus *bus)
{
	struct resource *res;
	int i;
	pci_bus_for_each_resource(bus, res, i) {
		if (!res || !res->end || !res->flags)
			continue;
		dev_info(&bus->dev, "resource %d %pR\n", i, res);
	}
}

// Restores the failed resources for the next try; a bridge's failed
// window is sized again from scratch.
void restore_failed(struct list_head *fail_head)
{
	struct pci_dev_resource *fail_res;
	list_for_each_entry(fail_res, fail_head, list) {
		struct resource *res = fail_res->res;
		res->start = fail_res->start;
		res->end = fail_res->end;
		res->flags = fail_res->flags;
		if (pci_is_bridge(fail_res->dev)) {
			int idx = static_cast<int>(res - &fail_res->dev->resource[0]);
			if (idx >= PCI_BRIDGE_RESOURCES && idx <= PCI_BRIDGE_RESOURCE_END)
				res->flags = 0;
		}
	}
}

void __pci_bridge_assign_resources(const struct pci_dev *bridge, struct list_head *add_head,
				   struct list_head *fail_head)
{
	pdev_assign_resources_sorted(const_cast<struct pci_dev *>(bridge), add_head, fail_head);
	struct pci_bus *b = bridge->subordinate;
	if (!b)
		return;
	__pci_bus_assign_resources(b, add_head, fail_head);
	switch (bridge->class_ >> 8) {
	case PCI_CLASS_BRIDGE_PCI:
		pci_setup_bridge(b);
		break;
	case PCI_CLASS_BRIDGE_CARDBUS:
		pci_setup_cardbus(b);
		break;
	default:
		pci_info(bridge, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b), b->number);
		break;
	}
}

void pci_claim_device_resources(struct pci_dev *dev)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++) {
		struct resource *r = &dev->resource[i];
		if (!r->flags || r->parent)
			continue;
		pci_claim_resource(dev, i);
	}
}

void pci_claim_bridge_resources(struct pci_dev *dev)
{
	for (int i = PCI_BRIDGE_RESOURCES; i < PCI_NUM_RESOURCES; i++) {
		struct resource *r = &dev->resource[i];
		if (!r->flags || r->parent)
			continue;
		pci_claim_bridge_resource(dev, i);
	}
}

} // namespace

extern "C" {

void pci_dev_res_remove(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res, *tmp;
	list_for_each_entry_safe(dev_res, tmp, head, list) {
		if (dev_res->res == res) {
			list_del(&dev_res->list);
			kfree(dev_res);
			break;
		}
	}
}

int pci_dev_res_add(struct list_head *head, struct pci_dev *dev, struct resource *res, resource_size_t add_size,
		    resource_size_t min_align)
{
	auto *tmp = static_cast<struct pci_dev_resource *>(kzalloc(sizeof(struct pci_dev_resource), GFP_KERNEL));
	if (!tmp)
		return -ENOMEM;
	tmp->res = res;
	tmp->dev = dev;
	tmp->start = res->start;
	tmp->end = res->end;
	tmp->flags = res->flags;
	tmp->add_size = add_size;
	tmp->min_align = min_align;
	list_add(&tmp->list, head);
	return 0;
}

resource_size_t pci_dev_res_add_size(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res = res_to_dev_res(head, res);
	return dev_res ? dev_res->add_size : 0;
}

resource_size_t pci_dev_res_add_align(struct list_head *head, struct resource *res)
{
	struct pci_dev_resource *dev_res = res_to_dev_res(head, res);
	return dev_res ? dev_res->min_align : 0;
}

void pci_bridge_check_ranges(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	struct resource *b_res = &bridge->resource[PCI_BRIDGE_RESOURCES];
	b_res[1].flags |= IORES_TYPE_MEM;
	if (bridge->io_window)
		b_res[0].flags |= IORES_TYPE_IO;
	if (bridge->pref_window) {
		b_res[2].flags |= IORES_TYPE_MEM | IORES_PREFETCH;
		if (bridge->pref_64_window)
			b_res[2].flags |= IORES_MEM_64 | PCI_PREF_RANGE_TYPE_64;
	}
}

resource_size_t pci_resource_alignment(struct pci_dev *dev, struct resource *res)
{
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_CARDBUS) {
		if (res->flags & IORES_TYPE_IO)
			return pci_cardbus_io_size;
		if (res->flags & IORES_TYPE_MEM)
			return pci_cardbus_mem_size;
		return 0;
	}
	return resource_alignment(res);
}

resource_size_t pcibios_window_alignment(struct pci_bus *, unsigned long)
{
	return 1;
}

void pci_setup_bridge(struct pci_bus *bus)
{
	__pci_setup_bridge(bus, IORES_TYPE_IO | IORES_TYPE_MEM | IORES_PREFETCH);
}

void pci_setup_cardbus(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	pci_info(bridge, "CardBus bridge to %pR\n", &bus->busn_res);
	static const struct {
		unsigned long type;
		int base, limit;
	} windows[4] = {
		{IORES_TYPE_IO, PCI_CB_IO_BASE_0, PCI_CB_IO_LIMIT_0},
		{IORES_TYPE_IO, PCI_CB_IO_BASE_1, PCI_CB_IO_LIMIT_1},
		{IORES_TYPE_MEM, PCI_CB_MEMORY_BASE_0, PCI_CB_MEMORY_LIMIT_0},
		{IORES_TYPE_MEM, PCI_CB_MEMORY_BASE_1, PCI_CB_MEMORY_LIMIT_1},
	};
	for (int i = 0; i < 4; i++) {
		struct resource *res = bus->resource[i];
		if (!(res->flags & windows[i].type))
			continue;
		struct pci_bus_region region;
		pcibios_resource_to_bus(bridge->bus, &region, res);
		pci_info(bridge, "  bridge window %pR\n", res);
		pci_write_config_dword(bridge, windows[i].base, region.start);
		pci_write_config_dword(bridge, windows[i].limit, region.end);
	}
	pci_write_config_word(bridge, PCI_CB_BRIDGE_CONTROL, bus->bridge_ctl);
}

void __pci_bus_assign_resources(const struct pci_bus *bus, struct list_head *realloc_head, struct list_head *fail_head)
{
	pbus_assign_resources_sorted(bus, realloc_head, fail_head);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pdev_assign_fixed_resources(dev);
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		__pci_bus_assign_resources(b, realloc_head, fail_head);
		switch (dev->hdr_type) {
		case PCI_HEADER_TYPE_BRIDGE:
			// An enabled bridge keeps what it forwards.
			if (!pci_is_enabled(dev))
				pci_setup_bridge(b);
			break;
		case PCI_HEADER_TYPE_CARDBUS:
			pci_setup_cardbus(b);
			break;
		default:
			pci_info(dev, "not setting up bridge for bus %04x:%02x\n", pci_domain_nr(b), b->number);
			break;
		}
	}
}

void pci_bus_assign_resources(const struct pci_bus *bus)
{
	__pci_bus_assign_resources(bus, nullptr, nullptr);
}

void pci_bus_release_bridge_resources(struct pci_bus *bus, unsigned long type, int rel_type)
{
	bool is_leaf_bridge = true;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		struct pci_bus *b = dev->subordinate;
		if (!b)
			continue;
		is_leaf_bridge = false;
		if ((dev->class_ >> 8) != PCI_CLASS_BRIDGE_PCI)
			continue;
		if (rel_type == whole_subtree)
			pci_bus_release_bridge_resources(b, type, whole_subtree);
	}
	if (pci_is_root_bus(bus))
		return;
	if ((bus->self->class_ >> 8) != PCI_CLASS_BRIDGE_PCI)
		return;
	if (rel_type == whole_subtree || is_leaf_bridge)
		pci_bridge_release_resources(bus, type);
}

void pci_bus_dump_resources(struct pci_bus *bus)
{
	pci_bus_dump_res(bus);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_dump_resources(dev->subordinate);
	}
}

void pci_assign_unassigned_root_bus_resources(struct pci_bus *bus)
{
	LIST_HEAD(realloc_head);
	LIST_HEAD(fail_head);
	struct list_head *add_list = nullptr;
	int tried_times = 0;
	int rel_type = leaf_only;
	int pci_try_num = 1;
	enum enable_type enable_local = pci_realloc_enable;

	if (enable_local == user_enabled || enable_local == auto_enabled) {
		int max_depth = pci_bus_get_depth(bus);
		pci_try_num = max_depth + 1;
		dev_info(&bus->dev, "max bus depth: %d pci_try_num: %d\n", max_depth, pci_try_num);
	}

	for (;;) {
		// Only the last try keeps optional sizes apart: the earlier
		// ones take them as required, so parents grow to fit.
		if (tried_times + 1 == pci_try_num)
			add_list = &realloc_head;
		__pci_bus_size_bridges(bus, add_list);
		__pci_bus_assign_resources(bus, add_list, &fail_head);
		if (add_list)
			BUG_ON(!list_empty(add_list));
		tried_times++;

		if (list_empty(&fail_head))
			break;
		if (tried_times >= pci_try_num) {
			if (enable_local == undefined)
				dev_info(&bus->dev,
					 "Some PCI device resources are unassigned, try booting with pci=realloc\n");
			else if (enable_local == auto_enabled)
				dev_info(&bus->dev,
					 "Automatically enabled pci realloc, if you have problem, try booting "
					 "with pci=realloc=off\n");
			free_list(&fail_head);
			break;
		}

		dev_info(&bus->dev, "No. %d try to assign unassigned res\n", tried_times + 1);
		if (tried_times + 1 > 2)
			rel_type = whole_subtree;
		struct pci_dev_resource *fail_res;
		list_for_each_entry(fail_res, &fail_head, list)
			pci_bus_release_bridge_resources(fail_res->dev->bus, fail_res->flags & PCI_RES_TYPE_MASK,
							 rel_type);
		restore_failed(&fail_head);
		free_list(&fail_head);
	}
	pci_bus_dump_resources(bus);
}

void pci_assign_unassigned_resources(void)
{
	struct pci_bus *root_bus;
	list_for_each_entry(root_bus, &pci_root_buses, node)
		pci_assign_unassigned_root_bus_resources(root_bus);
}

void pci_assign_unassigned_bridge_resources(struct pci_dev *bridge)
{
	struct pci_bus *parent = bridge->subordinate;
	LIST_HEAD(add_list);
	LIST_HEAD(fail_head);
	for (int tried_times = 0;;) {
		__pci_bus_size_bridges(parent, &add_list);
		pci_bridge_distribute_available_resources(bridge, &add_list);
		__pci_bridge_assign_resources(bridge, &add_list, &fail_head);
		BUG_ON(!list_empty(&add_list));
		tried_times++;
		if (list_empty(&fail_head))
			break;
		if (tried_times >= 2) {
			free_list(&fail_head);
			break;
		}
		printk(KERN_DEBUG "PCI: No. %d try to assign unassigned res\n", tried_times + 1);
		struct pci_dev_resource *fail_res;
		list_for_each_entry(fail_res, &fail_head, list)
			pci_bus_release_bridge_resources(fail_res->dev->bus, fail_res->flags & PCI_RES_TYPE_MASK,
							 whole_subtree);
		restore_failed(&fail_head);
		free_list(&fail_head);
	}
	int retval = pci_reenable_device(bridge);
	if (retval)
		pci_err(bridge, "Error reenabling bridge (%d)\n", retval);
	pci_set_master(bridge);
}

void pci_assign_unassigned_bus_resources(struct pci_bus *bus)
{
	LIST_HEAD(add_list);
	struct pci_dev *dev;
	down_read(&pci_bus_sem);
	for_each_pci_bridge(dev, bus)
		if (dev->subordinate)
			__pci_bus_size_bridges(dev->subordinate, &add_list);
	up_read(&pci_bus_sem);
	__pci_bus_assign_resources(bus, &add_list, nullptr);
	BUG_ON(!list_empty(&add_list));
}

int pci_reassign_bridge_resources(struct pci_dev *bridge, unsigned long type)
{
	LIST_HEAD(saved);
	LIST_HEAD(added);
	LIST_HEAD(failed);
	struct pci_dev_resource *dev_res;
	int ret = 0;

	down_read(&pci_bus_sem);
	// Up towards the root, releasing the windows of that type nothing
	// uses any more.
	for (struct pci_dev *next = bridge; next; next = bridge->bus ? bridge->bus->self : nullptr) {
		bridge = next;
		int i;
		for (i = PCI_BRIDGE_RESOURCES; i < PCI_BRIDGE_RESOURCE_END; i++) {
			struct resource *res = &bridge->resource[i];
			if ((res->flags ^ type) & PCI_RES_TYPE_MASK)
				continue;
			if (res->child)
				continue;
			ret = pci_dev_res_add(&saved, bridge, res, 0, 0);
			if (ret)
				goto cleanup;
			pci_info(bridge, "BAR %d: releasing %pR\n", i, res);
			if (res->parent)
				release_resource(res);
			res->start = 0;
			res->end = 0;
			break;
		}
		if (i == PCI_BRIDGE_RESOURCE_END)
			break;
	}

	if (list_empty(&saved)) {
		up_read(&pci_bus_sem);
		return -ENOENT;
	}

	__pci_bus_size_bridges(bridge->subordinate, &added);
	__pci_bridge_assign_resources(bridge, &added, &failed);
	BUG_ON(!list_empty(&added));
	if (!list_empty(&failed)) {
		ret = -ENOSPC;
		goto cleanup;
	}
	list_for_each_entry(dev_res, &saved, list) {
		// The last bridge was programmed by the assignment.
		if (bridge == dev_res->dev)
			continue;
		bridge = dev_res->dev;
		pci_setup_bridge(bridge->subordinate);
	}
	free_list(&saved);
	up_read(&pci_bus_sem);
	return 0;

cleanup:
	list_for_each_entry(dev_res, &failed, list) {
		struct resource *res = dev_res->res;
		res->start = dev_res->start;
		res->end = dev_res->end;
		res->flags = dev_res->flags;
	}
	free_list(&failed);
	list_for_each_entry(dev_res, &saved, list) {
		struct resource *res = dev_res->res;
		bridge = dev_res->dev;
		int i = static_cast<int>(res - bridge->resource);
		res->start = dev_res->start;
		res->end = dev_res->end;
		res->flags = dev_res->flags;
		pci_claim_resource(bridge, i);
		pci_setup_bridge(bridge->subordinate);
	}
	free_list(&saved);
	up_read(&pci_bus_sem);
	return ret;
}

int pci_bus_clip_resource(struct pci_dev *dev, int idx)
{
	struct pci_bus *bus = dev->bus;
	struct resource *res = &dev->resource[idx];
	struct resource orig_res = *res;
	struct resource *r;
	int i;
	pci_bus_for_each_resource(bus, r, i) {
		if (!r || resource_type(res) != resource_type(r))
			continue;
		resource_size_t start = ovrin::max(r->start, res->start);
		resource_size_t end = ovrin::min(r->end, res->end);
		if (start > end)
			continue;
		if (res->start == start && res->end == end)
			return 0;
		res->start = start;
		res->end = end;
		res->flags &= ~IORES_UNSET;
		orig_res.flags &= ~IORES_UNSET;
		pci_info(dev, "%pR clipped to %pR\n", &orig_res, res);
		return 1;
	}
	return 0;
}

int pci_claim_bridge_resource(struct pci_dev *bridge, int i)
{
	if (i < PCI_BRIDGE_RESOURCES || i > PCI_BRIDGE_RESOURCE_END)
		return 0;
	if (pci_claim_resource(bridge, i) == 0)
		return 0;
	if ((bridge->class_ >> 8) != PCI_CLASS_BRIDGE_PCI)
		return 0;
	if (!pci_bus_clip_resource(bridge, i))
		return -EINVAL;
	switch (i - PCI_BRIDGE_RESOURCES) {
	case 0:
		pci_setup_bridge_io(bridge);
		break;
	case 1:
		pci_setup_bridge_mmio(bridge);
		break;
	case 2:
		pci_setup_bridge_mmio_pref(bridge);
		break;
	default:
		return -EINVAL;
	}
	if (pci_claim_resource(bridge, i) == 0)
		return 0;
	return -EINVAL;
}

void pci_bus_allocate_resources(struct pci_bus *b)
{
	if (b->self) {
		pci_read_bridge_bases(b);
		pci_claim_bridge_resources(b->self);
	}
	struct pci_bus *child;
	list_for_each_entry(child, &b->children, node)
		pci_bus_allocate_resources(child);
}

void pci_bus_allocate_dev_resources(struct pci_bus *b)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &b->devices, bus_list) {
		pci_claim_device_resources(dev);
		if (dev->subordinate)
			pci_bus_allocate_dev_resources(dev->subordinate);
	}
}

void pci_bus_claim_resources(struct pci_bus *b)
{
	pci_bus_allocate_resources(b);
	pci_bus_allocate_dev_resources(b);
}

void pci_realloc_get_opt(char *str)
{
	if (!strncmp(str, "off", 3))
		pci_realloc_enable = user_disabled;
	else if (!strncmp(str, "on", 2))
		pci_realloc_enable = user_enabled;
}

} // extern "C"

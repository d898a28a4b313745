// The device tree's side of PCI: nodes attached to buses and functions,
// the generic host-bridge properties (bus range, windows, DMA ranges,
// domain, link speed, probe-only mode).
#include "pci.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

bool of_pci_pci_compare(struct device_node *node, unsigned int devfn)
{
	int d = of_pci_get_devfn(node);
	return d >= 0 && static_cast<unsigned int>(d) == devfn;
}

// The windows of "bus-range", "ranges" and "dma-ranges".
int devm_of_pci_get_host_bridge_resources(struct device *dev, unsigned char busno, unsigned char bus_max,
					  struct list_head *resources, struct list_head *ib_resources,
					  resource_size_t *io_base)
{
	struct device_node *dev_node = dev->of_node;
	*io_base = static_cast<resource_size_t>(OF_BAD_ADDR);

	auto *bus_range = static_cast<struct resource *>(devm_kzalloc(dev, sizeof(struct resource), GFP_KERNEL));
	if (!bus_range)
		return -ENOMEM;
	dev_info(dev, "host bridge %pOF ranges:\n", dev_node);
	if (of_pci_parse_bus_range(dev_node, bus_range)) {
		bus_range->start = busno;
		bus_range->end = bus_max;
		bus_range->flags = IORES_TYPE_BUS;
		dev_info(dev, "  No bus range found for %pOF, using %pR\n", dev_node, bus_range);
	} else if (bus_range->end > bus_range->start + bus_max) {
		bus_range->end = bus_range->start + bus_max;
	}
	pci_add_resource(resources, bus_range);

	struct of_pci_range_parser parser;
	struct of_pci_range range;
	struct resource tmp_res;
	if (of_pci_range_parser_init(&parser, dev_node))
		return 0;
	dev_dbg(dev, "Parsing ranges property...\n");
	for_each_of_pci_range(&parser, &range) {
		unsigned long type = range.flags & IORES_TYPE_MASK;
		const char *range_type = type == IORES_TYPE_IO ? "IO" : type == IORES_TYPE_MEM ? "MEM" : "err";
		dev_info(dev, "  %6s %#012llx..%#012llx -> %#012llx\n", range_type,
			 static_cast<unsigned long long>(range.cpu_addr),
			 static_cast<unsigned long long>(range.cpu_addr + range.size - 1),
			 static_cast<unsigned long long>(range.pci_addr));
		// Untranslatable or empty ranges are of no use.
		if (range.cpu_addr == OF_BAD_ADDR || range.size == 0)
			continue;
		if (of_pci_range_to_resource(&range, dev_node, &tmp_res))
			continue;
		auto *res = static_cast<struct resource *>(devm_kmemdup(dev, &tmp_res, sizeof(tmp_res), GFP_KERNEL));
		if (!res) {
			pci_free_resource_list(resources);
			return -ENOMEM;
		}
		if (resource_type(res) == IORES_TYPE_IO) {
			if (*io_base != static_cast<resource_size_t>(OF_BAD_ADDR))
				dev_warn(dev,
					 "More than one I/O resource converted for %pOF. CPU base address for old "
					 "range lost!\n",
					 dev_node);
			*io_base = static_cast<resource_size_t>(range.cpu_addr);
		}
		pci_add_resource_offset(resources, res, res->start - static_cast<resource_size_t>(range.pci_addr));
	}

	if (of_pci_dma_range_parser_init(&parser, dev_node))
		return 0;
	dev_dbg(dev, "Parsing dma-ranges property...\n");
	for_each_of_pci_range(&parser, &range) {
		if ((range.flags & IORES_TYPE_MASK) != IORES_TYPE_MEM || range.cpu_addr == OF_BAD_ADDR ||
		    range.size == 0)
			continue;
		dev_info(dev, "  %6s %#012llx..%#012llx -> %#012llx\n", "IB MEM",
			 static_cast<unsigned long long>(range.cpu_addr),
			 static_cast<unsigned long long>(range.cpu_addr + range.size - 1),
			 static_cast<unsigned long long>(range.pci_addr));
		if (of_pci_range_to_resource(&range, dev_node, &tmp_res))
			continue;
		auto *res = static_cast<struct resource *>(devm_kmemdup(dev, &tmp_res, sizeof(tmp_res), GFP_KERNEL));
		if (!res) {
			pci_free_resource_list(resources);
			return -ENOMEM;
		}
		// Kept in order of their start.
		struct resource_entry *entry;
		list_for_each_entry(entry, ib_resources, node)
			if (entry->res->start > res->start)
				break;
		pci_add_resource_offset(&entry->node, res, res->start - static_cast<resource_size_t>(range.pci_addr));
	}
	return 0;
}

} // namespace

extern "C" {

int of_pci_get_devfn(struct device_node *np)
{
	u32 reg[5];
	int error = of_property_read_u32_array(np, "reg", reg, ARRAY_SIZE(reg));
	if (error)
		return error;
	return (reg[0] >> 8) & 0xff;
}

int of_pci_parse_bus_range(struct device_node *node, struct resource *res)
{
	u32 bus_range[2];
	int error = of_property_read_u32_array(node, "bus-range", bus_range, ARRAY_SIZE(bus_range));
	if (error)
		return error;
	res->name = node->name;
	res->start = bus_range[0];
	res->end = bus_range[1];
	res->flags = IORES_TYPE_BUS;
	return 0;
}

struct device_node *of_pci_find_child_device(struct device_node *parent, unsigned int devfn)
{
	struct device_node *node, *node2;
	for_each_child_of_node(parent, node) {
		if (of_pci_pci_compare(node, devfn))
			return node;
		// The functions of one device may sit in a container node.
		if (of_node_name_eq(node, "multifunc-device")) {
			for_each_child_of_node(node, node2) {
				if (of_pci_pci_compare(node2, devfn)) {
					of_node_put(node);
					return node2;
				}
			}
		}
	}
	return nullptr;
}

int of_get_pci_domain_nr(struct device_node *node)
{
	u32 domain;
	int error = of_property_read_u32(node, "ovrin,pci-domain", &domain);
	if (error)
		return error;
	return static_cast<u16>(domain);
}

int of_pci_get_max_link_speed(struct device_node *node)
{
	u32 max_link_speed;
	if (of_property_read_u32(node, "max-link-speed", &max_link_speed) || max_link_speed == 0 || max_link_speed > 4)
		return -EINVAL;
	return static_cast<int>(max_link_speed);
}

void of_pci_check_probe_only(void)
{
	u32 val;
	int ret = of_property_read_u32(of_chosen, "ovrin,pci-probe-only", &val);
	if (ret) {
		if (ret == -ENODATA || ret == -EOVERFLOW)
			pr_warn("PCI: OF: ovrin,pci-probe-only without valid value, ignoring\n");
		return;
	}
	if (val)
		pci_flags |= PCI_PROBE_ONLY;
	else
		pci_flags &= ~PCI_PROBE_ONLY;
	pr_info("PCI: OF: PROBE_ONLY %sabled\n", val ? "en" : "dis");
}

void pci_set_of_node(struct pci_dev *dev)
{
	if (!dev->bus->dev.of_node)
		return;
	dev->dev.of_node = of_pci_find_child_device(dev->bus->dev.of_node, dev->devfn);
	if (dev->dev.of_node)
		dev->dev.fwnode = &dev->dev.of_node->fwnode;
}

void pci_release_of_node(struct pci_dev *dev)
{
	of_node_put(dev->dev.of_node);
	dev->dev.of_node = nullptr;
	dev->dev.fwnode = nullptr;
}

void pci_set_bus_of_node(struct pci_bus *bus)
{
	struct device_node *node;
	if (!bus->self) {
		node = pcibios_get_phb_of_node(bus);
	} else {
		node = of_node_get(bus->self->dev.of_node);
		if (node && of_property_read_bool(node, "external-facing"))
			bus->self->external_facing = 1;
	}
	bus->dev.of_node = node;
	if (node)
		bus->dev.fwnode = &node->fwnode;
}

void pci_release_bus_of_node(struct pci_bus *bus)
{
	of_node_put(bus->dev.of_node);
	bus->dev.of_node = nullptr;
	bus->dev.fwnode = nullptr;
}

struct device_node *pcibios_get_phb_of_node(struct pci_bus *bus)
{
	if (WARN_ON(bus->self || bus->parent))
		return nullptr;
	// The host bridge's own node, else its controller's.
	if (bus->bridge->of_node)
		return of_node_get(bus->bridge->of_node);
	if (bus->bridge->parent && bus->bridge->parent->of_node)
		return of_node_get(bus->bridge->parent->of_node);
	return nullptr;
}

int devm_of_pci_bridge_init(struct device *dev, struct pci_host_bridge *bridge)
{
	if (!dev->of_node)
		return 0;
	bridge->swizzle_irq = pci_common_swizzle;
	bridge->map_irq = of_irq_parse_and_map_pci;

	resource_size_t iobase;
	int err = devm_of_pci_get_host_bridge_resources(dev, 0, 0xff, &bridge->windows, &bridge->dma_ranges, &iobase);
	if (err)
		return err;
	err = devm_request_pci_bus_resources(dev, &bridge->windows);
	if (err)
		return err;

	bool res_valid = false;
	struct resource_entry *win, *tmp;
	list_for_each_entry_safe(win, tmp, &bridge->windows, node) {
		struct resource *res = win->res;
		switch (resource_type(res)) {
		case IORES_TYPE_IO:
			err = devm_pci_remap_iospace(dev, res, iobase);
			if (err) {
				dev_warn(dev, "error %d: failed to map resource %pR\n", err, res);
				list_del(&win->node);
				kfree(win);
			}
			break;
		case IORES_TYPE_MEM:
			res_valid |= !(res->flags & IORES_PREFETCH);
			break;
		}
	}
	if (!res_valid)
		dev_warn(dev, "non-prefetchable memory resource required\n");
	return 0;
}

} // extern "C"

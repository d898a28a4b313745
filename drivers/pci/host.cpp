// The PCI object model: host bridges, buses and functions with their
// references and release, the host bridges' windows and bus-number ranges,
// CPU-to-bus address conversion and the registration of a host bridge with
// its root bus.
#include "pci.h"

#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

constinit struct list_head pci_root_buses = LIST_HEAD_INIT(pci_root_buses);
DECLARE_RWSEM(pci_bus_sem);
constinit struct list_head pci_domain_busn_res_list = LIST_HEAD_INIT(pci_domain_busn_res_list);
constinit unsigned int pci_flags;
constinit struct resource busn_resource = {
	.start = 0,
	.end = 255,
	.name = "PCI busn",
	.flags = IORES_TYPE_BUS,
};

namespace {

DEFINE_MUTEX(pci_rescan_remove_lock);

// The bus-number root of one domain.
struct pci_domain_busn_res {
	struct list_head list;
	struct resource res;
	int domain_nr;
};

struct resource *get_pci_domain_busn_res(int domain_nr)
{
	struct pci_domain_busn_res *r;
	list_for_each_entry(r, &pci_domain_busn_res_list, list)
		if (r->domain_nr == domain_nr)
			return &r->res;
	r = static_cast<struct pci_domain_busn_res *>(kzalloc(sizeof(*r), GFP_KERNEL));
	if (!r)
		return nullptr;
	r->domain_nr = domain_nr;
	r->res.start = 0;
	r->res.end = 0xff;
	r->res.flags = IORES_TYPE_BUS | IORES_PCI_FIXED;
	list_add_tail(&r->list, &pci_domain_busn_res_list);
	return &r->res;
}

void pci_release_host_bridge_dev(struct device *dev)
{
	struct pci_host_bridge *bridge = to_pci_host_bridge(dev);
	if (bridge->release_fn)
		bridge->release_fn(bridge);
	pci_free_resource_list(&bridge->windows);
	pci_free_resource_list(&bridge->dma_ranges);
	kfree(bridge);
}

void release_pcibus_dev(struct device *dev)
{
	struct pci_bus *bus = to_pci_bus(dev);
	put_device(bus->bridge);
	pci_bus_remove_resources(bus);
	pci_release_bus_of_node(bus);
	kfree(bus);
}

void devm_pci_alloc_host_bridge_release(void *data)
{
	pci_free_host_bridge(static_cast<struct pci_host_bridge *>(data));
}

// Whether the bus-side range of a window holds a region.
bool region_contains(const struct pci_bus_region *r1, const struct pci_bus_region *r2)
{
	return r1->start <= r2->start && r1->end >= r2->end;
}

// Adjacent windows of the same kind and offset become one.
void coalesce_windows(struct list_head *resources)
{
	struct resource_entry *window, *next;
	list_for_each_entry(window, resources, node) {
		if (list_is_last(&window->node, resources))
			break;
		next = list_next_entry(window, node);
		struct resource *res = window->res, *next_res = next->res;
		if (res->flags != next_res->flags || window->offset != next->offset)
			continue;
		if (res->end + 1 == next_res->start) {
			next_res->start = res->start;
			res->flags = res->start = res->end = 0;
		}
	}
}

} // namespace

constinit struct class_ pcibus_class = {
	.name = "pci_bus",
	.dev_groups = const_cast<const struct attribute_group **>(pcibus_groups),
	.dev_release = release_pcibus_dev,
};

extern "C" {

struct pci_host_bridge *pci_alloc_host_bridge(size_t priv)
{
	auto *bridge =
		static_cast<struct pci_host_bridge *>(kzalloc(sizeof(struct pci_host_bridge) + priv, GFP_KERNEL));
	if (!bridge)
		return nullptr;
	INIT_LIST_HEAD(&bridge->windows);
	INIT_LIST_HEAD(&bridge->dma_ranges);
	// The operating system owns every PCI Express service here.
	bridge->native_aer = 1;
	bridge->native_pcie_hotplug = 1;
	bridge->native_shpc_hotplug = 1;
	bridge->native_pme = 1;
	bridge->native_ltr = 1;
	bridge->native_dpc = 1;
	bridge->domain_nr = -1;
	device_initialize(&bridge->dev);
	bridge->dev.release = pci_release_host_bridge_dev;
	return bridge;
}

struct pci_host_bridge *devm_pci_alloc_host_bridge(struct device *dev, size_t priv)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(priv);
	if (!bridge)
		return nullptr;
	bridge->dev.parent = dev;
	if (devm_add_action_or_reset(dev, devm_pci_alloc_host_bridge_release, bridge))
		return nullptr;
	if (devm_of_pci_bridge_init(dev, bridge))
		return nullptr;
	return bridge;
}

void pci_free_host_bridge(struct pci_host_bridge *bridge)
{
	put_device(&bridge->dev);
}

void pci_set_host_bridge_release(struct pci_host_bridge *bridge, void (*release_fn)(struct pci_host_bridge *),
				 void *release_data)
{
	bridge->release_fn = release_fn;
	bridge->release_data = release_data;
}

struct pci_bus *pci_alloc_bus(struct pci_bus *parent)
{
	auto *b = static_cast<struct pci_bus *>(kzalloc(sizeof(struct pci_bus), GFP_KERNEL));
	if (!b)
		return nullptr;
	INIT_LIST_HEAD(&b->node);
	INIT_LIST_HEAD(&b->children);
	INIT_LIST_HEAD(&b->devices);
	INIT_LIST_HEAD(&b->slots);
	INIT_LIST_HEAD(&b->resources);
	b->max_bus_speed = PCI_SPEED_UNKNOWN;
	b->cur_bus_speed = PCI_SPEED_UNKNOWN;
	if (parent)
		b->domain_nr = parent->domain_nr;
	return b;
}

struct pci_dev *pci_alloc_dev(struct pci_bus *bus)
{
	auto *dev = static_cast<struct pci_dev *>(kzalloc(sizeof(struct pci_dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	INIT_LIST_HEAD(&dev->bus_list);
	dev->dev.type = &pci_dev_type;
	dev->bus = pci_bus_get(bus);
	return dev;
}

struct pci_dev *pci_dev_get(struct pci_dev *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}

void pci_dev_put(struct pci_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}

struct pci_bus *pci_bus_get(struct pci_bus *bus)
{
	if (bus)
		get_device(&bus->dev);
	return bus;
}

void pci_bus_put(struct pci_bus *bus)
{
	if (bus)
		put_device(&bus->dev);
}

struct pci_host_bridge *pci_find_host_bridge(struct pci_bus *bus)
{
	while (bus->parent)
		bus = bus->parent;
	return to_pci_host_bridge(bus->bridge);
}

struct device *pci_get_host_bridge_device(struct pci_dev *dev)
{
	struct pci_bus *bus = dev->bus;
	while (bus->parent)
		bus = bus->parent;
	return get_device(bus->bridge);
}

void pci_put_host_bridge_device(struct device *dev)
{
	put_device(dev);
}

void pci_add_resource_offset(struct list_head *resources, struct resource *res, resource_size_t offset)
{
	struct resource_entry *entry = resource_list_create_entry(res, 0);
	if (!entry) {
		pr_err("PCI: can't add host bridge window %pR\n", res);
		return;
	}
	entry->offset = offset;
	list_add_tail(&entry->node, resources);
}

void pci_add_resource(struct list_head *resources, struct resource *res)
{
	pci_add_resource_offset(resources, res, 0);
}

void pci_free_resource_list(struct list_head *resources)
{
	resource_list_free(resources);
}

int devm_request_pci_bus_resources(struct device *dev, struct list_head *resources)
{
	struct resource_entry *win;
	list_for_each_entry(win, resources, node) {
		struct resource *parent, *res = win->res;
		switch (resource_type(res)) {
		case IORES_TYPE_IO:
			parent = &ioport_resource;
			break;
		case IORES_TYPE_MEM:
			parent = &iomem_resource;
			break;
		default:
			continue;
		}
		int err = devm_request_resource(dev, parent, res);
		if (err)
			return err;
	}
	return 0;
}

void pci_bus_add_resource(struct pci_bus *bus, struct resource *res, unsigned int flags)
{
	auto *bus_res = static_cast<struct pci_bus_resource *>(kzalloc(sizeof(struct pci_bus_resource), GFP_KERNEL));
	if (!bus_res) {
		dev_err(&bus->dev, "can't add %pR resource\n", res);
		return;
	}
	bus_res->res = res;
	bus_res->flags = flags;
	list_add_tail(&bus_res->list, &bus->resources);
}

struct resource *pci_bus_resource_n(const struct pci_bus *bus, int n)
{
	if (n < PCI_BRIDGE_RESOURCE_NUM)
		return bus->resource[n];
	n -= PCI_BRIDGE_RESOURCE_NUM;
	struct pci_bus_resource *bus_res;
	list_for_each_entry(bus_res, &bus->resources, list) {
		if (n-- == 0)
			return bus_res->res;
	}
	return nullptr;
}

void pci_bus_remove_resources(struct pci_bus *bus)
{
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		bus->resource[i] = nullptr;
	struct pci_bus_resource *bus_res, *tmp;
	list_for_each_entry_safe(bus_res, tmp, &bus->resources, list) {
		list_del(&bus_res->list);
		kfree(bus_res);
	}
}

int pci_bus_insert_busn_res(struct pci_bus *b, int bus, int bus_max)
{
	struct resource *res = &b->busn_res, *parent_res;
	res->start = bus;
	res->end = bus_max;
	res->flags = IORES_TYPE_BUS;
	if (!pci_is_root_bus(b)) {
		parent_res = &b->parent->busn_res;
	} else {
		parent_res = get_pci_domain_busn_res(pci_domain_nr(b));
		res->flags |= IORES_PCI_FIXED;
	}
	if (!parent_res)
		return 0;
	struct resource *conflict = request_resource_conflict(parent_res, res);
	if (conflict)
		dev_info(&b->dev, "busn_res: can not insert %pR under %s%pR (conflicts with %s %pR)\n", res,
			 pci_is_root_bus(b) ? "domain " : "", parent_res, conflict->name, conflict);
	return conflict == nullptr;
}

int pci_bus_update_busn_res_end(struct pci_bus *b, int bus_max)
{
	struct resource *res = &b->busn_res;
	struct resource old_res = *res;
	if (res->start > static_cast<resource_size_t>(bus_max))
		return -EINVAL;
	resource_size_t size = bus_max - res->start + 1;
	int ret = adjust_resource(res, res->start, size);
	dev_info(&b->dev, "busn_res: %pR end %s updated to %02x\n", &old_res, ret ? "can not be" : "", bus_max);
	if (!ret && !res->parent)
		pci_bus_insert_busn_res(b, res->start, res->end);
	return ret;
}

void pci_bus_release_busn_res(struct pci_bus *b)
{
	struct resource *res = &b->busn_res;
	if (!res->flags || !res->parent)
		return;
	int ret = release_resource(res);
	dev_info(&b->dev, "busn_res: %pR %s released\n", res, ret ? "can not be" : "");
}

void pcibios_resource_to_bus(struct pci_bus *bus, struct pci_bus_region *region, struct resource *res)
{
	struct pci_host_bridge *bridge = pci_find_host_bridge(bus);
	resource_size_t offset = 0;
	struct resource_entry *window;
	list_for_each_entry(window, &bridge->windows, node) {
		if (resource_contains(window->res, res)) {
			offset = window->offset;
			break;
		}
	}
	region->start = res->start - offset;
	region->end = res->end - offset;
}

void pcibios_bus_to_resource(struct pci_bus *bus, struct resource *res, struct pci_bus_region *region)
{
	struct pci_host_bridge *bridge = pci_find_host_bridge(bus);
	resource_size_t offset = 0;
	struct resource_entry *window;
	list_for_each_entry(window, &bridge->windows, node) {
		if (resource_type(res) != resource_type(window->res))
			continue;
		struct pci_bus_region bus_region = {window->res->start - window->offset,
						    window->res->end - window->offset};
		if (region_contains(&bus_region, region)) {
			offset = window->offset;
			break;
		}
	}
	res->start = region->start + offset;
	res->end = region->end + offset;
}

int pcibios_root_bridge_prepare(struct pci_host_bridge *)
{
	return 0;
}

void pcibios_add_bus(struct pci_bus *)
{
}

void pcibios_remove_bus(struct pci_bus *)
{
}

int pci_register_host_bridge(struct pci_host_bridge *bridge)
{
	struct device *parent = bridge->dev.parent;
	LIST_HEAD(resources);
	list_splice_init(&bridge->windows, &resources);

	struct pci_bus *b = pci_alloc_bus(nullptr);
	if (!b)
		return -ENOMEM;
	bridge->bus = b;
	b->sysdata = bridge->sysdata;
	b->ops = bridge->ops;
	b->number = static_cast<unsigned char>(bridge->busnr);
	b->busn_res.start = bridge->busnr;

	int err;
	if (bridge->domain_nr == -1)
		b->domain_nr = pci_bus_find_domain_nr(b, parent);
	else
		b->domain_nr = bridge->domain_nr;
	if (b->domain_nr < 0) {
		err = b->domain_nr;
		goto free;
	}
	if (pci_find_bus(pci_domain_nr(b), bridge->busnr)) {
		dev_dbg(&b->dev, "bus already known\n");
		err = -EEXIST;
		goto free;
	}

	dev_set_name(&bridge->dev, "pci%04x:%02x", pci_domain_nr(b), bridge->busnr);
	err = pcibios_root_bridge_prepare(bridge);
	if (err)
		goto free;
	err = device_add(&bridge->dev);
	if (err)
		goto free;

	b->bridge = get_device(&bridge->dev);
	pci_set_bus_of_node(b);

	b->dev.class_ = &pcibus_class;
	b->dev.parent = b->bridge;
	dev_set_name(&b->dev, "%04x:%02x", pci_domain_nr(b), bridge->busnr);
	err = device_register(&b->dev);
	if (err) {
		device_del(&bridge->dev);
		pci_bus_release_domain_nr(b, parent);
		// The bus's release drops its reference on the bridge.
		put_device(&b->dev);
		bridge->bus = nullptr;
		list_splice(&resources, &bridge->windows);
		return err;
	}

	pcibios_add_bus(b);
	if (b->ops->add_bus) {
		err = b->ops->add_bus(b);
		if (WARN_ON(err < 0))
			dev_err(&b->dev, "failed to add bus: %d\n", err);
	}

	if (parent)
		dev_info(parent, "PCI host bridge to bus %s\n", dev_name(&b->dev));
	else
		pr_info("PCI host bridge to bus %s\n", dev_name(&b->dev));

	coalesce_windows(&resources);
	{
		struct resource_entry *window, *n;
		list_for_each_entry_safe(window, n, &resources, node) {
			struct resource *res = window->res;
			resource_size_t offset = window->offset;
			if (!res->end)
				continue;
			list_move_tail(&window->node, &bridge->windows);
			if (res->flags & IORES_TYPE_BUS)
				pci_bus_insert_busn_res(b, b->number, res->end);
			else
				pci_bus_add_resource(b, res, 0);
			char bus_addr[64] = "";
			if (offset) {
				if (resource_type(res) == IORES_TYPE_IO)
					snprintf(bus_addr, sizeof(bus_addr), " (bus address [%#06llx-%#06llx])",
						 static_cast<unsigned long long>(res->start - offset),
						 static_cast<unsigned long long>(res->end - offset));
				else
					snprintf(bus_addr, sizeof(bus_addr), " (bus address [%#010llx-%#010llx])",
						 static_cast<unsigned long long>(res->start - offset),
						 static_cast<unsigned long long>(res->end - offset));
			}
			dev_info(&b->dev, "root bus resource %pR%s\n", res, bus_addr);
		}
	}
	// What is left were emptied by coalescing.
	pci_free_resource_list(&resources);

	down_write(&pci_bus_sem);
	list_add_tail(&b->node, &pci_root_buses);
	up_write(&pci_bus_sem);
	return 0;

free:
	list_splice(&resources, &bridge->windows);
	bridge->bus = nullptr;
	kfree(b);
	return err;
}

struct pci_bus *pci_create_root_bus(struct device *parent, int bus, struct pci_ops *ops, void *sysdata,
				    struct list_head *resources)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(0);
	if (!bridge)
		return nullptr;
	bridge->dev.parent = parent;
	list_splice_init(resources, &bridge->windows);
	bridge->sysdata = sysdata;
	bridge->busnr = bus;
	bridge->ops = ops;
	if (pci_register_host_bridge(bridge)) {
		put_device(&bridge->dev);
		return nullptr;
	}
	return bridge->bus;
}

void pci_walk_bus(struct pci_bus *top, int (*cb)(struct pci_dev *, void *), void *userdata)
{
	struct pci_bus *bus = top;
	down_read(&pci_bus_sem);
	struct list_head *next = top->devices.next;
	for (;;) {
		if (next == &bus->devices) {
			// The end of a bus: back up to its bridge's siblings.
			if (bus == top)
				break;
			next = bus->self->bus_list.next;
			bus = bus->self->bus;
			continue;
		}
		struct pci_dev *dev = list_entry(next, struct pci_dev, bus_list);
		if (dev->subordinate) {
			next = dev->subordinate->devices.next;
			bus = dev->subordinate;
		} else {
			next = dev->bus_list.next;
		}
		if (cb(dev, userdata))
			break;
	}
	up_read(&pci_bus_sem);
}

int no_pci_devices(void)
{
	struct device *dev = bus_find_device(&pci_bus_type, nullptr, nullptr, device_match_any);
	if (!dev)
		return 1;
	put_device(dev);
	return 0;
}

void pci_lock_rescan_remove(void)
{
	mutex_lock(&pci_rescan_remove_lock);
}

void pci_unlock_rescan_remove(void)
{
	mutex_unlock(&pci_rescan_remove_lock);
}

int __init pcibus_class_init(void)
{
	return class_register(&pcibus_class);
}
postcore_initcall(pcibus_class_init);

} // extern "C"

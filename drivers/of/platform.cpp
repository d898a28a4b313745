// Platform devices made from the device tree: the populate walks that give
// each node describing a device its platform device (named after its
// translated address, with its "reg" and interrupt resources), their
// removal, and the start-up populate of the whole tree.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ioport.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

constinit const struct of_device_id of_default_bus_match_table[] = {
	{.compatible = "simple-bus"},
	{.compatible = "simple-mfd"},
	{.compatible = "isa"},
	{},
};

namespace {

constinit const struct of_device_id of_skipped_node_table[] = {
	{.compatible = "operating-points-v2"},
	{},
};

constinit const struct of_device_id reserved_mem_matches[] = {
	{.compatible = "qcom,rmtfs-mem"},
	{.compatible = "qcom,cmd-db"},
	{.compatible = "ramoops"},
	{},
};

bool test_and_set_populated(struct device_node *np)
{
	ovrin::irq_save_guard g;
	bool was = of_node_check_flag(np, OF_POPULATED);
	of_node_set_flag(np, OF_POPULATED);
	return was;
}

// The device's name from the first ancestor-or-self whose "reg" translates:
// "<address>.<node name>", with the names of the nodes walked on the way
// appended after colons.  The root never contributes.
void of_device_make_bus_id(struct device *dev)
{
	char *name = nullptr;
	for (struct device_node *node = dev->of_node; node->parent; node = node->parent) {
		const __be32 *reg = of_get_address(node, 0, nullptr, nullptr);
		u64 addr = reg ? of_translate_address(node, reg) : OF_BAD_ADDR;
		char *next;
		if (addr != OF_BAD_ADDR) {
			if (name)
				dev_set_name(dev, "%llx.%pOFn:%s", addr, node, name);
			else
				dev_set_name(dev, "%llx.%pOFn", addr, node);
			kfree(name);
			return;
		}
		if (name)
			next = kasprintf(GFP_KERNEL, "%s:%s", kbasename(node->full_name), name);
		else
			next = kasprintf(GFP_KERNEL, "%s", kbasename(node->full_name));
		kfree(name);
		name = next;
		if (!name)
			return;
	}
	if (name)
		dev_set_name(dev, "%s", name);
	kfree(name);
}

const struct of_dev_auxdata *of_dev_lookup(const struct of_dev_auxdata *lookup, struct device_node *np)
{
	if (!lookup)
		return nullptr;
	int compatible = 0;
	for (const struct of_dev_auxdata *a = lookup; a->compatible; a++) {
		if (!of_device_is_compatible(np, a->compatible))
			continue;
		compatible++;
		struct resource res;
		if (!of_address_to_resource(np, 0, &res) && res.start != a->phys_addr)
			continue;
		pr_debug("OF: %pOF: devname=%s\n", np, a->name);
		return a;
	}
	if (!compatible)
		return nullptr;
	for (const struct of_dev_auxdata *a = lookup; a->compatible; a++) {
		if (of_device_is_compatible(np, a->compatible) && !a->phys_addr && !a->name) {
			pr_debug("OF: %pOF: compatible match\n", np);
			return a;
		}
	}
	return nullptr;
}

int of_platform_bus_create(struct device_node *bus, const struct of_device_id *matches,
			   const struct of_dev_auxdata *lookup, struct device *parent, bool strict)
{
	if (strict && !of_get_property(bus, "compatible", nullptr)) {
		pr_debug("OF: %s() - skipping %pOF, no compatible prop\n", __func__, bus);
		return 0;
	}
	if (of_match_node(of_skipped_node_table, bus)) {
		pr_debug("OF: %s() - skipping %pOF node\n", __func__, bus);
		return 0;
	}
	if (of_node_check_flag(bus, OF_POPULATED_BUS)) {
		pr_debug("OF: %s() - skipping %pOF, already populated\n", __func__, bus);
		return 0;
	}
	const char *bus_id = nullptr;
	void *platform_data = nullptr;
	if (const struct of_dev_auxdata *auxdata = of_dev_lookup(lookup, bus)) {
		bus_id = auxdata->name;
		platform_data = auxdata->platform_data;
	}
	// Such devices belong to a bus this system does not have.
	if (of_device_is_compatible(bus, "arm,primecell"))
		return 0;

	struct platform_device *dev = of_platform_device_create_pdata(bus, bus_id, platform_data, parent);
	if (!dev || !of_match_node(matches, bus))
		return 0;

	int rc = 0;
	struct device_node *child;
	for_each_child_of_node(bus, child) {
		pr_debug("OF:    create child: %pOF\n", child);
		rc = of_platform_bus_create(child, matches, lookup, &dev->dev, strict);
		if (rc)
			break;
	}
	of_node_set_flag(bus, OF_POPULATED_BUS);
	return rc;
}

void devm_of_platform_populate_release(struct device *, void *res)
{
	of_platform_depopulate(*static_cast<struct device **>(res));
}

int devm_of_platform_match(struct device *, void *res, void *data)
{
	struct device **ptr = static_cast<struct device **>(res);
	return ptr && *ptr == data;
}

} // namespace

extern "C" struct platform_device *of_device_alloc(struct device_node *np, const char *bus_id, struct device *parent)
{
	struct platform_device *dev = platform_device_alloc("", PLATFORM_DEVID_NONE);
	if (!dev)
		return nullptr;

	int num_reg = 0;
	struct resource temp_res;
	while (of_address_to_resource(np, num_reg, &temp_res) == 0)
		num_reg++;
	int num_irq = of_irq_count(np);

	if (num_irq || num_reg) {
		auto *res = static_cast<struct resource *>(
			kcalloc(size_t(num_irq + num_reg), sizeof(struct resource), GFP_KERNEL));
		if (!res) {
			platform_device_put(dev);
			return nullptr;
		}
		dev->num_resources = u32(num_reg + num_irq);
		dev->resource = res;
		for (int i = 0; i < num_reg; i++, res++)
			WARN_ON(of_address_to_resource(np, i, res));
		if (of_irq_to_resource_table(np, res, num_irq) != num_irq)
			pr_debug("OF: not all legacy IRQ resources mapped for %pOFn\n", np);
	}

	dev->dev.of_node = of_node_get(np);
	dev->dev.fwnode = of_node_to_fwnode(np);
	dev->dev.parent = parent ? parent : &platform_bus;
	if (bus_id)
		dev_set_name(&dev->dev, "%s", bus_id);
	else
		of_device_make_bus_id(&dev->dev);
	return dev;
}

extern "C" struct platform_device *of_platform_device_create_pdata(struct device_node *np, const char *bus_id,
								   void *platform_data, struct device *parent)
{
	if (!of_device_is_available(np) || test_and_set_populated(np))
		return nullptr;

	struct platform_device *dev = of_device_alloc(np, bus_id, parent);
	if (!dev)
		goto err_clear_flag;
	dev->dev.coherent_dma_mask = 0xffffffffULL;
	if (!dev->dev.dma_mask)
		dev->dev.dma_mask = &dev->dev.coherent_dma_mask;
	dev->dev.bus = &platform_bus_type;
	dev->dev.platform_data = platform_data;
	of_msi_configure(&dev->dev, dev->dev.of_node);
	if (of_device_add(dev) != 0) {
		// The board's platform data is not the device's to free.
		dev->dev.platform_data = nullptr;
		platform_device_put(dev);
		goto err_clear_flag;
	}
	return dev;

err_clear_flag:
	of_node_clear_flag(np, OF_POPULATED);
	return nullptr;
}

extern "C" struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id,
							     struct device *parent)
{
	return of_platform_device_create_pdata(np, bus_id, nullptr, parent);
}

extern "C" int of_platform_device_destroy(struct device *dev, void *)
{
	if (!dev->of_node || !of_node_check_flag(dev->of_node, OF_POPULATED))
		return 0;
	if (of_node_check_flag(dev->of_node, OF_POPULATED_BUS))
		device_for_each_child(dev, nullptr, of_platform_device_destroy);
	of_node_clear_flag(dev->of_node, OF_POPULATED);
	of_node_clear_flag(dev->of_node, OF_POPULATED_BUS);
	if (dev->bus == &platform_bus_type) {
		// Platform data came from the board's table, not an allocation.
		dev->platform_data = nullptr;
		platform_device_unregister(to_platform_device(dev));
	}
	return 0;
}

extern "C" int of_platform_bus_probe(struct device_node *root, const struct of_device_id *matches,
				     struct device *parent)
{
	root = root ? of_node_get(root) : of_find_node_by_path("/");
	if (!root)
		return -EINVAL;
	pr_debug("OF: %s()\n", __func__);
	pr_debug("OF:  starting at: %pOF\n", root);
	if (of_match_node(matches, root))
		return of_platform_bus_create(root, matches, nullptr, parent, false);
	int rc = 0;
	struct device_node *child;
	for_each_child_of_node(root, child) {
		if (!of_match_node(matches, child))
			continue;
		rc = of_platform_bus_create(child, matches, nullptr, parent, false);
		if (rc)
			break;
	}
	return rc;
}

extern "C" int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
				    const struct of_dev_auxdata *lookup, struct device *parent)
{
	root = root ? of_node_get(root) : of_find_node_by_path("/");
	if (!root)
		return -EINVAL;
	pr_debug("OF: %s()\n", __func__);
	pr_debug("OF:  starting at: %pOF\n", root);

	device_links_supplier_sync_state_pause();
	int rc = 0;
	struct device_node *child;
	for_each_child_of_node(root, child) {
		rc = of_platform_bus_create(child, matches, lookup, parent, true);
		if (rc)
			break;
	}
	device_links_supplier_sync_state_resume();
	of_node_set_flag(root, OF_POPULATED_BUS);
	return rc;
}

extern "C" int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup,
					    struct device *parent)
{
	return of_platform_populate(root, of_default_bus_match_table, lookup, parent);
}

extern "C" void of_platform_depopulate(struct device *parent)
{
	if (parent->of_node && of_node_check_flag(parent->of_node, OF_POPULATED_BUS)) {
		device_for_each_child_reverse(parent, nullptr, of_platform_device_destroy);
		of_node_clear_flag(parent->of_node, OF_POPULATED_BUS);
	}
}

extern "C" int devm_of_platform_populate(struct device *dev)
{
	if (!dev)
		return -EINVAL;
	auto **ptr = static_cast<struct device **>(
		devres_alloc(devm_of_platform_populate_release, sizeof(struct device *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int ret = of_platform_populate(dev->of_node, nullptr, nullptr, dev);
	if (ret) {
		devres_free(ptr);
	} else {
		*ptr = dev;
		devres_add(dev, ptr);
	}
	return ret;
}

extern "C" void devm_of_platform_depopulate(struct device *dev)
{
	int ret = devres_release(dev, devm_of_platform_populate_release, devm_of_platform_match, dev);
	WARN_ON(ret);
}

extern "C" struct platform_device *of_find_device_by_node(struct device_node *np)
{
	struct device *dev = bus_find_device(&platform_bus_type, nullptr, np, device_match_of_node);
	return dev ? to_platform_device(dev) : nullptr;
}

extern "C" int __init of_platform_default_populate_init(void)
{
	// Sync-state callbacks stay paused until the late level resumes them.
	device_links_supplier_sync_state_pause();
	if (!of_root)
		return -ENODEV;

	struct device_node *node = nullptr;
	while ((node = of_find_matching_node_and_match(node, reserved_mem_matches, nullptr)))
		of_platform_device_create(node, nullptr, nullptr);

	node = of_find_node_by_path("/firmware");
	if (node)
		of_platform_populate(node, nullptr, nullptr, nullptr);

	fw_devlink_pause();
	of_platform_default_populate(nullptr, nullptr, nullptr);
	fw_devlink_resume();
	return 0;
}
arch_initcall_sync(of_platform_default_populate_init);

extern "C" int __init of_platform_sync_state_init(void)
{
	device_links_supplier_sync_state_resume();
	return 0;
}
late_initcall_sync(of_platform_sync_state_init);

// Finding a consumer's regulator: the board's consumer-supply mappings
// that registering regulators bring, the supply aliases that send one
// device's supply to another's, the device tree's "<supply>-supply"
// properties, and last the regulator's own name.  A supply the tree
// describes but that is not registered yet defers the consumer's probe.
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/sprintf.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

// ---------------------------------------------------------------------------
// Consumer-supply mappings.

int set_consumer_device_supply(struct regulator_dev *rdev, const char *consumer_dev_name, const char *supply)
{
	if (!supply)
		return -EINVAL;
	auto *node = static_cast<struct regulator_map *>(kzalloc(sizeof(struct regulator_map), GFP_KERNEL));
	if (!node)
		return -ENOMEM;
	node->regulator = rdev;
	node->supply = supply;
	if (consumer_dev_name) {
		node->dev_name = kstrdup(consumer_dev_name, GFP_KERNEL);
		if (!node->dev_name) {
			kfree(node);
			return -ENOMEM;
		}
	}
	ovrin::mutex_guard guard(regulator_list_mutex);
	struct regulator_map *map;
	list_for_each_entry(map, &regulator_map_list, list) {
		if (node->dev_name && map->dev_name) {
			if (strcmp(node->dev_name, map->dev_name))
				continue;
		} else if (node->dev_name || map->dev_name) {
			continue;
		}
		if (strcmp(node->supply, map->supply))
			continue;
		pr_debug("%s: %s/%s is '%s' supply; fail %s/%s\n", consumer_dev_name, dev_name(&map->regulator->dev),
			 map->regulator->desc->name, supply, dev_name(&rdev->dev), rdev_get_name(rdev));
		kfree(node->dev_name);
		kfree(node);
		return -EBUSY;
	}
	list_add(&node->list, &regulator_map_list);
	return 0;
}

void unset_regulator_supplies(struct regulator_dev *rdev)
{
	struct regulator_map *node, *n;
	list_for_each_entry_safe(node, n, &regulator_map_list, list) {
		if (rdev == node->regulator) {
			list_del(&node->list);
			kfree(node->dev_name);
			kfree(node);
		}
	}
}

extern "C" int regulator_register_supply_alias(struct device *dev, const char *id, struct device *alias_dev,
					       const char *alias_id)
{
	if (regulator_find_supply_alias(dev, id))
		return -EEXIST;
	auto *map = static_cast<struct regulator_supply_alias *>(
		kzalloc(sizeof(struct regulator_supply_alias), GFP_KERNEL));
	if (!map)
		return -ENOMEM;
	map->src_dev = dev;
	map->src_supply = id;
	map->alias_dev = alias_dev;
	map->alias_supply = alias_id;
	list_add(&map->list, &regulator_supply_alias_list);
	pr_info("Adding alias for supply %s,%s -> %s,%s\n", id, dev_name(dev), alias_id, dev_name(alias_dev));
	return 0;
}

extern "C" void regulator_unregister_supply_alias(struct device *dev, const char *id)
{
	struct regulator_supply_alias *map = regulator_find_supply_alias(dev, id);
	if (map) {
		list_del(&map->list);
		kfree(map);
	}
}

extern "C" int regulator_bulk_register_supply_alias(struct device *dev, const char *const *id, struct device *alias_dev,
						    const char *const *alias_id, int num_id)
{
	for (int i = 0; i < num_id; ++i) {
		int ret = regulator_register_supply_alias(dev, id[i], alias_dev, alias_id[i]);
		if (ret < 0) {
			dev_err(dev, "Failed to create supply alias %s,%s -> %s,%s\n", id[i], dev_name(dev),
				alias_id[i], dev_name(alias_dev));
			while (--i >= 0)
				regulator_unregister_supply_alias(dev, id[i]);
			return ret;
		}
	}
	return 0;
}

extern "C" void regulator_bulk_unregister_supply_alias(struct device *dev, const char *const *id, int num_id)
{
	for (int i = 0; i < num_id; ++i)
		regulator_unregister_supply_alias(dev, id[i]);
}

struct regulator_supply_alias *regulator_find_supply_alias(struct device *dev, const char *supply)
{
	struct regulator_supply_alias *map;
	list_for_each_entry(map, &regulator_supply_alias_list, list)
		if (map->src_dev == dev && strcmp(map->src_supply, supply) == 0)
			return map;
	return nullptr;
}

namespace {

struct device_node *of_get_child_regulator(struct device_node *parent, const char *prop_name)
{
	struct device_node *child;
	for_each_child_of_node(parent, child) {
		struct device_node *regnode = of_parse_phandle(child, prop_name, 0);
		if (!regnode) {
			regnode = of_get_child_regulator(child, prop_name);
			if (!regnode)
				continue;
		}
		of_node_put(child);
		return regnode;
	}
	return nullptr;
}

// The node a consumer's "<supply>-supply" property points at, searched on
// the node itself and then on its descendants.
struct device_node *of_get_regulator(struct device *dev, const char *supply)
{
	char prop_name[64];
	dev_dbg(dev, "Looking up %s-supply from device tree\n", supply);
	snprintf(prop_name, sizeof prop_name, "%s-supply", supply);
	struct device_node *regnode = of_parse_phandle(dev->of_node, prop_name, 0);
	if (!regnode) {
		regnode = of_get_child_regulator(dev->of_node, prop_name);
		if (regnode)
			return regnode;
		dev_dbg(dev, "Looking up %s property in node %pOF failed\n", prop_name, dev->of_node);
		return nullptr;
	}
	return regnode;
}

int of_node_match(struct device *dev, const void *data)
{
	return dev->of_node == data;
}

int regulator_match_name(struct device *dev, const void *data)
{
	return strcmp(rdev_get_name(dev_to_rdev(dev)), static_cast<const char *>(data)) == 0;
}

struct regulator_dev *regulator_lookup_by_name(const char *name)
{
	struct device *dev = class_find_device(&regulator_class, nullptr, name, regulator_match_name);
	return dev ? dev_to_rdev(dev) : nullptr;
}

} // namespace

extern "C" struct regulator_dev *of_find_regulator_by_node(struct device_node *np)
{
	struct device *dev = class_find_device(&regulator_class, nullptr, np, of_node_match);
	return dev ? dev_to_rdev(dev) : nullptr;
}

extern "C" struct regulator_dev *regulator_dev_lookup(struct device *dev, const char *supply)
{
	struct regulator_supply_alias *alias = regulator_find_supply_alias(dev, supply);
	if (alias) {
		dev_dbg(dev, "Mapping supply %s to %s,%s\n", supply, alias->alias_supply, dev_name(alias->alias_dev));
		dev = alias->alias_dev;
		supply = alias->alias_supply;
	}
	if (dev && dev->of_node) {
		struct device_node *node = of_get_regulator(dev, supply);
		if (node) {
			struct regulator_dev *r = of_find_regulator_by_node(node);
			of_node_put(node);
			if (r)
				return r;
			// The supplier is described but not registered yet.
			return static_cast<struct regulator_dev *>(ERR_PTR(-EPROBE_DEFER));
		}
	}
	const char *devname = dev ? dev_name(dev) : nullptr;
	{
		ovrin::mutex_guard guard(regulator_list_mutex);
		struct regulator_map *map;
		list_for_each_entry(map, &regulator_map_list, list) {
			if (map->dev_name && (!devname || strcmp(map->dev_name, devname)))
				continue;
			if (strcmp(map->supply, supply) == 0 && get_device(&map->regulator->dev))
				return map->regulator;
		}
	}
	struct regulator_dev *r = regulator_lookup_by_name(supply);
	if (r)
		return r;
	return static_cast<struct regulator_dev *>(ERR_PTR(-ENODEV));
}

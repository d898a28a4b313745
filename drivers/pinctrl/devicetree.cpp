// Pin-control device-tree maps: a consumer's numbered "pinctrl-N"
// properties turned, with the controller's help, into map tables that live
// as long as the consumer's handle; the "#pinctrl-cells" list parsers; and
// the helpers controllers build their map arrays with.
#include "core.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

void dt_free_map(struct pinctrl_dev *pctldev, struct pinctrl_map *map, unsigned int num_maps)
{
	for (unsigned int i = 0; i < num_maps; i++) {
		kfree_const(map[i].dev_name);
		map[i].dev_name = nullptr;
	}
	if (pctldev) {
		const struct pinctrl_ops *ops = pctldev->desc->pctlops;
		if (ops->dt_free_map)
			ops->dt_free_map(pctldev, map, num_maps);
	} else {
		// A dummy state's entry is the core's own.
		kfree(map);
	}
}

int dt_remember_or_free_map(struct pinctrl *p, const char *statename, struct pinctrl_dev *pctldev,
			    struct pinctrl_map *map, unsigned int num_maps)
{
	for (unsigned int i = 0; i < num_maps; i++) {
		const char *devname = kstrdup_const(dev_name(p->dev), GFP_KERNEL);
		if (!devname)
			goto err_free_map;
		map[i].dev_name = devname;
		map[i].name = statename;
		if (pctldev)
			map[i].ctrl_dev_name = dev_name(pctldev->dev);
	}
	{
		auto *dt_map = static_cast<struct pinctrl_dt_map *>(kzalloc(sizeof(struct pinctrl_dt_map), GFP_KERNEL));
		if (!dt_map)
			goto err_free_map;
		dt_map->pctldev = pctldev;
		dt_map->map = map;
		dt_map->num_maps = num_maps;
		list_add_tail(&dt_map->node, &p->dt_maps);
	}
	return pinctrl_register_mappings(map, num_maps);

err_free_map:
	dt_free_map(pctldev, map, num_maps);
	return -ENOMEM;
}

int dt_to_map_one_config(struct pinctrl *p, struct pinctrl_dev *hog_pctldev, const char *statename,
			 struct device_node *np_config)
{
	struct pinctrl_dev *pctldev = nullptr;
	bool allow_default = false;

	// The controller is the nearest ancestor that registered one.
	struct device_node *np_pctldev = of_node_get(np_config);
	for (;;) {
		if (!allow_default)
			allow_default = of_property_read_bool(np_pctldev, "pinctrl-use-default");
		np_pctldev = of_get_next_parent(np_pctldev);
		if (!np_pctldev || np_pctldev == of_root) {
			of_node_put(np_pctldev);
			int ret = driver_deferred_probe_check_state(p->dev);
			// Without a default to fall back on, keep waiting.
			if (!allow_default && ret < 0)
				ret = -EPROBE_DEFER;
			return ret;
		}
		if (hog_pctldev && np_pctldev == p->dev->of_node) {
			pctldev = hog_pctldev;
			break;
		}
		pctldev = get_pinctrl_dev_from_of_node(np_pctldev);
		if (pctldev)
			break;
		// A controller's own hogs never wait for the controller.
		if (np_pctldev == p->dev->of_node) {
			of_node_put(np_pctldev);
			return -ENODEV;
		}
	}
	of_node_put(np_pctldev);

	const struct pinctrl_ops *ops = pctldev->desc->pctlops;
	if (!ops->dt_node_to_map) {
		dev_err(p->dev, "pctldev %s doesn't support DT\n", dev_name(pctldev->dev));
		return -ENODEV;
	}
	struct pinctrl_map *map;
	unsigned int num_maps;
	int ret = ops->dt_node_to_map(pctldev, np_config, &map, &num_maps);
	if (ret < 0)
		return ret;
	if (num_maps == 0) {
		dev_info(p->dev, "there is not valid maps for state %s\n", statename);
		return 0;
	}
	return dt_remember_or_free_map(p, statename, pctldev, map, num_maps);
}

int dt_remember_dummy_state(struct pinctrl *p, const char *statename)
{
	auto *map = static_cast<struct pinctrl_map *>(kzalloc(sizeof(struct pinctrl_map), GFP_KERNEL));
	if (!map)
		return -ENOMEM;
	map->type = PIN_MAP_TYPE_DUMMY_STATE;
	return dt_remember_or_free_map(p, statename, nullptr, map, 1);
}

int pinctrl_find_cells_size(const struct device_node *np)
{
	const char *cells_name = "#pinctrl-cells";
	u32 cells_size;
	if (of_property_read_u32(np->parent, cells_name, &cells_size) &&
	    (!np->parent->parent || of_property_read_u32(np->parent->parent, cells_name, &cells_size)))
		return -ENOENT;
	return int(cells_size);
}

int pinctrl_get_list_and_count(const struct device_node *np, const char *list_name, const __be32 **list,
			       int *cells_size, int *nr_elements)
{
	int size;
	*cells_size = 0;
	*nr_elements = 0;
	*list = static_cast<const __be32 *>(of_get_property(np, list_name, &size));
	if (!*list)
		return -ENOENT;
	*cells_size = pinctrl_find_cells_size(np);
	if (*cells_size < 0)
		return -ENOENT;
	*nr_elements = (size / int(sizeof(**list))) / (*cells_size + 1);
	return 0;
}

} // namespace

extern "C" {

void pinctrl_dt_free_maps(struct pinctrl *p)
{
	struct pinctrl_dt_map *dt_map, *n;
	list_for_each_entry_safe(dt_map, n, &p->dt_maps, node) {
		pinctrl_unregister_mappings(dt_map->map);
		list_del(&dt_map->node);
		dt_free_map(dt_map->pctldev, dt_map->map, dt_map->num_maps);
		kfree(dt_map);
	}
	of_node_put(p->dev->of_node);
}

int pinctrl_dt_to_map(struct pinctrl *p, struct pinctrl_dev *pctldev)
{
	struct device_node *np = p->dev->of_node;
	int ret;
	if (!np) {
		if (of_root)
			dev_dbg(p->dev, "no of_node; not parsing pinctrl DT\n");
		return 0;
	}
	// Released with the maps.
	of_node_get(np);

	for (int state = 0;; state++) {
		char propname[24];
		snprintf(propname, sizeof propname, "pinctrl-%d", state);
		int size;
		struct property *prop = of_find_property(np, propname, &size);
		if (!prop) {
			if (state == 0) {
				ret = -ENODEV;
				goto err;
			}
			break;
		}
		const __be32 *list = static_cast<const __be32 *>(prop->value);
		size /= int(sizeof(*list));

		const char *statename;
		if (of_property_read_string_index(np, "pinctrl-names", state, &statename) < 0)
			statename = prop->name + strlen("pinctrl-");

		for (int config = 0; config < size; config++) {
			phandle ph = phandle(of_read_number(list++, 1));
			struct device_node *np_config = of_find_node_by_phandle(ph);
			if (!np_config) {
				dev_err(p->dev, "prop %s index %i invalid phandle\n", prop->name, config);
				ret = -EINVAL;
				goto err;
			}
			ret = dt_to_map_one_config(p, pctldev, statename, np_config);
			of_node_put(np_config);
			if (ret < 0)
				goto err;
		}
		// An empty property is a state that does nothing.
		if (!size) {
			ret = dt_remember_dummy_state(p, statename);
			if (ret < 0)
				goto err;
		}
	}
	return 0;

err:
	pinctrl_dt_free_maps(p);
	return ret;
}

struct pinctrl_dev *of_pinctrl_get(struct device_node *np)
{
	return get_pinctrl_dev_from_of_node(np);
}

int pinctrl_count_index_with_args(const struct device_node *np, const char *list_name)
{
	const __be32 *list;
	int size, nr_cells;
	int error = pinctrl_get_list_and_count(np, list_name, &list, &size, &nr_cells);
	if (error)
		return error;
	return nr_cells;
}

int pinctrl_parse_index_with_args(const struct device_node *np, const char *list_name, int index,
				  struct of_phandle_args *out_args)
{
	const __be32 *list;
	int nr_elem, cells_size;
	int error = pinctrl_get_list_and_count(np, list_name, &list, &cells_size, &nr_elem);
	if (error || !cells_size)
		return error;
	memset(out_args, 0, sizeof(*out_args));
	out_args->np = const_cast<struct device_node *>(np);
	out_args->args_count = cells_size + 1;
	if (index >= nr_elem)
		return -EINVAL;
	list += index * (cells_size + 1);
	for (int i = 0; i < cells_size + 1; i++)
		out_args->args[i] = u32(of_read_number(list++, 1));
	return 0;
}

int pinctrl_utils_reserve_map(struct pinctrl_dev *pctldev, struct pinctrl_map **map, unsigned int *reserved_maps,
			      unsigned int *num_maps, unsigned int reserve)
{
	unsigned int old_num = *reserved_maps;
	unsigned int new_num = *num_maps + reserve;
	if (old_num >= new_num)
		return 0;
	auto *new_map = static_cast<struct pinctrl_map *>(krealloc(*map, sizeof(**map) * new_num, GFP_KERNEL));
	if (!new_map) {
		dev_err(pctldev->dev, "krealloc(map) failed\n");
		return -ENOMEM;
	}
	memset(new_map + old_num, 0, (new_num - old_num) * sizeof(*new_map));
	*map = new_map;
	*reserved_maps = new_num;
	return 0;
}

int pinctrl_utils_add_map_mux(struct pinctrl_dev *, struct pinctrl_map **map, unsigned int *reserved_maps,
			      unsigned int *num_maps, const char *group, const char *function)
{
	if (WARN_ON(*num_maps == *reserved_maps))
		return -ENOSPC;
	(*map)[*num_maps].type = PIN_MAP_TYPE_MUX_GROUP;
	(*map)[*num_maps].data.mux.group = group;
	(*map)[*num_maps].data.mux.function = function;
	(*num_maps)++;
	return 0;
}

int pinctrl_utils_add_map_configs(struct pinctrl_dev *pctldev, struct pinctrl_map **map, unsigned int *reserved_maps,
				  unsigned int *num_maps, const char *group, unsigned long *configs,
				  unsigned int num_configs, enum pinctrl_map_type type)
{
	if (WARN_ON(*num_maps == *reserved_maps))
		return -ENOSPC;
	auto *dup_configs = static_cast<unsigned long *>(kmemdup(configs, num_configs * sizeof(*configs), GFP_KERNEL));
	if (!dup_configs) {
		dev_err(pctldev->dev, "kmemdup(configs) failed\n");
		return -ENOMEM;
	}
	(*map)[*num_maps].type = type;
	(*map)[*num_maps].data.configs.group_or_pin = group;
	(*map)[*num_maps].data.configs.configs = dup_configs;
	(*map)[*num_maps].data.configs.num_configs = num_configs;
	(*num_maps)++;
	return 0;
}

int pinctrl_utils_add_config(struct pinctrl_dev *pctldev, unsigned long **configs, unsigned int *num_configs,
			     unsigned long config)
{
	unsigned int old_num = *num_configs;
	unsigned int new_num = old_num + 1;
	auto *new_configs =
		static_cast<unsigned long *>(krealloc(*configs, sizeof(unsigned long) * new_num, GFP_KERNEL));
	if (!new_configs) {
		dev_err(pctldev->dev, "krealloc(configs) failed\n");
		return -ENOMEM;
	}
	new_configs[old_num] = config;
	*configs = new_configs;
	*num_configs = new_num;
	return 0;
}

void pinctrl_utils_free_map(struct pinctrl_dev *, struct pinctrl_map *map, unsigned int num_maps)
{
	for (unsigned int i = 0; i < num_maps; i++) {
		switch (map[i].type) {
		case PIN_MAP_TYPE_CONFIGS_GROUP:
		case PIN_MAP_TYPE_CONFIGS_PIN:
			kfree(map[i].data.configs.configs);
			break;
		default:
			break;
		}
	}
	kfree(map);
}

} // extern "C"

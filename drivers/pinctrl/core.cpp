// The pin-control core: the registry of controllers and their pins, the
// board map tables, consumer handles with their states and the switching
// between them, hogs (maps a controller names for itself), and the GPIO
// ranges controllers add.  The GPIO side, through which the GPIO core asks
// before it uses a line, is in core_gpio.cpp, the debugfs views in
// core_views.cpp.
#include "core.h"

#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
constinit DEFINE_MUTEX(pinctrldev_list_mutex);
constinit LIST_HEAD(pinctrldev_list);
constinit DEFINE_MUTEX(pinctrl_maps_mutex);
constinit LIST_HEAD(pinctrl_maps);
constinit DEFINE_MUTEX(pinctrl_list_mutex);
constinit LIST_HEAD(pinctrl_list);
constinit bool pinctrl_dummy_state;
constinit struct dentry *pinctrl_debugfs_root;
}

namespace {

// ---------------------------------------------------------------------------
// Pins.

int pinctrl_register_one_pin(struct pinctrl_dev *pctldev, const struct pinctrl_pin_desc *pin)
{
	if (pin_desc_get(pctldev, pin->number)) {
		dev_err(pctldev->dev, "pin %d already registered\n", pin->number);
		return -EINVAL;
	}
	auto *pindesc = static_cast<struct pin_desc *>(kzalloc(sizeof(struct pin_desc), GFP_KERNEL));
	if (!pindesc)
		return -ENOMEM;
	pindesc->pctldev = pctldev;
	if (pin->name) {
		pindesc->name = pin->name;
	} else {
		pindesc->name = kasprintf(GFP_KERNEL, "PIN%u", pin->number);
		if (!pindesc->name) {
			kfree(pindesc);
			return -ENOMEM;
		}
		pindesc->dynamic_name = true;
	}
	pindesc->drv_data = pin->drv_data;
	int error = radix_tree_insert(&pctldev->pin_desc_tree, pin->number, pindesc);
	if (error) {
		if (pindesc->dynamic_name)
			kfree(pindesc->name);
		kfree(pindesc);
		return error;
	}
	return 0;
}

// Frees the descriptors of the array's pins that are in the tree; a number
// that appears twice is freed once.
void pinctrl_free_pindescs(struct pinctrl_dev *pctldev, const struct pinctrl_pin_desc *pins, unsigned int num_pins)
{
	for (unsigned int i = 0; i < num_pins; i++) {
		struct pin_desc *pindesc = pin_desc_get(pctldev, pins[i].number);
		if (!pindesc)
			continue;
		radix_tree_delete(&pctldev->pin_desc_tree, pins[i].number);
		if (pindesc->dynamic_name)
			kfree(pindesc->name);
		kfree(pindesc);
	}
}

int pinctrl_register_pins(struct pinctrl_dev *pctldev, const struct pinctrl_pin_desc *pins, unsigned int num_descs)
{
	for (unsigned int i = 0; i < num_descs; i++) {
		int ret = pinctrl_register_one_pin(pctldev, &pins[i]);
		if (ret)
			return ret;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Handles and states.

struct pinctrl_state *find_state(struct pinctrl *p, const char *name)
{
	struct pinctrl_state *state;
	list_for_each_entry(state, &p->states, node)
		if (!strcmp(state->name, name))
			return state;
	return nullptr;
}

struct pinctrl_state *create_state(struct pinctrl *p, const char *name)
{
	auto *state = static_cast<struct pinctrl_state *>(kzalloc(sizeof(struct pinctrl_state), GFP_KERNEL));
	if (!state)
		return static_cast<struct pinctrl_state *>(ERR_PTR(-ENOMEM));
	state->name = name;
	INIT_LIST_HEAD(&state->settings);
	list_add_tail(&state->node, &p->states);
	return state;
}

int add_setting(struct pinctrl *p, struct pinctrl_dev *pctldev, const struct pinctrl_map *map)
{
	struct pinctrl_state *state = find_state(p, map->name);
	if (!state)
		state = create_state(p, map->name);
	if (IS_ERR(state))
		return int(PTR_ERR(state));
	if (map->type == PIN_MAP_TYPE_DUMMY_STATE)
		return 0;

	auto *setting = static_cast<struct pinctrl_setting *>(kzalloc(sizeof(struct pinctrl_setting), GFP_KERNEL));
	if (!setting)
		return -ENOMEM;
	setting->type = map->type;
	setting->pctldev = pctldev ? pctldev : get_pinctrl_dev_from_devname(map->ctrl_dev_name);
	if (!setting->pctldev) {
		kfree(setting);
		// A hog whose controller is not registered never waits for it.
		if (!strcmp(map->ctrl_dev_name, map->dev_name))
			return -ENODEV;
		dev_info(p->dev, "unknown pinctrl device %s in map entry, deferring probe", map->ctrl_dev_name);
		return -EPROBE_DEFER;
	}
	setting->dev_name = map->dev_name;

	int ret;
	switch (map->type) {
	case PIN_MAP_TYPE_MUX_GROUP:
		ret = pinmux_map_to_setting(map, setting);
		break;
	case PIN_MAP_TYPE_CONFIGS_PIN:
	case PIN_MAP_TYPE_CONFIGS_GROUP:
		ret = pinconf_map_to_setting(map, setting);
		break;
	default:
		ret = -EINVAL;
		break;
	}
	if (ret < 0) {
		kfree(setting);
		return ret;
	}
	list_add_tail(&setting->node, &state->settings);
	return 0;
}

struct pinctrl *find_pinctrl(struct device *dev)
{
	struct pinctrl *p;
	ovrin::mutex_guard lock(pinctrl_list_mutex);
	list_for_each_entry(p, &pinctrl_list, node)
		if (p->dev == dev)
			return p;
	return nullptr;
}

void pinctrl_free_setting(bool disable_setting, struct pinctrl_setting *setting)
{
	switch (setting->type) {
	case PIN_MAP_TYPE_MUX_GROUP:
		if (disable_setting)
			pinmux_disable_setting(setting);
		pinmux_free_setting(setting);
		break;
	case PIN_MAP_TYPE_CONFIGS_PIN:
	case PIN_MAP_TYPE_CONFIGS_GROUP:
		pinconf_free_setting(setting);
		break;
	default:
		break;
	}
}

void pinctrl_free(struct pinctrl *p, bool inlist)
{
	struct pinctrl_state *state, *n1;
	struct pinctrl_setting *setting, *n2;
	ovrin::mutex_guard lock(pinctrl_list_mutex);
	list_for_each_entry_safe(state, n1, &p->states, node) {
		list_for_each_entry_safe(setting, n2, &state->settings, node) {
			pinctrl_free_setting(state == p->state, setting);
			list_del(&setting->node);
			kfree(setting);
		}
		list_del(&state->node);
		kfree(state);
	}
	pinctrl_dt_free_maps(p);
	if (inlist)
		list_del(&p->node);
	kfree(p);
}

struct pinctrl *create_pinctrl(struct device *dev, struct pinctrl_dev *pctldev)
{
	auto *p = static_cast<struct pinctrl *>(kzalloc(sizeof(struct pinctrl), GFP_KERNEL));
	if (!p)
		return static_cast<struct pinctrl *>(ERR_PTR(-ENOMEM));
	p->dev = dev;
	INIT_LIST_HEAD(&p->states);
	INIT_LIST_HEAD(&p->dt_maps);

	int ret = pinctrl_dt_to_map(p, pctldev);
	if (ret < 0) {
		kfree(p);
		return static_cast<struct pinctrl *>(ERR_PTR(ret));
	}

	const char *devname = dev_name(dev);
	struct pinctrl_maps *maps_node;
	const struct pinctrl_map *map;
	unsigned int i;
	mutex_lock(&pinctrl_maps_mutex);
	for_each_pinctrl_map(maps_node, i, map) {
		if (strcmp(map->dev_name, devname))
			continue;
		// A hog walk takes only this controller's entries (a dummy
		// state names none).
		if (pctldev && (!map->ctrl_dev_name || strcmp(dev_name(pctldev->dev), map->ctrl_dev_name)))
			continue;
		// Only the last matching entry's result decides.
		ret = add_setting(p, pctldev, map);
		if (ret == -EPROBE_DEFER) {
			mutex_unlock(&pinctrl_maps_mutex);
			pinctrl_free(p, false);
			return static_cast<struct pinctrl *>(ERR_PTR(ret));
		}
	}
	mutex_unlock(&pinctrl_maps_mutex);

	if (ret < 0) {
		pinctrl_free(p, false);
		return static_cast<struct pinctrl *>(ERR_PTR(ret));
	}
	kref_init(&p->users);
	ovrin::mutex_guard lock(pinctrl_list_mutex);
	list_add_tail(&p->node, &pinctrl_list);
	return p;
}

void pinctrl_release(struct kref *kref)
{
	pinctrl_free(container_of(kref, struct pinctrl, users), true);
}

void pinctrl_link_add(struct pinctrl_dev *pctldev, struct device *consumer)
{
	if (pctldev->desc->link_consumers)
		device_link_add(consumer, pctldev->dev, DL_FLAG_PM_RUNTIME | DL_FLAG_AUTOREMOVE_CONSUMER);
}

int pinctrl_commit_state(struct pinctrl *p, struct pinctrl_state *state)
{
	struct pinctrl_state *old_state = p->state;
	struct pinctrl_setting *setting, *setting2;
	int ret = 0;

	// The old state's pins are released; its configurations stay.
	if (p->state) {
		list_for_each_entry(setting, &p->state->settings, node) {
			if (setting->type != PIN_MAP_TYPE_MUX_GROUP)
				continue;
			pinmux_disable_setting(setting);
		}
	}
	p->state = nullptr;

	list_for_each_entry(setting, &state->settings, node) {
		switch (setting->type) {
		case PIN_MAP_TYPE_MUX_GROUP:
			ret = pinmux_enable_setting(setting);
			break;
		case PIN_MAP_TYPE_CONFIGS_PIN:
		case PIN_MAP_TYPE_CONFIGS_GROUP:
			ret = pinconf_apply_setting(setting);
			break;
		default:
			ret = -EINVAL;
			break;
		}
		if (ret < 0)
			goto unapply_new_state;
		if (p != setting->pctldev->p)
			pinctrl_link_add(setting->pctldev, p->dev);
	}
	p->state = state;
	return 0;

unapply_new_state:
	dev_err(p->dev, "Error applying setting, reverse things back\n");
	list_for_each_entry(setting2, &state->settings, node) {
		if (&setting2->node == &setting->node)
			break;
		if (setting2->type == PIN_MAP_TYPE_MUX_GROUP)
			pinmux_disable_setting(setting2);
	}
	if (old_state)
		pinctrl_select_state(p, old_state);
	return ret;
}

int pinctrl_select_bound_state(struct device *dev, struct pinctrl_state *state)
{
	if (IS_ERR(state))
		return 0;
	int ret = pinctrl_select_state(dev->pins->p, state);
	if (ret)
		dev_err(dev, "failed to activate pinctrl state %s\n", state->name);
	return ret;
}

// ---------------------------------------------------------------------------
// Controllers.

int pinctrl_check_ops(struct pinctrl_dev *pctldev)
{
	const struct pinctrl_ops *ops = pctldev->desc->pctlops;
	if (!ops || !ops->get_groups_count || !ops->get_group_name)
		return -EINVAL;
	return 0;
}

struct pinctrl_dev *pinctrl_init_controller(struct pinctrl_desc *pctldesc, struct device *dev, void *driver_data)
{
	if (!pctldesc || !pctldesc->name)
		return static_cast<struct pinctrl_dev *>(ERR_PTR(-EINVAL));
	auto *pctldev = static_cast<struct pinctrl_dev *>(kzalloc(sizeof(struct pinctrl_dev), GFP_KERNEL));
	if (!pctldev)
		return static_cast<struct pinctrl_dev *>(ERR_PTR(-ENOMEM));
	pctldev->owner = pctldesc->owner;
	pctldev->desc = pctldesc;
	pctldev->driver_data = driver_data;
	INIT_RADIX_TREE(&pctldev->pin_desc_tree, GFP_KERNEL);
	INIT_LIST_HEAD(&pctldev->gpio_ranges);
	INIT_LIST_HEAD(&pctldev->node);
	pctldev->dev = dev;
	mutex_init(&pctldev->mutex);

	int ret;
	if (pinctrl_check_ops(pctldev)) {
		dev_err(dev, "pinctrl ops lacks necessary functions\n");
		ret = -EINVAL;
		goto out_err;
	}
	if (pctldesc->pmxops) {
		ret = pinmux_check_ops(pctldev);
		if (ret < 0)
			goto out_err;
	}
	if (pctldesc->confops) {
		ret = pinconf_check_ops(pctldev);
		if (ret < 0)
			goto out_err;
	}
	ret = pinctrl_register_pins(pctldev, pctldesc->pins, pctldesc->npins);
	if (ret) {
		dev_err(dev, "error during pin registration\n");
		pinctrl_free_pindescs(pctldev, pctldesc->pins, pctldesc->npins);
		goto out_err;
	}
	return pctldev;

out_err:
	kfree(pctldev);
	return static_cast<struct pinctrl_dev *>(ERR_PTR(ret));
}

int pinctrl_claim_hogs(struct pinctrl_dev *pctldev)
{
	pctldev->p = create_pinctrl(pctldev->dev, pctldev);
	if (PTR_ERR(pctldev->p) == -ENODEV) {
		dev_dbg(pctldev->dev, "no hogs found\n");
		return 0;
	}
	if (IS_ERR(pctldev->p)) {
		dev_err(pctldev->dev, "error claiming hogs: %li\n", PTR_ERR(pctldev->p));
		return int(PTR_ERR(pctldev->p));
	}
	pctldev->hog_default = pinctrl_lookup_state(pctldev->p, PINCTRL_STATE_DEFAULT);
	if (IS_ERR(pctldev->hog_default)) {
		dev_dbg(pctldev->dev, "failed to lookup the default state\n");
	} else if (pinctrl_select_state(pctldev->p, pctldev->hog_default)) {
		dev_err(pctldev->dev, "failed to select default state\n");
	}
	pctldev->hog_sleep = pinctrl_lookup_state(pctldev->p, PINCTRL_STATE_SLEEP);
	if (IS_ERR(pctldev->hog_sleep))
		dev_dbg(pctldev->dev, "failed to lookup the sleep state\n");
	return 0;
}

// ---------------------------------------------------------------------------
// Managed forms.

void devm_pinctrl_release(struct device *, void *res)
{
	pinctrl_put(*static_cast<struct pinctrl **>(res));
}

int devm_pinctrl_match(struct device *, void *res, void *data)
{
	return *static_cast<struct pinctrl **>(res) == data;
}

void devm_pinctrl_dev_release(struct device *, void *res)
{
	pinctrl_unregister(*static_cast<struct pinctrl_dev **>(res));
}

int devm_pinctrl_dev_match(struct device *, void *res, void *data)
{
	auto **r = static_cast<struct pinctrl_dev **>(res);
	if (WARN_ON(!r || !*r))
		return 0;
	return *r == data;
}

} // namespace

extern "C" {

struct pin_desc *pin_desc_get(struct pinctrl_dev *pctldev, unsigned int pin)
{
	return static_cast<struct pin_desc *>(radix_tree_lookup(&pctldev->pin_desc_tree, pin));
}

int pin_get_from_name(struct pinctrl_dev *pctldev, const char *name)
{
	for (unsigned int i = 0; i < pctldev->desc->npins; i++) {
		unsigned int pin = pctldev->desc->pins[i].number;
		struct pin_desc *desc = pin_desc_get(pctldev, pin);
		if (desc && !strcmp(name, desc->name))
			return int(pin);
	}
	return -EINVAL;
}

const char *pin_get_name(struct pinctrl_dev *pctldev, unsigned int pin)
{
	const struct pin_desc *desc = pin_desc_get(pctldev, pin);
	if (!desc) {
		dev_err(pctldev->dev, "failed to get pin(%d) name\n", pin);
		return nullptr;
	}
	return desc->name;
}

int pinctrl_get_group_selector(struct pinctrl_dev *pctldev, const char *pin_group)
{
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	unsigned int ngroups = unsigned(pctlops->get_groups_count(pctldev));
	for (unsigned int selector = 0; selector < ngroups; selector++) {
		const char *gname = pctlops->get_group_name(pctldev, selector);
		if (gname && !strcmp(gname, pin_group)) {
			dev_dbg(pctldev->dev, "found group selector %u for %s\n", selector, pin_group);
			return int(selector);
		}
	}
	dev_err(pctldev->dev, "does not have pin group %s\n", pin_group);
	return -EINVAL;
}

struct pinctrl_dev *get_pinctrl_dev_from_devname(const char *devname)
{
	struct pinctrl_dev *pctldev;
	if (!devname)
		return nullptr;
	ovrin::mutex_guard lock(pinctrldev_list_mutex);
	list_for_each_entry(pctldev, &pinctrldev_list, node)
		if (!strcmp(dev_name(pctldev->dev), devname))
			return pctldev;
	return nullptr;
}

struct pinctrl_dev *get_pinctrl_dev_from_of_node(struct device_node *np)
{
	struct pinctrl_dev *pctldev;
	ovrin::mutex_guard lock(pinctrldev_list_mutex);
	list_for_each_entry(pctldev, &pinctrldev_list, node)
		if (pctldev->dev->of_node == np)
			return pctldev;
	return nullptr;
}

const char *pinctrl_dev_get_name(struct pinctrl_dev *pctldev)
{
	return pctldev->desc->name;
}

const char *pinctrl_dev_get_devname(struct pinctrl_dev *pctldev)
{
	return dev_name(pctldev->dev);
}

void *pinctrl_dev_get_drvdata(struct pinctrl_dev *pctldev)
{
	return pctldev->driver_data;
}

int pinctrl_get_group_pins(struct pinctrl_dev *pctldev, const char *pin_group, const unsigned int **pins,
			   unsigned int *num_pins)
{
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	ovrin::mutex_guard lock(pctldev->mutex);
	int gs = pinctrl_get_group_selector(pctldev, pin_group);
	if (gs < 0)
		return gs;
	if (!pctlops->get_group_pins)
		return -EINVAL;
	return pctlops->get_group_pins(pctldev, unsigned(gs), pins, num_pins);
}

// --- A controller's GPIO ranges.

void pinctrl_add_gpio_range(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range)
{
	ovrin::mutex_guard lock(pctldev->mutex);
	list_add_tail(&range->node, &pctldev->gpio_ranges);
}

void pinctrl_add_gpio_ranges(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *ranges, unsigned int nranges)
{
	for (unsigned int i = 0; i < nranges; i++)
		pinctrl_add_gpio_range(pctldev, &ranges[i]);
}

struct pinctrl_dev *pinctrl_find_and_add_gpio_range(const char *devname, struct pinctrl_gpio_range *range)
{
	struct pinctrl_dev *pctldev = get_pinctrl_dev_from_devname(devname);
	if (!pctldev)
		return static_cast<struct pinctrl_dev *>(ERR_PTR(-EPROBE_DEFER));
	pinctrl_add_gpio_range(pctldev, range);
	return pctldev;
}

void pinctrl_remove_gpio_range(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range)
{
	ovrin::mutex_guard lock(pctldev->mutex);
	list_del(&range->node);
}

// --- Consumers.

struct pinctrl *pinctrl_get(struct device *dev)
{
	if (WARN_ON(!dev))
		return static_cast<struct pinctrl *>(ERR_PTR(-EINVAL));
	struct pinctrl *p = find_pinctrl(dev);
	if (p) {
		dev_dbg(dev, "obtain a copy of previously claimed pinctrl\n");
		kref_get(&p->users);
		return p;
	}
	return create_pinctrl(dev, nullptr);
}

void pinctrl_put(struct pinctrl *p)
{
	kref_put(&p->users, pinctrl_release);
}

struct pinctrl_state *pinctrl_lookup_state(struct pinctrl *p, const char *name)
{
	struct pinctrl_state *state = find_state(p, name);
	if (state)
		return state;
	if (pinctrl_dummy_state) {
		dev_dbg(p->dev, "using pinctrl dummy state (%s)\n", name);
		return create_state(p, name);
	}
	return static_cast<struct pinctrl_state *>(ERR_PTR(-ENODEV));
}

int pinctrl_select_state(struct pinctrl *p, struct pinctrl_state *state)
{
	if (p->state == state)
		return 0;
	return pinctrl_commit_state(p, state);
}

struct pinctrl *devm_pinctrl_get(struct device *dev)
{
	auto **ptr = static_cast<struct pinctrl **>(
		devres_alloc(devm_pinctrl_release, sizeof(struct pinctrl *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct pinctrl *>(ERR_PTR(-ENOMEM));
	struct pinctrl *p = pinctrl_get(dev);
	if (IS_ERR(p)) {
		devres_free(ptr);
		return p;
	}
	*ptr = p;
	devres_add(dev, ptr);
	return p;
}

void devm_pinctrl_put(struct pinctrl *p)
{
	WARN_ON(devres_release(p->dev, devm_pinctrl_release, devm_pinctrl_match, p));
}

int pinctrl_select_default_state(struct device *dev)
{
	if (!dev->pins)
		return 0;
	return pinctrl_select_bound_state(dev, dev->pins->default_state);
}

int pinctrl_init_done(struct device *dev)
{
	struct dev_pin_info *pins = dev->pins;
	if (!pins)
		return 0;
	if (IS_ERR(pins->init_state))
		return 0; // no such state
	if (pins->p->state != pins->init_state)
		return 0; // the driver left its initial state
	if (IS_ERR(pins->default_state))
		return 0;
	int ret = pinctrl_select_state(pins->p, pins->default_state);
	if (ret)
		dev_err(dev, "failed to activate default pinctrl state\n");
	return ret;
}

int pinctrl_force_sleep(struct pinctrl_dev *pctldev)
{
	if (!IS_ERR_OR_NULL(pctldev->p) && !IS_ERR_OR_NULL(pctldev->hog_sleep))
		return pinctrl_commit_state(pctldev->p, pctldev->hog_sleep);
	return 0;
}

int pinctrl_force_default(struct pinctrl_dev *pctldev)
{
	if (!IS_ERR_OR_NULL(pctldev->p) && !IS_ERR_OR_NULL(pctldev->hog_default))
		return pinctrl_commit_state(pctldev->p, pctldev->hog_default);
	return 0;
}

// --- Maps.

int pinctrl_register_mappings(const struct pinctrl_map *maps, unsigned int num_maps)
{
	for (unsigned int i = 0; i < num_maps; i++) {
		int ret;
		int idx = int(i);
		if (!maps[i].dev_name) {
			pr_err("pinctrl core: failed to register map %s (%d): no device given\n", maps[i].name, idx);
			return -EINVAL;
		}
		if (!maps[i].name) {
			pr_err("pinctrl core: failed to register map %d: no map name given\n", idx);
			return -EINVAL;
		}
		if (maps[i].type != PIN_MAP_TYPE_DUMMY_STATE && !maps[i].ctrl_dev_name) {
			pr_err("pinctrl core: failed to register map %s (%d): no pin control device given\n",
			       maps[i].name, idx);
			return -EINVAL;
		}
		switch (maps[i].type) {
		case PIN_MAP_TYPE_DUMMY_STATE:
			break;
		case PIN_MAP_TYPE_MUX_GROUP:
			ret = pinmux_validate_map(&maps[i], idx);
			if (ret < 0)
				return ret;
			break;
		case PIN_MAP_TYPE_CONFIGS_PIN:
		case PIN_MAP_TYPE_CONFIGS_GROUP:
			ret = pinconf_validate_map(&maps[i], idx);
			if (ret < 0)
				return ret;
			break;
		default:
			pr_err("pinctrl core: failed to register map %s (%d): invalid type given\n", maps[i].name, idx);
			return -EINVAL;
		}
	}

	auto *maps_node = static_cast<struct pinctrl_maps *>(kzalloc(sizeof(struct pinctrl_maps), GFP_KERNEL));
	if (!maps_node)
		return -ENOMEM;
	maps_node->maps = maps;
	maps_node->num_maps = num_maps;
	ovrin::mutex_guard lock(pinctrl_maps_mutex);
	list_add_tail(&maps_node->node, &pinctrl_maps);
	return 0;
}

void pinctrl_unregister_mappings(const struct pinctrl_map *map)
{
	struct pinctrl_maps *maps_node;
	ovrin::mutex_guard lock(pinctrl_maps_mutex);
	list_for_each_entry(maps_node, &pinctrl_maps, node) {
		if (maps_node->maps == map) {
			list_del(&maps_node->node);
			kfree(maps_node);
			return;
		}
	}
}

void pinctrl_provide_dummies(void)
{
	pinctrl_dummy_state = true;
}

// --- Controller registration.

// A controller whose hogs cannot be claimed stays its caller's, who made
// it with pinctrl_register_and_init and unregisters it (a managed one goes
// with its device).
int pinctrl_enable(struct pinctrl_dev *pctldev)
{
	int error = pinctrl_claim_hogs(pctldev);
	if (error) {
		dev_err(pctldev->dev, "could not claim hogs: %i\n", error);
		return error;
	}
	{
		ovrin::mutex_guard lock(pinctrldev_list_mutex);
		list_add_tail(&pctldev->node, &pinctrldev_list);
	}
	pinctrl_init_device_debugfs(pctldev);
	return 0;
}

struct pinctrl_dev *pinctrl_register(struct pinctrl_desc *pctldesc, struct device *dev, void *driver_data)
{
	struct pinctrl_dev *pctldev = pinctrl_init_controller(pctldesc, dev, driver_data);
	if (IS_ERR(pctldev))
		return pctldev;
	int error = pinctrl_enable(pctldev);
	if (error) {
		pinctrl_free_pindescs(pctldev, pctldev->desc->pins, pctldev->desc->npins);
		kfree(pctldev);
		return static_cast<struct pinctrl_dev *>(ERR_PTR(error));
	}
	return pctldev;
}

int pinctrl_register_and_init(struct pinctrl_desc *pctldesc, struct device *dev, void *driver_data,
			      struct pinctrl_dev **pctldev)
{
	struct pinctrl_dev *p = pinctrl_init_controller(pctldesc, dev, driver_data);
	if (IS_ERR(p))
		return int(PTR_ERR(p));
	*pctldev = p;
	return 0;
}

void pinctrl_unregister(struct pinctrl_dev *pctldev)
{
	struct pinctrl_gpio_range *range, *n;
	if (!pctldev)
		return;
	{
		ovrin::mutex_guard lock(pctldev->mutex);
		debugfs_remove(pctldev->device_root);
	}
	if (!IS_ERR_OR_NULL(pctldev->p))
		pinctrl_put(pctldev->p);
	{
		ovrin::mutex_guard list_lock(pinctrldev_list_mutex);
		ovrin::mutex_guard lock(pctldev->mutex);
		list_del(&pctldev->node);
		pinctrl_free_pindescs(pctldev, pctldev->desc->pins, pctldev->desc->npins);
		list_for_each_entry_safe(range, n, &pctldev->gpio_ranges, node)
			list_del(&range->node);
	}
	kfree(pctldev);
}

struct pinctrl_dev *devm_pinctrl_register(struct device *dev, struct pinctrl_desc *pctldesc, void *driver_data)
{
	auto **ptr = static_cast<struct pinctrl_dev **>(
		devres_alloc(devm_pinctrl_dev_release, sizeof(struct pinctrl_dev *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct pinctrl_dev *>(ERR_PTR(-ENOMEM));
	struct pinctrl_dev *pctldev = pinctrl_register(pctldesc, dev, driver_data);
	if (IS_ERR(pctldev)) {
		devres_free(ptr);
		return pctldev;
	}
	*ptr = pctldev;
	devres_add(dev, ptr);
	return pctldev;
}

int devm_pinctrl_register_and_init(struct device *dev, struct pinctrl_desc *pctldesc, void *driver_data,
				   struct pinctrl_dev **pctldev)
{
	auto **ptr = static_cast<struct pinctrl_dev **>(
		devres_alloc(devm_pinctrl_dev_release, sizeof(struct pinctrl_dev *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int error = pinctrl_register_and_init(pctldesc, dev, driver_data, pctldev);
	if (error) {
		devres_free(ptr);
		return error;
	}
	*ptr = *pctldev;
	devres_add(dev, ptr);
	return 0;
}

void devm_pinctrl_unregister(struct device *dev, struct pinctrl_dev *pctldev)
{
	WARN_ON(devres_release(dev, devm_pinctrl_dev_release, devm_pinctrl_dev_match, pctldev));
}

} // extern "C"

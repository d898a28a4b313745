// The pin-control core's views in debugfs: the controllers, the maps and
// the handles under "pinctrl", and each controller's directory of pins,
// groups and GPIO ranges (with pinmux's and pinconf's files).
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

namespace {

const char *map_type(enum pinctrl_map_type type)
{
	static const char *const names[] = {"INVALID", "DUMMY_STATE", "MUX_GROUP", "CONFIGS_PIN", "CONFIGS_GROUP"};
	if (unsigned(type) >= sizeof names / sizeof names[0])
		return "UNKNOWN";
	return names[type];
}

SEQ_SHOW_FOPS(pinctrl_pins);
SEQ_SHOW_FOPS(pinctrl_groups);
SEQ_SHOW_FOPS(pinctrl_gpioranges);
SEQ_SHOW_FOPS(pinctrl_devices);
SEQ_SHOW_FOPS(pinctrl_maps);
SEQ_SHOW_FOPS(pinctrl);

} // namespace

extern "C" {

void pinctrl_init_device_debugfs(struct pinctrl_dev *pctldev)
{
	const char *debugfs_name;
	if (pctldev->desc->name && strcmp(dev_name(pctldev->dev), pctldev->desc->name)) {
		debugfs_name = kasprintf(GFP_KERNEL, "%s-%s", dev_name(pctldev->dev), pctldev->desc->name);
		if (!debugfs_name) {
			pr_warn("pinctrl core: failed to determine debugfs dir name for %s\n", dev_name(pctldev->dev));
			return;
		}
	} else {
		debugfs_name = dev_name(pctldev->dev);
	}
	struct dentry *device_root = debugfs_create_dir(debugfs_name, pinctrl_debugfs_root);
	if (debugfs_name != dev_name(pctldev->dev))
		kfree(debugfs_name);
	pctldev->device_root = device_root;
	if (IS_ERR_OR_NULL(device_root)) {
		pr_warn("pinctrl core: failed to create debugfs directory for %s\n", dev_name(pctldev->dev));
		return;
	}
	debugfs_create_file("pins", 0444, device_root, pctldev, &pinctrl_pins_fops);
	debugfs_create_file("pingroups", 0444, device_root, pctldev, &pinctrl_groups_fops);
	debugfs_create_file("gpio-ranges", 0444, device_root, pctldev, &pinctrl_gpioranges_fops);
	if (pctldev->desc->pmxops)
		pinmux_init_device_debugfs(device_root, pctldev);
	if (pctldev->desc->confops)
		pinconf_init_device_debugfs(device_root, pctldev);
}

int pinctrl_devices_show(struct seq_file *s, void *)
{
	struct pinctrl_dev *pctldev;
	seq_puts(s, "name [pinmux] [pinconf]\n");
	ovrin::mutex_guard lock(pinctrldev_list_mutex);
	list_for_each_entry(pctldev, &pinctrldev_list, node) {
		seq_printf(s, "%s ", pctldev->desc->name);
		seq_puts(s, pctldev->desc->pmxops ? "yes " : "no ");
		seq_puts(s, pctldev->desc->confops ? "yes" : "no");
		seq_puts(s, "\n");
	}
	return 0;
}

int pinctrl_maps_show(struct seq_file *s, void *)
{
	struct pinctrl_maps *maps_node;
	const struct pinctrl_map *map;
	unsigned int i;
	seq_puts(s, "Pinctrl maps:\n");
	ovrin::mutex_guard lock(pinctrl_maps_mutex);
	for_each_pinctrl_map(maps_node, i, map) {
		seq_printf(s, "device %s\nstate %s\ntype %s (%d)\n", map->dev_name, map->name, map_type(map->type),
			   map->type);
		if (map->type != PIN_MAP_TYPE_DUMMY_STATE)
			seq_printf(s, "controlling device %s\n", map->ctrl_dev_name);
		switch (map->type) {
		case PIN_MAP_TYPE_MUX_GROUP:
			pinmux_show_map(s, map);
			break;
		case PIN_MAP_TYPE_CONFIGS_PIN:
		case PIN_MAP_TYPE_CONFIGS_GROUP:
			pinconf_show_map(s, map);
			break;
		default:
			break;
		}
		seq_putc(s, '\n');
	}
	return 0;
}

int pinctrl_show(struct seq_file *s, void *)
{
	struct pinctrl *p;
	struct pinctrl_state *state;
	struct pinctrl_setting *setting;
	seq_puts(s, "Requested pin control handlers their pinmux maps:\n");
	ovrin::mutex_guard lock(pinctrl_list_mutex);
	list_for_each_entry(p, &pinctrl_list, node) {
		seq_printf(s, "device: %s current state: %s\n", dev_name(p->dev), p->state ? p->state->name : "none");
		list_for_each_entry(state, &p->states, node) {
			seq_printf(s, "  state: %s\n", state->name);
			list_for_each_entry(setting, &state->settings, node) {
				struct pinctrl_dev *pctldev = setting->pctldev;
				seq_printf(s, "    type: %s controller %s ", map_type(setting->type),
					   pinctrl_dev_get_name(pctldev));
				switch (setting->type) {
				case PIN_MAP_TYPE_MUX_GROUP:
					pinmux_show_setting(s, setting);
					break;
				case PIN_MAP_TYPE_CONFIGS_PIN:
				case PIN_MAP_TYPE_CONFIGS_GROUP:
					pinconf_show_setting(s, setting);
					break;
				default:
					break;
				}
			}
		}
	}
	return 0;
}

int pinctrl_pins_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	const struct pinctrl_ops *ops = pctldev->desc->pctlops;
	seq_printf(s, "registered pins: %d\n", pctldev->desc->npins);
	ovrin::mutex_guard lock(pctldev->mutex);
	for (unsigned int i = 0; i < pctldev->desc->npins; i++) {
		unsigned int pin = pctldev->desc->pins[i].number;
		struct pin_desc *desc = pin_desc_get(pctldev, pin);
		if (!desc)
			continue;
		seq_printf(s, "pin %d (%s) ", pin, desc->name);
		// The GPIO of the pin, through the first range that covers it.
		struct gpio_chip *chip = nullptr;
		unsigned int gpio_num = 0;
		struct pinctrl_gpio_range *range;
		list_for_each_entry(range, &pctldev->gpio_ranges, node) {
			if (pin >= range->pin_base && pin < range->pin_base + range->npins) {
				int gpio = int(range->base + pin - range->pin_base);
				if (gpio >= 0) {
					gpio_num = unsigned(gpio);
					chip = gpiod_to_chip(gpio_to_desc(unsigned(gpio)));
				}
				break;
			}
		}
		if (chip)
			seq_printf(s, "%u:%s ", gpio_num - unsigned(chip->base), chip->label);
		else
			seq_puts(s, "0:? ");
		if (ops->pin_dbg_show)
			ops->pin_dbg_show(pctldev, s, pin);
		seq_puts(s, "\n");
	}
	return 0;
}

int pinctrl_groups_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	const struct pinctrl_ops *ops = pctldev->desc->pctlops;
	ovrin::mutex_guard lock(pctldev->mutex);
	unsigned int ngroups = unsigned(ops->get_groups_count(pctldev));
	seq_puts(s, "registered pin groups:\n");
	for (unsigned int selector = 0; selector < ngroups; selector++) {
		const unsigned int *pins = nullptr;
		unsigned int num_pins = 0;
		const char *gname = ops->get_group_name(pctldev, selector);
		int ret = 0;
		if (ops->get_group_pins)
			ret = ops->get_group_pins(pctldev, selector, &pins, &num_pins);
		if (ret) {
			seq_printf(s, "%s [ERROR GETTING PINS]\n", gname);
			continue;
		}
		seq_printf(s, "group: %s\n", gname);
		for (unsigned int i = 0; i < num_pins; i++) {
			const char *pname = pin_get_name(pctldev, pins[i]);
			if (WARN_ON(!pname))
				return -EINVAL;
			seq_printf(s, "pin %d (%s)\n", pins[i], pname);
		}
		seq_puts(s, "\n");
	}
	return 0;
}

int pinctrl_gpioranges_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	struct pinctrl_gpio_range *range;
	seq_puts(s, "GPIO ranges handled:\n");
	ovrin::mutex_guard lock(pctldev->mutex);
	list_for_each_entry(range, &pctldev->gpio_ranges, node) {
		if (range->pins) {
			seq_printf(s, "%u: %s GPIOS [%u - %u] PINS {", range->id, range->name, range->base,
				   range->base + range->npins - 1);
			for (unsigned int a = 0; a < range->npins - 1; a++)
				seq_printf(s, "%u, ", range->pins[a]);
			seq_printf(s, "%u}\n", range->pins[range->npins - 1]);
		} else {
			seq_printf(s, "%u: %s GPIOS [%u - %u] PINS [%u - %u]\n", range->id, range->name, range->base,
				   range->base + range->npins - 1, range->pin_base, range->pin_base + range->npins - 1);
		}
	}
	return 0;
}

int __init pinctrl_init(void)
{
	pr_info("pinctrl core: initialized pinctrl subsystem\n");
	pinctrl_debugfs_root = debugfs_create_dir("pinctrl", nullptr);
	if (IS_ERR_OR_NULL(pinctrl_debugfs_root)) {
		pr_warn("pinctrl core: failed to create debugfs directory\n");
		pinctrl_debugfs_root = nullptr;
		return 0;
	}
	debugfs_create_file("pinctrl-devices", 0444, pinctrl_debugfs_root, nullptr, &pinctrl_devices_fops);
	debugfs_create_file("pinctrl-maps", 0444, pinctrl_debugfs_root, nullptr, &pinctrl_maps_fops);
	debugfs_create_file("pinctrl-handles", 0444, pinctrl_debugfs_root, nullptr, &pinctrl_fops);
	return 0;
}

} // extern "C"

// After the core level's sync step has registered debugfs, which the
// subsystem's root directory goes in; no pin controller registers sooner.
postcore_initcall(pinctrl_init);

// Pin configuration: settings that write controller-specific config words
// to one pin or one group, the GPIO side's single-word requests, and the
// configuration views.
#include "core.h"

#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>

namespace {

void pinconf_show_config(struct seq_file *s, struct pinctrl_dev *pctldev, unsigned long *configs,
			 unsigned int num_configs)
{
	const struct pinconf_ops *confops = pctldev ? pctldev->desc->confops : nullptr;
	for (unsigned int i = 0; i < num_configs; i++) {
		seq_puts(s, "config ");
		if (confops && confops->pin_config_config_dbg_show)
			confops->pin_config_config_dbg_show(pctldev, s, configs[i]);
		else
			seq_printf(s, "%08lx", configs[i]);
		seq_putc(s, '\n');
	}
}

SEQ_SHOW_FOPS(pinconf_pins);
SEQ_SHOW_FOPS(pinconf_groups);

} // namespace

extern "C" {

int pinconf_check_ops(struct pinctrl_dev *pctldev)
{
	const struct pinconf_ops *ops = pctldev->desc->confops;
	if (!ops->pin_config_set && !ops->pin_config_group_set) {
		dev_err(pctldev->dev, "pinconf has to be able to set a pins config\n");
		return -EINVAL;
	}
	return 0;
}

int pinconf_validate_map(const struct pinctrl_map *map, int i)
{
	if (!map->data.configs.group_or_pin) {
		pr_err("pinconfig core: failed to register map %s (%d): no group/pin given\n", map->name, i);
		return -EINVAL;
	}
	if (!map->data.configs.num_configs || !map->data.configs.configs) {
		pr_err("pinconfig core: failed to register map %s (%d): no configs given\n", map->name, i);
		return -EINVAL;
	}
	return 0;
}

int pin_config_get_for_pin(struct pinctrl_dev *pctldev, unsigned int pin, unsigned long *config)
{
	const struct pinconf_ops *ops = pctldev->desc->confops;
	if (!ops || !ops->pin_config_get) {
		dev_dbg(pctldev->dev, "cannot get pin configuration, .pin_config_get missing in driver\n");
		return -ENOTSUPP;
	}
	return ops->pin_config_get(pctldev, pin, config);
}

int pin_config_group_get(const char *dev_name, const char *pin_group, unsigned long *config)
{
	struct pinctrl_dev *pctldev = get_pinctrl_dev_from_devname(dev_name);
	if (!pctldev)
		return -EINVAL;
	ovrin::mutex_guard lock(pctldev->mutex);
	const struct pinconf_ops *ops = pctldev->desc->confops;
	if (!ops || !ops->pin_config_group_get) {
		dev_dbg(pctldev->dev,
			"cannot get configuration for pin group, missing group config get function in driver\n");
		return -ENOTSUPP;
	}
	int selector = pinctrl_get_group_selector(pctldev, pin_group);
	if (selector < 0)
		return selector;
	return ops->pin_config_group_get(pctldev, unsigned(selector), config);
}

int pinconf_map_to_setting(const struct pinctrl_map *map, struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	int pin;
	switch (setting->type) {
	case PIN_MAP_TYPE_CONFIGS_PIN:
		pin = pin_get_from_name(pctldev, map->data.configs.group_or_pin);
		if (pin < 0) {
			dev_err(pctldev->dev, "could not map pin config for \"%s\"", map->data.configs.group_or_pin);
			return pin;
		}
		setting->data.configs.group_or_pin = unsigned(pin);
		break;
	case PIN_MAP_TYPE_CONFIGS_GROUP:
		pin = pinctrl_get_group_selector(pctldev, map->data.configs.group_or_pin);
		if (pin < 0) {
			dev_err(pctldev->dev, "could not map group config for \"%s\"", map->data.configs.group_or_pin);
			return pin;
		}
		setting->data.configs.group_or_pin = unsigned(pin);
		break;
	default:
		return -EINVAL;
	}
	setting->data.configs.num_configs = map->data.configs.num_configs;
	setting->data.configs.configs = map->data.configs.configs;
	return 0;
}

void pinconf_free_setting(const struct pinctrl_setting *)
{
	// The words belong to the map.
}

int pinconf_apply_setting(const struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinconf_ops *ops = pctldev->desc->confops;
	int ret;
	if (!ops) {
		dev_err(pctldev->dev, "missing confops\n");
		return -EINVAL;
	}
	switch (setting->type) {
	case PIN_MAP_TYPE_CONFIGS_PIN:
		if (!ops->pin_config_set) {
			dev_err(pctldev->dev, "missing pin_config_set op\n");
			return -EINVAL;
		}
		ret = ops->pin_config_set(pctldev, setting->data.configs.group_or_pin, setting->data.configs.configs,
					  setting->data.configs.num_configs);
		if (ret < 0) {
			dev_err(pctldev->dev, "pin_config_set op failed for pin %d\n",
				setting->data.configs.group_or_pin);
			return ret;
		}
		break;
	case PIN_MAP_TYPE_CONFIGS_GROUP:
		if (!ops->pin_config_group_set) {
			dev_err(pctldev->dev, "missing pin_config_group_set op\n");
			return -EINVAL;
		}
		ret = ops->pin_config_group_set(pctldev, setting->data.configs.group_or_pin,
						setting->data.configs.configs, setting->data.configs.num_configs);
		if (ret < 0) {
			dev_err(pctldev->dev, "pin_config_group_set op failed for group %d\n",
				setting->data.configs.group_or_pin);
			return ret;
		}
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

int pinconf_set_config(struct pinctrl_dev *pctldev, unsigned int pin, unsigned long *configs, size_t nconfigs)
{
	const struct pinconf_ops *ops = pctldev->desc->confops;
	if (!ops || !ops->pin_config_set)
		return -ENOTSUPP;
	return ops->pin_config_set(pctldev, pin, configs, unsigned(nconfigs));
}

void pinconf_show_map(struct seq_file *s, const struct pinctrl_map *map)
{
	switch (map->type) {
	case PIN_MAP_TYPE_CONFIGS_PIN:
		seq_puts(s, "pin ");
		break;
	case PIN_MAP_TYPE_CONFIGS_GROUP:
		seq_puts(s, "group ");
		break;
	default:
		break;
	}
	seq_printf(s, "%s\n", map->data.configs.group_or_pin);
	pinconf_show_config(s, get_pinctrl_dev_from_devname(map->ctrl_dev_name), map->data.configs.configs,
			    map->data.configs.num_configs);
}

void pinconf_show_setting(struct seq_file *s, const struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	unsigned int n = setting->data.configs.group_or_pin;
	switch (setting->type) {
	case PIN_MAP_TYPE_CONFIGS_PIN:
		seq_printf(s, "pin %s (%d)", pin_desc_get(pctldev, n)->name, n);
		break;
	case PIN_MAP_TYPE_CONFIGS_GROUP:
		seq_printf(s, "group %s (%d)", pctlops->get_group_name(pctldev, n), n);
		break;
	default:
		break;
	}
	pinconf_show_config(s, pctldev, setting->data.configs.configs, setting->data.configs.num_configs);
}

int pinconf_pins_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	const struct pinconf_ops *ops = pctldev->desc->confops;
	seq_puts(s, "Pin config settings per pin\n");
	seq_puts(s, "Format: pin (name): configs\n");
	ovrin::mutex_guard lock(pctldev->mutex);
	for (unsigned int i = 0; i < pctldev->desc->npins; i++) {
		unsigned int pin = pctldev->desc->pins[i].number;
		struct pin_desc *desc = pin_desc_get(pctldev, pin);
		if (!desc)
			continue;
		seq_printf(s, "pin %d (%s): ", pin, desc->name);
		if (ops && ops->pin_config_dbg_show)
			ops->pin_config_dbg_show(pctldev, s, pin);
		seq_putc(s, '\n');
	}
	return 0;
}

int pinconf_groups_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	const struct pinconf_ops *ops = pctldev->desc->confops;
	unsigned int ngroups = unsigned(pctlops->get_groups_count(pctldev));
	seq_puts(s, "Pin config settings per pin group\n");
	seq_puts(s, "Format: group (name): configs\n");
	for (unsigned int selector = 0; selector < ngroups; selector++) {
		seq_printf(s, "%u (%s): ", selector, pctlops->get_group_name(pctldev, selector));
		if (ops && ops->pin_config_group_dbg_show)
			ops->pin_config_group_dbg_show(pctldev, s, selector);
		seq_putc(s, '\n');
	}
	return 0;
}

void pinconf_init_device_debugfs(struct dentry *devroot, struct pinctrl_dev *pctldev)
{
	debugfs_create_file("pinconf-pins", 0444, devroot, pctldev, &pinconf_pins_fops);
	debugfs_create_file("pinconf-groups", 0444, devroot, pctldev, &pinconf_groups_fops);
}

} // extern "C"

// Pin muxing: mux settings select a function on a group of pins after
// claiming every pin of the group for the consumer; the ownership rules
// that keep two devices, or a device and a GPIO, off one pin; the GPIO
// side's claims; and the mux views.
#include "core.h"

#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Claims a pin for owner: a mux claim when gpio_range is null, else a GPIO
// claim.
int pin_request(struct pinctrl_dev *pctldev, int pin, const char *owner, struct pinctrl_gpio_range *gpio_range)
{
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	struct pin_desc *desc = pin_desc_get(pctldev, unsigned(pin));
	int status = -EINVAL;

	if (!desc) {
		dev_err(pctldev->dev, "pin %d is not registered so it cannot be requested\n", pin);
		goto out;
	}
	dev_dbg(pctldev->dev, "request pin %d (%s) for %s\n", pin, desc->name, owner);

	if ((!gpio_range || (ops && ops->strict)) && desc->mux_usecount && strcmp(desc->mux_owner, owner)) {
		dev_err(pctldev->dev, "pin %s already requested by %s; cannot claim for %s\n", desc->name,
			desc->mux_owner, owner);
		goto out;
	}
	if ((gpio_range || (ops && ops->strict)) && desc->gpio_owner) {
		dev_err(pctldev->dev, "pin %s already requested by %s; cannot claim for %s\n", desc->name,
			desc->gpio_owner, owner);
		goto out;
	}

	if (gpio_range) {
		desc->gpio_owner = owner;
	} else {
		desc->mux_usecount++;
		if (desc->mux_usecount > 1)
			return 0;
		desc->mux_owner = owner;
	}

	if (!try_module_get(pctldev->owner)) {
		dev_err(pctldev->dev, "could not increase module refcount for pin %d\n", pin);
		status = -EINVAL;
		goto out_free_pin;
	}

	if (gpio_range && ops && ops->gpio_request_enable)
		status = ops->gpio_request_enable(pctldev, gpio_range, unsigned(pin));
	else if (ops && ops->request)
		status = ops->request(pctldev, unsigned(pin));
	else
		status = 0;
	if (status) {
		dev_err(pctldev->dev, "request() failed for pin %d\n", pin);
		module_put(pctldev->owner);
	}

out_free_pin:
	if (status) {
		if (gpio_range) {
			desc->gpio_owner = nullptr;
		} else {
			desc->mux_usecount--;
			if (!desc->mux_usecount)
				desc->mux_owner = nullptr;
		}
	}
out:
	if (status)
		dev_err(pctldev->dev, "pin-%d (%s) status %d\n", pin, owner, status);
	return status;
}

// Releases a pin; the previous owner when it was released, else null.
const char *pin_free(struct pinctrl_dev *pctldev, int pin, struct pinctrl_gpio_range *gpio_range)
{
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	struct pin_desc *desc = pin_desc_get(pctldev, unsigned(pin));
	const char *owner;

	if (!desc) {
		dev_err(pctldev->dev, "pin is not registered so it cannot be freed\n");
		return nullptr;
	}
	if (!gpio_range) {
		// A pin held twice by one owner in a state's groups.
		if (WARN_ON(!desc->mux_usecount))
			return nullptr;
		desc->mux_usecount--;
		if (desc->mux_usecount)
			return nullptr;
	}

	if (gpio_range && ops && ops->gpio_disable_free)
		ops->gpio_disable_free(pctldev, gpio_range, unsigned(pin));
	else if (ops && ops->free)
		ops->free(pctldev, unsigned(pin));

	if (gpio_range) {
		owner = desc->gpio_owner;
		desc->gpio_owner = nullptr;
	} else {
		owner = desc->mux_owner;
		desc->mux_owner = nullptr;
		desc->mux_setting = nullptr;
	}
	module_put(pctldev->owner);
	return owner;
}

int pinmux_func_name_to_selector(struct pinctrl_dev *pctldev, const char *function)
{
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	unsigned int nfuncs = unsigned(ops->get_functions_count(pctldev));
	for (unsigned int selector = 0; selector < nfuncs; selector++) {
		const char *fname = ops->get_function_name(pctldev, selector);
		if (!strcmp(function, fname))
			return int(selector);
	}
	return -EINVAL;
}

// The pins of the setting's group: none when the controller cannot say.
void setting_pins(const struct pinctrl_setting *setting, const unsigned int **pins, unsigned int *num_pins)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	*pins = nullptr;
	*num_pins = 0;
	if (!pctlops->get_group_pins)
		return;
	int ret = pctlops->get_group_pins(pctldev, setting->data.mux.group, pins, num_pins);
	if (ret) {
		const char *gname = pctlops->get_group_name(pctldev, setting->data.mux.group);
		dev_warn(pctldev->dev, "could not get pins for group %s\n", gname);
		*pins = nullptr;
		*num_pins = 0;
	}
}

SEQ_SHOW_FOPS(pinmux_functions);
SEQ_SHOW_FOPS(pinmux_pins);

} // namespace

extern "C" {

int pinmux_check_ops(struct pinctrl_dev *pctldev)
{
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	if (!ops || !ops->get_functions_count || !ops->get_function_name || !ops->get_function_groups ||
	    !ops->set_mux) {
		dev_err(pctldev->dev, "pinmux ops lacks necessary functions\n");
		return -EINVAL;
	}
	unsigned int nfuncs = unsigned(ops->get_functions_count(pctldev));
	for (unsigned int selector = 0; selector < nfuncs; selector++) {
		if (!ops->get_function_name(pctldev, selector)) {
			dev_err(pctldev->dev, "pinmux ops has no name for function%u\n", selector);
			return -EINVAL;
		}
	}
	return 0;
}

int pinmux_validate_map(const struct pinctrl_map *map, int i)
{
	if (!map->data.mux.function) {
		pr_err("pinmux core: failed to register map %s (%d): no function given\n", map->name, i);
		return -EINVAL;
	}
	return 0;
}

bool pinmux_can_be_used_for_gpio(struct pinctrl_dev *pctldev, unsigned int pin)
{
	struct pin_desc *desc = pin_desc_get(pctldev, pin);
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	if (!desc || !ops)
		return true;
	if (ops->strict && desc->mux_usecount)
		return false;
	return !(ops->strict && !!desc->gpio_owner);
}

int pinmux_request_gpio(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int pin,
			unsigned int gpio)
{
	const char *owner = kasprintf(GFP_KERNEL, "%s:%d", range->name, gpio);
	if (!owner)
		return -ENOMEM;
	int ret = pin_request(pctldev, int(pin), owner, range);
	if (ret < 0)
		kfree(owner);
	return ret;
}

void pinmux_free_gpio(struct pinctrl_dev *pctldev, unsigned int pin, struct pinctrl_gpio_range *range)
{
	kfree(pin_free(pctldev, int(pin), range));
}

int pinmux_gpio_direction(struct pinctrl_dev *pctldev, struct pinctrl_gpio_range *range, unsigned int pin, bool input)
{
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	if (ops && ops->gpio_set_direction)
		return ops->gpio_set_direction(pctldev, range, pin, input);
	return 0;
}

int pinmux_map_to_setting(const struct pinctrl_map *map, struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinmux_ops *pmxops = pctldev->desc->pmxops;
	const char *const *groups;
	unsigned int num_groups;
	const char *group;

	if (!pmxops) {
		dev_err(pctldev->dev, "does not support mux function\n");
		return -EINVAL;
	}
	int ret = pinmux_func_name_to_selector(pctldev, map->data.mux.function);
	if (ret < 0) {
		dev_err(pctldev->dev, "invalid function %s in map table\n", map->data.mux.function);
		return ret;
	}
	setting->data.mux.func = unsigned(ret);

	ret = pmxops->get_function_groups(pctldev, setting->data.mux.func, &groups, &num_groups);
	if (ret < 0) {
		dev_err(pctldev->dev, "can't query groups for function %s\n", map->data.mux.function);
		return ret;
	}
	if (!num_groups) {
		dev_err(pctldev->dev, "function %s can't be selected on any group\n", map->data.mux.function);
		return -EINVAL;
	}
	if (map->data.mux.group) {
		group = map->data.mux.group;
		bool found = false;
		for (unsigned int i = 0; i < num_groups; i++)
			if (!strcmp(group, groups[i]))
				found = true;
		if (!found) {
			dev_err(pctldev->dev, "invalid group \"%s\" for function \"%s\"\n", group,
				map->data.mux.function);
			return -EINVAL;
		}
	} else {
		group = groups[0];
	}

	ret = pinctrl_get_group_selector(pctldev, group);
	if (ret < 0) {
		dev_err(pctldev->dev, "invalid group %s in map table\n", map->data.mux.group);
		return ret;
	}
	setting->data.mux.group = unsigned(ret);
	return 0;
}

void pinmux_free_setting(const struct pinctrl_setting *)
{
	// Nothing was allocated for the setting.
}

int pinmux_enable_setting(const struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	const struct pinmux_ops *ops = pctldev->desc->pmxops;
	const unsigned int *pins;
	unsigned int num_pins;
	unsigned int i;
	int ret = 0;

	setting_pins(setting, &pins, &num_pins);

	for (i = 0; i < num_pins; i++) {
		ret = pin_request(pctldev, int(pins[i]), setting->dev_name, nullptr);
		if (ret) {
			struct pin_desc *desc = pin_desc_get(pctldev, pins[i]);
			const char *gname = pctlops->get_group_name(pctldev, setting->data.mux.group);
			dev_err(pctldev->dev, "could not request pin %d (%s) from group %s  on device %s\n", pins[i],
				desc ? desc->name : "non-existing", gname, pinctrl_dev_get_name(pctldev));
			goto err_pin_request;
		}
	}

	for (i = 0; i < num_pins; i++) {
		struct pin_desc *desc = pin_desc_get(pctldev, pins[i]);
		if (!desc) {
			dev_warn(pctldev->dev, "could not get pin desc for pin %d\n", pins[i]);
			continue;
		}
		desc->mux_setting = &setting->data.mux;
	}

	ret = ops->set_mux(pctldev, setting->data.mux.func, setting->data.mux.group);
	if (ret)
		goto err_set_mux;
	return 0;

err_set_mux:
	for (i = 0; i < num_pins; i++) {
		struct pin_desc *desc = pin_desc_get(pctldev, pins[i]);
		if (desc)
			desc->mux_setting = nullptr;
	}
err_pin_request:
	while (i-- > 0)
		pin_free(pctldev, int(pins[i]), nullptr);
	return ret;
}

void pinmux_disable_setting(const struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	const unsigned int *pins;
	unsigned int num_pins;

	setting_pins(setting, &pins, &num_pins);
	for (unsigned int i = 0; i < num_pins; i++) {
		struct pin_desc *desc = pin_desc_get(pctldev, pins[i]);
		if (!desc) {
			dev_warn(pctldev->dev, "could not get pin desc for pin %d\n", pins[i]);
			continue;
		}
		// Enabling the setting counted one claim on each of its pins;
		// a pin another setting muxes now stays held by that one, but
		// this setting's claim goes all the same.
		if (desc->mux_setting != &setting->data.mux) {
			const char *gname = pctlops->get_group_name(pctldev, setting->data.mux.group);
			dev_warn(pctldev->dev,
				 "not freeing pin %d (%s) as part of deactivating group %s - it is already used for "
				 "some other setting",
				 pins[i], desc->name, gname);
		}
		pin_free(pctldev, int(pins[i]), nullptr);
	}
}

void pinmux_show_map(struct seq_file *s, const struct pinctrl_map *map)
{
	seq_printf(s, "group %s\nfunction %s\n", map->data.mux.group ? map->data.mux.group : "(default)",
		   map->data.mux.function);
}

void pinmux_show_setting(struct seq_file *s, const struct pinctrl_setting *setting)
{
	struct pinctrl_dev *pctldev = setting->pctldev;
	const struct pinmux_ops *pmxops = pctldev->desc->pmxops;
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	seq_printf(s, "group: %s (%u) function: %s (%u)\n", pctlops->get_group_name(pctldev, setting->data.mux.group),
		   setting->data.mux.group, pmxops->get_function_name(pctldev, setting->data.mux.func),
		   setting->data.mux.func);
}

int pinmux_functions_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	const struct pinmux_ops *pmxops = pctldev->desc->pmxops;
	if (!pmxops)
		return 0;
	ovrin::mutex_guard lock(pctldev->mutex);
	unsigned int nfuncs = unsigned(pmxops->get_functions_count(pctldev));
	for (unsigned int func_selector = 0; func_selector < nfuncs; func_selector++) {
		const char *func = pmxops->get_function_name(pctldev, func_selector);
		const char *const *groups;
		unsigned int num_groups;
		int ret = pmxops->get_function_groups(pctldev, func_selector, &groups, &num_groups);
		if (ret) {
			seq_printf(s, "function %s: COULD NOT GET GROUPS\n", func);
			continue;
		}
		seq_printf(s, "function: %s, groups = [ ", func);
		for (unsigned int i = 0; i < num_groups; i++)
			seq_printf(s, "%s ", groups[i]);
		seq_puts(s, "]\n");
	}
	return 0;
}

int pinmux_pins_show(struct seq_file *s, void *)
{
	auto *pctldev = static_cast<struct pinctrl_dev *>(s->private_);
	const struct pinctrl_ops *pctlops = pctldev->desc->pctlops;
	const struct pinmux_ops *pmxops = pctldev->desc->pmxops;
	if (!pmxops)
		return 0;
	seq_puts(s, "Pinmux settings per pin\n");
	if (pmxops->strict)
		seq_puts(s, "Format: pin (name): mux_owner|gpio_owner (strict) hog?\n");
	else
		seq_puts(s, "Format: pin (name): mux_owner gpio_owner hog?\n");

	ovrin::mutex_guard lock(pctldev->mutex);
	for (unsigned int i = 0; i < pctldev->desc->npins; i++) {
		unsigned int pin = pctldev->desc->pins[i].number;
		struct pin_desc *desc = pin_desc_get(pctldev, pin);
		if (!desc)
			continue;
		bool is_hog = desc->mux_owner && !strcmp(desc->mux_owner, pinctrl_dev_get_name(pctldev));
		if (pmxops->strict) {
			if (desc->mux_owner)
				seq_printf(s, "pin %d (%s): device %s%s", pin, desc->name, desc->mux_owner,
					   is_hog ? " (HOG)" : "");
			else if (desc->gpio_owner)
				seq_printf(s, "pin %d (%s): GPIO %s", pin, desc->name, desc->gpio_owner);
			else
				seq_printf(s, "pin %d (%s): UNCLAIMED", pin, desc->name);
		} else {
			seq_printf(s, "pin %d (%s): %s %s%s", pin, desc->name,
				   desc->mux_owner ? desc->mux_owner : "(MUX UNCLAIMED)",
				   desc->gpio_owner ? desc->gpio_owner : "(GPIO UNCLAIMED)", is_hog ? " (HOG)" : "");
		}
		if (desc->mux_setting)
			seq_printf(s, " function %s group %s\n",
				   pmxops->get_function_name(pctldev, desc->mux_setting->func),
				   pctlops->get_group_name(pctldev, desc->mux_setting->group));
		else
			seq_putc(s, '\n');
	}
	return 0;
}

void pinmux_init_device_debugfs(struct dentry *devroot, struct pinctrl_dev *pctldev)
{
	debugfs_create_file("pinmux-functions", 0444, devroot, pctldev, &pinmux_functions_fops);
	debugfs_create_file("pinmux-pins", 0444, devroot, pctldev, &pinmux_pins_fops);
}

} // extern "C"

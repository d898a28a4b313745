// The LED class: /sys/class/leds/NAME for every registered LED with its
// "brightness", "max_brightness" and "trigger" files, names made unique,
// the default trigger attached at registration.
#include "leds.h"

#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fwnode.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

extern "C" {
struct class_ *leds_class;
}

namespace {

constexpr size_t LED_MAX_NAME_SIZE = 64;

struct led_classdev *dev_led(struct device *dev)
{
	return static_cast<struct led_classdev *>(dev_get_drvdata(dev));
}

ssize_t brightness_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct led_classdev *led = dev_led(dev);
	unsigned int brightness;
	{
		ovrin::mutex_guard g(led->led_access);
		led_update_brightness(led);
		brightness = led->brightness;
	}
	return sysfs_emit(buf, "%u\n", brightness);
}

ssize_t brightness_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	struct led_classdev *led = dev_led(dev);
	ovrin::mutex_guard g(led->led_access);
	if (led->flags & LED_FLAG_SYSFS_DISABLE)
		return -EBUSY;
	unsigned long state;
	int ret = kstrtoul(buf, 10, &state);
	if (ret)
		return ret;
	if (state == LED_OFF)
		led_trigger_remove(led);
	led_set_brightness(led, unsigned(state));
	flush_work(&led->set_brightness_work);
	return ssize_t(size);
}

ssize_t max_brightness_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct led_classdev *led = dev_led(dev);
	unsigned int max;
	{
		ovrin::mutex_guard g(led->led_access);
		max = led->max_brightness;
	}
	return sysfs_emit(buf, "%u\n", max);
}

ssize_t brightness_hw_changed_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct led_classdev *led = dev_led(dev);
	if (led->brightness_hw_changed == -1)
		return -ENODATA;
	return sysfs_emit(buf, "%u\n", unsigned(led->brightness_hw_changed));
}

constexpr struct device_attribute dev_attr_brightness_hw_changed =
	__ATTR(brightness_hw_changed, 0444, brightness_hw_changed_show, nullptr);

int led_add_brightness_hw_changed(struct led_classdev *led)
{
	struct device *dev = led->dev;
	int ret = device_create_file(dev, &dev_attr_brightness_hw_changed);
	if (ret) {
		dev_err(dev, "Error creating brightness_hw_changed\n");
		return ret;
	}
	led->brightness_hw_changed_kn = sysfs_get_dirent(dev->kobj.sd, "brightness_hw_changed");
	if (!led->brightness_hw_changed_kn) {
		dev_err(dev, "Error getting brightness_hw_changed kn\n");
		device_remove_file(dev, &dev_attr_brightness_hw_changed);
		return -ENXIO;
	}
	return 0;
}

void led_remove_brightness_hw_changed(struct led_classdev *led)
{
	sysfs_put(led->brightness_hw_changed_kn);
	device_remove_file(led->dev, &dev_attr_brightness_hw_changed);
}

constexpr struct device_attribute dev_attr_brightness = __ATTR(brightness, 0644, brightness_show, brightness_store);
constexpr struct device_attribute dev_attr_max_brightness = __ATTR(max_brightness, 0444, max_brightness_show, nullptr);

struct attribute *const led_class_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_brightness.attr),
	const_cast<struct attribute *>(&dev_attr_max_brightness.attr),
	nullptr,
};

constexpr struct attribute_group led_group = {
	.attrs = const_cast<struct attribute **>(led_class_attrs),
};

constexpr struct bin_attribute bin_attr_trigger = {
	.attr = {"trigger", 0644},
	.size = 0,
	.private_ = nullptr,
	.read = led_trigger_read,
	.write = led_trigger_write,
};

struct bin_attribute *const led_trigger_bin_attrs[] = {
	const_cast<struct bin_attribute *>(&bin_attr_trigger),
	nullptr,
};

constexpr struct attribute_group led_trigger_group = {
	.bin_attrs = const_cast<struct bin_attribute **>(led_trigger_bin_attrs),
};

const struct attribute_group *const led_groups[] = {&led_group, &led_trigger_group, nullptr};

int match_name(struct device *dev, const void *name)
{
	return !strcmp(dev_name(dev), static_cast<const char *>(name));
}

// The proposal, or the first "%s_%u" of it no class device holds.
int led_classdev_next_name(const char *init_name, char *name, size_t len)
{
	strscpy(name, init_name, len);
	unsigned int i = 0;
	for (;;) {
		struct device *dev = class_find_device(leds_class, nullptr, name, match_name);
		if (!dev)
			return int(i);
		put_device(dev);
		if (size_t(snprintf(name, len, "%s_%u", init_name, ++i)) >= len)
			return -ENOMEM;
	}
}

// The class device goes without the firmware node it was given after it
// was added: the device core would take that for a node of its own to
// drop.  The reference registration took is dropped after it.
void led_class_device_unregister(struct led_classdev *led)
{
	struct fwnode_handle *fwnode = led->dev->fwnode;
	led->dev->fwnode = nullptr;
	led->dev->of_node = nullptr;
	device_unregister(led->dev);
	fwnode_handle_put(fwnode);
}

void devm_led_classdev_release(struct device *, void *res)
{
	led_classdev_unregister(*static_cast<struct led_classdev **>(res));
}

} // namespace

extern "C" {

int led_classdev_register_ext(struct device *parent, struct led_classdev *led, struct led_init_data *init_data)
{
	char composed_name[LED_MAX_NAME_SIZE];
	char final_name[LED_MAX_NAME_SIZE];
	const char *proposed_name = composed_name;
	if (init_data) {
		if (init_data->devname_mandatory && !init_data->devicename) {
			dev_err(parent, "Mandatory device name is missing\n");
			return -EINVAL;
		}
		int ret = led_compose_name(parent, init_data, composed_name);
		if (ret < 0)
			return ret;
		if (init_data->fwnode)
			fwnode_property_read_string(init_data->fwnode, "ovrin,default-trigger", &led->default_trigger);
	} else {
		proposed_name = led->name;
	}
	int renamed = led_classdev_next_name(proposed_name, final_name, sizeof(final_name));
	if (renamed < 0)
		return renamed;

	mutex_init(&led->led_access);
	ovrin::mutex_guard access(led->led_access);
	led->dev = device_create_with_groups(leds_class, parent, 0, led, led->groups, "%s", final_name);
	if (IS_ERR(led->dev)) {
		int err = int(PTR_ERR(led->dev));
		led->dev = nullptr;
		return err;
	}
	if (init_data && init_data->fwnode) {
		led->dev->fwnode = fwnode_handle_get(init_data->fwnode);
		if (is_of_node(init_data->fwnode))
			led->dev->of_node = to_of_node(init_data->fwnode);
	}
	if (renamed)
		dev_warn(parent, "Led %s renamed to %s due to name collision\n", proposed_name, dev_name(led->dev));
	if (led->flags & LED_FLAG_BRIGHT_HW_CHANGED) {
		int ret = led_add_brightness_hw_changed(led);
		if (ret) {
			led_class_device_unregister(led);
			led->dev = nullptr;
			return ret;
		}
	}

	led->work_flags = 0;
	init_rwsem(&led->trigger_lock);
	INIT_LIST_HEAD(&led->trig_list);
	led->brightness_hw_changed = -1;
	{
		ovrin::write_guard g(leds_list_lock);
		list_add_tail(&led->node, &leds_list);
	}
	if (!led->max_brightness)
		led->max_brightness = LED_FULL;
	led_update_brightness(led);
	led_init_core(led);
	led_trigger_set_default(led);
	dev_dbg(led->dev, "Registered led device: %s\n", led->name);
	return 0;
}
EXPORT_SYMBOL_GPL(led_classdev_register_ext);

void led_classdev_unregister(struct led_classdev *led)
{
	if (IS_ERR_OR_NULL(led->dev))
		return;
	{
		ovrin::write_guard g(led->trigger_lock);
		led_trigger_set(led, nullptr);
	}
	led->flags |= LED_FLAG_UNREGISTERING;
	led_stop_software_blink(led);
	led_set_brightness(led, LED_OFF);
	flush_work(&led->set_brightness_work);
	if (led->flags & LED_FLAG_BRIGHT_HW_CHANGED)
		led_remove_brightness_hw_changed(led);
	led_class_device_unregister(led);
	ovrin::write_guard g(leds_list_lock);
	list_del(&led->node);
}
EXPORT_SYMBOL_GPL(led_classdev_unregister);

int devm_led_classdev_register_ext(struct device *parent, struct led_classdev *led, struct led_init_data *init_data)
{
	auto **dr = static_cast<struct led_classdev **>(
		devres_alloc(devm_led_classdev_release, sizeof(struct led_classdev *), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int rc = led_classdev_register_ext(parent, led, init_data);
	if (rc) {
		devres_free(dr);
		return rc;
	}
	*dr = led;
	devres_add(parent, dr);
	return 0;
}
EXPORT_SYMBOL_GPL(devm_led_classdev_register_ext);

namespace {
int devm_led_classdev_match(struct device *, void *res, void *data)
{
	return *static_cast<struct led_classdev **>(res) == data;
}
} // namespace

void devm_led_classdev_unregister(struct device *dev, struct led_classdev *led)
{
	WARN_ON(devres_release(dev, devm_led_classdev_release, devm_led_classdev_match, led));
}
EXPORT_SYMBOL_GPL(devm_led_classdev_unregister);

void led_classdev_notify_brightness_hw_changed(struct led_classdev *led, unsigned int brightness)
{
	if (WARN_ON(!led->brightness_hw_changed_kn))
		return;
	led->brightness_hw_changed = int(brightness);
	sysfs_notify_dirent(led->brightness_hw_changed_kn);
}
EXPORT_SYMBOL_GPL(led_classdev_notify_brightness_hw_changed);

struct led_classdev *of_led_get(struct device_node *np, int index)
{
	struct device_node *led_node = of_parse_phandle(np, "leds", index);
	if (!led_node)
		return static_cast<struct led_classdev *>(ERR_PTR(-ENOENT));
	struct device *led_dev = class_find_device(leds_class, nullptr, led_node, device_match_of_node);
	of_node_put(led_node);
	if (!led_dev)
		return static_cast<struct led_classdev *>(ERR_PTR(-EPROBE_DEFER));
	struct led_classdev *led = dev_led(led_dev);
	if (!try_module_get(led->dev->parent && led->dev->parent->driver ? led->dev->parent->driver->owner : nullptr)) {
		put_device(led->dev);
		return static_cast<struct led_classdev *>(ERR_PTR(-ENODEV));
	}
	return led;
}
EXPORT_SYMBOL_GPL(of_led_get);

void led_put(struct led_classdev *led)
{
	module_put(led->dev->parent && led->dev->parent->driver ? led->dev->parent->driver->owner : nullptr);
	put_device(led->dev);
}
EXPORT_SYMBOL_GPL(led_put);

namespace {
void devm_led_release(struct device *, void *res)
{
	led_put(*static_cast<struct led_classdev **>(res));
}
} // namespace

struct led_classdev *devm_of_led_get(struct device *dev, int index)
{
	if (!dev)
		return static_cast<struct led_classdev *>(ERR_PTR(-EINVAL));
	struct led_classdev *led = of_led_get(dev->of_node, index);
	if (IS_ERR(led))
		return led;
	auto **dr = static_cast<struct led_classdev **>(
		devres_alloc(devm_led_release, sizeof(struct led_classdev *), GFP_KERNEL));
	if (!dr) {
		led_put(led);
		return static_cast<struct led_classdev *>(ERR_PTR(-ENOMEM));
	}
	*dr = led;
	devres_add(dev, dr);
	return led;
}
EXPORT_SYMBOL_GPL(devm_of_led_get);

void led_classdev_suspend(struct led_classdev *led)
{
	led->flags |= LED_FLAG_SUSPENDED;
	led_set_brightness_nopm(led, LED_OFF);
	flush_work(&led->set_brightness_work);
}
EXPORT_SYMBOL_GPL(led_classdev_suspend);

void led_classdev_resume(struct led_classdev *led)
{
	led_set_brightness_nopm(led, led->brightness);
	if (led->flash_resume)
		led->flash_resume(led);
	led->flags &= ~LED_FLAG_SUSPENDED;
}
EXPORT_SYMBOL_GPL(led_classdev_resume);

int __init leds_init(void)
{
	leds_class = class_create(nullptr, "leds");
	if (IS_ERR(leds_class)) {
		int err = int(PTR_ERR(leds_class));
		leds_class = nullptr;
		return err;
	}
	leds_class->pm = nullptr;
	leds_class->dev_groups = const_cast<const struct attribute_group **>(led_groups);
	return 0;
}
subsys_initcall(leds_init);

} // extern "C"

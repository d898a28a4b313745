// /sys/class/gpio: a class device per chip ("gpiochip" and its first
// global number) with its base, label and size, the "export" and
// "unexport" files through which a user claims a line by number, and a
// class device per exported line with "direction", "edge", "value" and
// "active_low".  An edge interrupt on an exported line wakes the programs
// polling its "value" file.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/kernfs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kstrtox.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "gpiolib.h"

namespace {

struct gpiod_data {
	struct gpio_desc *desc;
	struct mutex mutex;
	struct kernfs_node *value_kn;
	int irq;
	unsigned char irq_flags;
	bool direction_can_change;
};

enum : unsigned char {
	GPIO_IRQF_TRIGGER_FALLING = 1 << 0,
	GPIO_IRQF_TRIGGER_RISING = 1 << 1,
	GPIO_IRQF_TRIGGER_BOTH = GPIO_IRQF_TRIGGER_FALLING | GPIO_IRQF_TRIGGER_RISING,
};

constexpr struct {
	const char *name;
	unsigned char flags;
} trigger_types[] = {
	{"none", 0},
	{"falling", GPIO_IRQF_TRIGGER_FALLING},
	{"rising", GPIO_IRQF_TRIGGER_RISING},
	{"both", GPIO_IRQF_TRIGGER_BOTH},
};

// Guards export, unexport, every chip's mockdev and DESC_EXPORTED.
constinit struct mutex sysfs_lock;
BSS_INIT_LIST_HEAD(sysfs_lock_init, &sysfs_lock.wait_list);

struct gpiod_data *line_data(struct device *dev)
{
	return static_cast<struct gpiod_data *>(dev_get_drvdata(dev));
}

// --- The line attributes.

ssize_t direction_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gpiod_data *data = line_data(dev);
	ovrin::mutex_guard lock(data->mutex);
	gpiod_get_direction(data->desc);
	return sysfs_emit(buf, "%s\n", test_bit(DESC_IS_OUT, &data->desc->flags) ? "out" : "in");
}

ssize_t direction_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	struct gpiod_data *data = line_data(dev);
	struct gpio_desc *desc = data->desc;
	ovrin::mutex_guard lock(data->mutex);
	ssize_t status;
	if (sysfs_streq(buf, "high"))
		status = gpiod_direction_output_raw(desc, 1);
	else if (sysfs_streq(buf, "out") || sysfs_streq(buf, "low"))
		status = gpiod_direction_output_raw(desc, 0);
	else if (sysfs_streq(buf, "in"))
		status = gpiod_direction_input(desc);
	else
		status = -EINVAL;
	return status ? status : ssize_t(size);
}

ssize_t value_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gpiod_data *data = line_data(dev);
	ovrin::mutex_guard lock(data->mutex);
	int status = gpiod_get_value_cansleep(data->desc);
	if (status < 0)
		return status;
	buf[0] = char('0' + status);
	buf[1] = '\n';
	return 2;
}

ssize_t value_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	struct gpiod_data *data = line_data(dev);
	struct gpio_desc *desc = data->desc;
	ovrin::mutex_guard lock(data->mutex);
	if (!test_bit(DESC_IS_OUT, &desc->flags))
		return -EPERM;
	long value;
	// One digit (and a newline) is the common case: no parser for it.
	if (size <= 2 && buf[0] >= '0' && buf[0] <= '9' && (size == 1 || buf[1] == '\n')) {
		value = buf[0] - '0';
	} else {
		int status = kstrtol(buf, 0, &value);
		if (status)
			return status;
	}
	gpiod_set_value_cansleep(desc, int(value != 0));
	return ssize_t(size);
}

irqreturn_t gpio_sysfs_irq(int, void *priv)
{
	auto *data = static_cast<struct gpiod_data *>(priv);
	kernfs_notify(data->value_kn);
	return IRQ_HANDLED;
}

// With the line's mutex held.
int gpio_sysfs_request_irq(struct device *dev, unsigned char flags)
{
	struct gpiod_data *data = line_data(dev);
	struct gpio_desc *desc = data->desc;
	data->irq = gpiod_to_irq(desc);
	if (data->irq < 0)
		return -EIO;
	data->value_kn = kernfs_find_and_get(dev->kobj.sd, "value");
	if (!data->value_kn)
		return -ENODEV;
	bool low = test_bit(DESC_ACTIVE_LOW, &desc->flags);
	unsigned long irq_flags = IRQREQ_SHARED;
	if (flags & GPIO_IRQF_TRIGGER_FALLING)
		irq_flags |= low ? IRQ_TYPE_EDGE_RISING : IRQ_TYPE_EDGE_FALLING;
	if (flags & GPIO_IRQF_TRIGGER_RISING)
		irq_flags |= low ? IRQ_TYPE_EDGE_FALLING : IRQ_TYPE_EDGE_RISING;
	struct gpio_chip *gc = desc->gdev->chip;
	int ret = gpiochip_lock_as_irq(gc, gpio_chip_hwgpio(desc));
	if (ret) {
		kernfs_put(data->value_kn);
		return ret;
	}
	ret = request_any_context_irq(unsigned(data->irq), gpio_sysfs_irq, irq_flags, "gpiolib", data);
	if (ret < 0) {
		gpiochip_unlock_as_irq(gc, gpio_chip_hwgpio(desc));
		kernfs_put(data->value_kn);
		return ret;
	}
	data->irq_flags = flags;
	return 0;
}

// With the line's mutex held.
void gpio_sysfs_free_irq(struct device *dev)
{
	struct gpiod_data *data = line_data(dev);
	struct gpio_desc *desc = data->desc;
	data->irq_flags = 0;
	free_irq(unsigned(data->irq), data);
	gpiochip_unlock_as_irq(desc->gdev->chip, gpio_chip_hwgpio(desc));
	kernfs_put(data->value_kn);
}

ssize_t edge_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gpiod_data *data = line_data(dev);
	ovrin::mutex_guard lock(data->mutex);
	for (const auto &t : trigger_types)
		if (t.flags == data->irq_flags)
			return sysfs_emit(buf, "%s\n", t.name);
	return 0;
}

ssize_t edge_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	struct gpiod_data *data = line_data(dev);
	int found = -1;
	for (unsigned i = 0; i < ARRAY_SIZE(trigger_types); i++)
		if (sysfs_streq(trigger_types[i].name, buf)) {
			found = int(i);
			break;
		}
	if (found < 0)
		return -EINVAL;
	unsigned char flags = trigger_types[found].flags;
	ovrin::mutex_guard lock(data->mutex);
	if (flags == data->irq_flags)
		return ssize_t(size);
	if (data->irq_flags)
		gpio_sysfs_free_irq(dev);
	if (flags) {
		int status = gpio_sysfs_request_irq(dev, flags);
		if (status)
			return status;
	}
	return ssize_t(size);
}

ssize_t active_low_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct gpiod_data *data = line_data(dev);
	ovrin::mutex_guard lock(data->mutex);
	return sysfs_emit(buf, "%d\n", int(test_bit(DESC_ACTIVE_LOW, &data->desc->flags)));
}

ssize_t active_low_store(struct device *dev, struct device_attribute *, const char *buf, size_t size)
{
	struct gpiod_data *data = line_data(dev);
	long value;
	int status = kstrtol(buf, 0, &value);
	if (status)
		return status;
	ovrin::mutex_guard lock(data->mutex);
	bool low = value != 0;
	if (low == test_bit(DESC_ACTIVE_LOW, &data->desc->flags))
		return ssize_t(size);
	{
		ovrin::spin_lock_irqsave_guard g(gpio_lock);
		assign_flag(DESC_ACTIVE_LOW, &data->desc->flags, low);
	}
	// A single-edge trigger follows the new polarity.
	unsigned char flags = data->irq_flags;
	if (flags == GPIO_IRQF_TRIGGER_FALLING || flags == GPIO_IRQF_TRIGGER_RISING) {
		gpio_sysfs_free_irq(dev);
		status = gpio_sysfs_request_irq(dev, flags);
		if (status)
			return status;
	}
	return ssize_t(size);
}

constexpr struct device_attribute dev_attr_direction = __ATTR(direction, 0644, direction_show, direction_store);
constexpr struct device_attribute dev_attr_edge = __ATTR(edge, 0644, edge_show, edge_store);
constexpr struct device_attribute dev_attr_value = __ATTR(value, 0644 | SYSFS_PREALLOC, value_show, value_store);
constexpr struct device_attribute dev_attr_active_low = __ATTR(active_low, 0644, active_low_show, active_low_store);

struct attribute *const gpio_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_direction.attr),
	const_cast<struct attribute *>(&dev_attr_edge.attr),
	const_cast<struct attribute *>(&dev_attr_value.attr),
	const_cast<struct attribute *>(&dev_attr_active_low.attr),
	nullptr,
};

umode_t gpio_is_visible(struct kobject *kobj, struct attribute *attr, int)
{
	struct device *dev = kobj_to_dev(kobj);
	struct gpiod_data *data = line_data(dev);
	struct gpio_desc *desc = data->desc;
	bool show_direction = data->direction_can_change;
	if (attr == &dev_attr_direction.attr)
		return show_direction ? attr->mode : 0;
	if (attr == &dev_attr_edge.attr) {
		if (gpiod_to_irq(desc) < 0)
			return 0;
		if (!show_direction && test_bit(DESC_IS_OUT, &desc->flags))
			return 0;
	}
	return attr->mode;
}

constexpr struct attribute_group gpio_group = {
	.is_visible = gpio_is_visible,
	.attrs = const_cast<struct attribute **>(gpio_attrs),
};
const struct attribute_group *const gpio_groups[] = {&gpio_group, nullptr};

// --- The chip attributes.

struct gpio_chip *chip_of(struct device *dev)
{
	return static_cast<struct gpio_chip *>(dev_get_drvdata(dev));
}

ssize_t base_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", chip_of(dev)->base);
}

ssize_t label_show(struct device *dev, struct device_attribute *, char *buf)
{
	const char *label = chip_of(dev)->label;
	return sysfs_emit(buf, "%s\n", label ? label : "");
}

ssize_t ngpio_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u\n", unsigned(chip_of(dev)->ngpio));
}

constexpr struct device_attribute dev_attr_base = __ATTR(base, 0444, base_show, nullptr);
constexpr struct device_attribute dev_attr_label = __ATTR(label, 0444, label_show, nullptr);
constexpr struct device_attribute dev_attr_ngpio = __ATTR(ngpio, 0444, ngpio_show, nullptr);

struct attribute *const gpiochip_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_base.attr),
	const_cast<struct attribute *>(&dev_attr_label.attr),
	const_cast<struct attribute *>(&dev_attr_ngpio.attr),
	nullptr,
};
constexpr struct attribute_group gpiochip_group = {.attrs = const_cast<struct attribute **>(gpiochip_attrs)};
const struct attribute_group *const gpiochip_groups[] = {&gpiochip_group, nullptr};

// --- The class files.

// The line a global number written to "export" or "unexport" names (the
// caller's name in the warning): -EINVAL for a number no line has.
int line_of(const char *buf, const char *caller, struct gpio_desc **descp, long *gpiop)
{
	long gpio;
	int status = kstrtol(buf, 0, &gpio);
	if (status < 0)
		return status;
	struct gpio_desc *desc = gpio < 0 ? nullptr : gpio_to_desc(unsigned(gpio));
	if (!desc) {
		pr_warn("%s: invalid GPIO %ld\n", caller, gpio);
		return -EINVAL;
	}
	*descp = desc;
	*gpiop = gpio;
	return 0;
}

ssize_t export_store(struct class_ *, struct class_attribute *, const char *buf, size_t len)
{
	struct gpio_desc *desc;
	long gpio;
	int status = line_of(buf, __func__, &desc, &gpio);
	if (status)
		return status;
	struct gpio_chip *gc = desc->gdev->chip;
	if (!gc || !gpiochip_line_is_valid(gc, gpio_chip_hwgpio(desc))) {
		pr_warn("%s: GPIO %ld masked\n", __func__, gpio);
		return -EINVAL;
	}
	status = gpiod_request(desc, "sysfs");
	if (status) {
		if (status == -EPROBE_DEFER)
			status = -ENODEV;
		pr_debug("%s: status %d\n", __func__, status);
		return status;
	}
	status = gpiod_set_transitory(desc, false);
	if (!status)
		status = gpiod_export(desc, true);
	if (status) {
		gpiod_free(desc);
		pr_debug("%s: status %d\n", __func__, status);
		return status;
	}
	{
		ovrin::irq_save_guard irq;
		set_bit(DESC_SYSFS, &desc->flags);
	}
	return ssize_t(len);
}

ssize_t unexport_store(struct class_ *, struct class_attribute *, const char *buf, size_t len)
{
	struct gpio_desc *desc;
	long gpio;
	int status = line_of(buf, __func__, &desc, &gpio);
	if (status)
		return status;
	// Only a line the "export" file claimed goes here; two writers free it once.
	if (test_and_clear_bit(DESC_SYSFS, &desc->flags)) {
		gpiod_free(desc);
		return ssize_t(len);
	}
	pr_debug("%s: status %d\n", __func__, -EINVAL);
	return -EINVAL;
}

constexpr struct class_attribute class_attr_export = __ATTR(export, 0200, nullptr, export_store);
constexpr struct class_attribute class_attr_unexport = __ATTR(unexport, 0200, nullptr, unexport_store);
struct attribute *const gpio_class_attrs[] = {
	const_cast<struct attribute *>(&class_attr_export.attr),
	const_cast<struct attribute *>(&class_attr_unexport.attr),
	nullptr,
};
constexpr struct attribute_group gpio_class_group = {.attrs = const_cast<struct attribute **>(gpio_class_attrs)};
const struct attribute_group *const gpio_class_groups[] = {&gpio_class_group, nullptr};

int match_export(struct device *dev, const void *desc)
{
	struct gpiod_data *data = line_data(dev);
	return data->desc == desc;
}

bool class_ready()
{
	return gpio_class.p != nullptr;
}

} // namespace

extern "C" {

// Filled in at start-up: no initialised data.
constinit struct class_ gpio_class;

int gpiod_export(struct gpio_desc *desc, bool direction_may_change)
{
	if (!class_ready()) {
		pr_debug("%s: called too early!\n", __func__);
		return -ENOENT;
	}
	if (!desc) {
		pr_debug("%s: invalid gpio descriptor\n", __func__);
		return -EINVAL;
	}
	struct gpio_device *gdev = desc->gdev;
	ovrin::mutex_guard lock(sysfs_lock);
	int status = 0;
	struct gpio_chip *chip = gdev->chip;
	if (!chip || !gdev->mockdev) {
		status = -ENODEV;
	} else {
		bool requested, exported;
		{
			ovrin::spin_lock_irqsave_guard g(gpio_lock);
			requested = test_bit(DESC_REQUESTED, &desc->flags);
			exported = test_bit(DESC_EXPORTED, &desc->flags);
		}
		if (!requested || exported) {
			pr_debug("gpio-%d (%s): %s: unavailable (requested=%d, exported=%d)\n", desc_number(desc),
				 desc->label ? desc->label : "?", __func__, int(requested), int(exported));
			return -EPERM;
		}
	}
	if (status) {
		pr_debug("gpio-%d (%s): %s: status %d\n", desc_number(desc), desc->label ? desc->label : "?", __func__,
			 status);
		return status;
	}
	auto *data = static_cast<struct gpiod_data *>(kzalloc(sizeof(struct gpiod_data), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	data->desc = desc;
	mutex_init(&data->mutex);
	data->direction_can_change = chip->direction_input && chip->direction_output && direction_may_change;
	unsigned int offset = gpio_chip_hwgpio(desc);
	const char *ioname = chip->names && chip->names[offset] ? chip->names[offset] : nullptr;
	struct device *dev;
	if (ioname)
		dev = device_create_with_groups(&gpio_class, &gdev->dev, MKDEV(0, 0), data,
						const_cast<const struct attribute_group **>(gpio_groups), "%s", ioname);
	else
		dev = device_create_with_groups(&gpio_class, &gdev->dev, MKDEV(0, 0), data,
						const_cast<const struct attribute_group **>(gpio_groups), "gpio%u",
						unsigned(desc_number(desc)));
	if (IS_ERR(dev)) {
		kfree(data);
		status = int(PTR_ERR(dev));
		pr_debug("gpio-%d (%s): %s: status %d\n", desc_number(desc), desc->label ? desc->label : "?", __func__,
			 status);
		return status;
	}
	{
		ovrin::irq_save_guard irq;
		set_bit(DESC_EXPORTED, &desc->flags);
	}
	return 0;
}

int gpiod_export_link(struct device *dev, const char *name, struct gpio_desc *desc)
{
	if (!desc) {
		pr_warn("%s: invalid GPIO\n", __func__);
		return -EINVAL;
	}
	struct device *cdev = class_find_device(&gpio_class, nullptr, desc, match_export);
	if (!cdev)
		return -ENODEV;
	int ret = sysfs_create_link(&dev->kobj, &cdev->kobj, name);
	put_device(cdev);
	return ret;
}

void gpiod_unexport(struct gpio_desc *desc)
{
	if (!desc) {
		pr_warn("%s: invalid GPIO\n", __func__);
		return;
	}
	struct device *dev;
	struct gpiod_data *data;
	{
		ovrin::mutex_guard lock(sysfs_lock);
		if (!test_bit(DESC_EXPORTED, &desc->flags) || !class_ready())
			return;
		dev = class_find_device(&gpio_class, nullptr, desc, match_export);
		if (!dev)
			return;
		data = line_data(dev);
		clear_bit(DESC_EXPORTED, &desc->flags);
		device_unregister(dev);
		// After the device is gone no "edge" write can race with this.
		if (data->irq_flags)
			gpio_sysfs_free_irq(dev);
	}
	put_device(dev);
	kfree(data);
}

int gpiochip_sysfs_register(struct gpio_device *gdev)
{
	if (!class_ready())
		return 0;
	struct gpio_chip *chip = gdev->chip;
	struct device *parent = chip->parent ? chip->parent : &gdev->dev;
	struct device *dev = device_create_with_groups(&gpio_class, parent, MKDEV(0, 0), chip,
						       const_cast<const struct attribute_group **>(gpiochip_groups),
						       GPIOCHIP_NAME "%d", chip->base);
	if (IS_ERR(dev))
		return int(PTR_ERR(dev));
	ovrin::mutex_guard lock(sysfs_lock);
	gdev->mockdev = dev;
	return 0;
}

void gpiochip_sysfs_unregister(struct gpio_device *gdev)
{
	if (!gdev->mockdev)
		return;
	device_unregister(gdev->mockdev);
	{
		ovrin::mutex_guard lock(sysfs_lock);
		gdev->mockdev = nullptr;
	}
	for (unsigned int i = 0; i < gdev->ngpio; i++) {
		struct gpio_desc *desc = &gdev->descs[i];
		bool was_sysfs;
		{
			ovrin::irq_save_guard irq;
			was_sysfs = test_and_clear_bit(DESC_SYSFS, &desc->flags);
		}
		if (was_sysfs)
			gpiod_free(desc);
	}
}

int gpiolib_sysfs_init(void)
{
	if (class_ready())
		return 0;
	gpio_class.name = "gpio";
	gpio_class.owner = THIS_MODULE;
	gpio_class.class_groups = const_cast<const struct attribute_group **>(gpio_class_groups);
	int status = class_register(&gpio_class);
	if (status < 0)
		return status;
	// Chips registered before the class get their class devices now.
	unsigned long flags;
	spin_lock_irqsave(&gpio_lock, flags);
	struct gpio_device *gdev;
	list_for_each_entry(gdev, &gpio_devices, list) {
		if (gdev->mockdev || !gdev->chip)
			continue;
		spin_unlock_irqrestore(&gpio_lock, flags);
		status = gpiochip_sysfs_register(gdev);
		spin_lock_irqsave(&gpio_lock, flags);
	}
	spin_unlock_irqrestore(&gpio_lock, flags);
	return status;
}

} // extern "C"

postcore_initcall(gpiolib_sysfs_init);

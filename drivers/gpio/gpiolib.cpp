// The GPIO core: every registered chip becomes a gpio_device with one
// descriptor per line in the global number space 0..511; consumers request
// and free lines.  Also the chips' own lines and hogs, pin ranges and the
// "gpio" bus.  Turning lines around, reading, driving and configuring them
// are in gpiolib-line.cpp, the debugfs listing in gpiolib-views.cpp.
#include "gpiolib.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace_gpio.h>

extern "C" {
constinit struct bus_type gpio_bus_type = {
	.name = "gpio",
};
constinit DEFINE_SPINLOCK(gpio_lock);
constinit LIST_HEAD(gpio_devices);
constinit dev_t gpio_devt;
constinit bool gpiolib_initialized;
constinit DEFINE_MUTEX(gpio_machine_hogs_mutex);
constinit LIST_HEAD(gpio_machine_hogs);
}

namespace {

constinit DEFINE_IDA(gpio_ida);

// --- Registration.

// The highest free block of ngpio numbers below every chip that overlaps
// the top of the space; with gpio_lock held.
int gpiochip_find_base(int ngpio)
{
	struct gpio_device *gdev;
	int base = ARCH_NR_GPIOS - ngpio;
	list_for_each_entry_reverse(gdev, &gpio_devices, list) {
		if (gdev->base + gdev->ngpio <= base)
			break;
		base = gdev->base - ngpio;
	}
	if (base >= 0 && base < ARCH_NR_GPIOS) {
		pr_debug("%s: found new base at %d\n", __func__, base);
		return base;
	}
	pr_err("%s: cannot find free range\n", __func__);
	return -ENOSPC;
}

// Inserts the device into the list sorted by base; with gpio_lock held.
int gpiodev_add_to_list(struct gpio_device *gdev)
{
	struct gpio_device *prev, *next;
	if (list_empty(&gpio_devices)) {
		list_add_tail(&gdev->list, &gpio_devices);
		return 0;
	}
	next = list_entry(gpio_devices.next, struct gpio_device, list);
	if (gdev->base + gdev->ngpio <= next->base) {
		list_add(&gdev->list, &gpio_devices);
		return 0;
	}
	prev = list_entry(gpio_devices.prev, struct gpio_device, list);
	if (prev->base + prev->ngpio <= gdev->base) {
		list_add_tail(&gdev->list, &gpio_devices);
		return 0;
	}
	list_for_each_entry_safe(prev, next, &gpio_devices, list) {
		if (&next->list == &gpio_devices)
			break;
		if (prev->base + prev->ngpio <= gdev->base && gdev->base + gdev->ngpio <= next->base) {
			list_add(&gdev->list, &prev->list);
			return 0;
		}
	}
	dev_err(&gdev->dev, "GPIO integer space overlap, cannot add chip\n");
	return -EBUSY;
}

int gpiochip_set_desc_names(struct gpio_chip *gc)
{
	struct gpio_device *gdev = gc->gpiodev;
	for (unsigned int i = 0; i < gc->ngpio; i++) {
		if (!gc->names[i])
			continue;
		if (gpio_name_to_desc(gc->names[i]))
			dev_warn(&gdev->dev, "Detected name collision for GPIO name '%s'\n", gc->names[i]);
	}
	for (unsigned int i = 0; i < gc->ngpio; i++)
		gdev->descs[i].name = gc->names[i];
	return 0;
}

int devprop_gpiochip_set_names(struct gpio_chip *gc)
{
	struct gpio_device *gdev = gc->gpiodev;
	struct fwnode_handle *fwnode = gdev->dev.fwnode;
	if (!fwnode)
		return 0;
	int count = fwnode_property_count_strings(fwnode, "gpio-line-names");
	if (count < 0)
		return 0;
	if (count > gdev->ngpio) {
		dev_warn(&gdev->dev, "gpio-line-names is length %d but should be at most length %d", count,
			 gdev->ngpio);
		count = gdev->ngpio;
	}
	auto **names = static_cast<const char **>(kcalloc(size_t(count), sizeof(const char *), GFP_KERNEL));
	if (!names)
		return -ENOMEM;
	int ret = fwnode_property_read_string_array(fwnode, "gpio-line-names", names, size_t(count));
	if (ret < 0) {
		dev_warn(&gdev->dev, "failed to read GPIO line names\n");
		kfree(names);
		return ret;
	}
	for (int i = 0; i < count; i++)
		gdev->descs[i].name = names[i];
	kfree(names);
	return 0;
}

int gpiochip_alloc_valid_mask(struct gpio_chip *gc)
{
	if (!(of_gpio_need_valid_mask(gc) || gc->init_valid_mask))
		return 0;
	gc->valid_mask = bitmap_alloc(gc->ngpio, GFP_KERNEL);
	if (!gc->valid_mask)
		return -ENOMEM;
	bitmap_fill(gc->valid_mask, gc->ngpio);
	return 0;
}

int gpiochip_init_valid_mask(struct gpio_chip *gc)
{
	if (gc->init_valid_mask)
		return gc->init_valid_mask(gc, gc->valid_mask, gc->ngpio);
	return 0;
}

void gpiochip_free_valid_mask(struct gpio_chip *gc)
{
	bitmap_free(gc->valid_mask);
	gc->valid_mask = nullptr;
}

int gpiochip_add_pin_ranges(struct gpio_chip *gc)
{
	if (gc->add_pin_ranges)
		return gc->add_pin_ranges(gc);
	return 0;
}

void gpiochip_machine_hog(struct gpio_chip *gc, struct gpiod_hog *hog)
{
	struct gpio_desc *desc = gpiochip_get_desc(gc, hog->chip_hwnum);
	if (IS_ERR(desc)) {
		chip_err(gc, "%s: unable to get GPIO desc: %ld\n", __func__, PTR_ERR(desc));
		return;
	}
	if (test_bit(DESC_HOGGED, &desc->flags))
		return;
	int rv = gpiod_hog(desc, hog->line_name, hog->lflags, static_cast<enum gpiod_flags>(hog->dflags));
	if (rv)
		gpiod_err(desc, "%s: unable to hog GPIO line (%s:%u): %d\n", __func__, gc->label, hog->chip_hwnum, rv);
}

void machine_gpiochip_add(struct gpio_chip *gc)
{
	struct gpiod_hog *hog;
	ovrin::mutex_guard lock(gpio_machine_hogs_mutex);
	list_for_each_entry(hog, &gpio_machine_hogs, list)
		if (!strcmp(gc->label, hog->chip_label))
			gpiochip_machine_hog(gc, hog);
}

void gpiodevice_release(struct device *dev)
{
	struct gpio_device *gdev = static_cast<struct gpio_device *>(dev_get_drvdata(dev));
	{
		ovrin::spin_lock_irqsave_guard lock(gpio_lock);
		list_del(&gdev->list);
	}
	ida_free(&gpio_ida, unsigned(gdev->id));
	kfree_const(gdev->label);
	kfree(gdev->descs);
	kfree(gdev);
}

int gpiochip_setup_dev(struct gpio_device *gdev)
{
	int ret = gpiolib_cdev_register(gdev, gpio_devt);
	if (ret)
		return ret;
	ret = gpiochip_sysfs_register(gdev);
	if (ret) {
		gpiolib_cdev_unregister(gdev);
		return ret;
	}
	dev_dbg(&gdev->dev, "registered GPIOs %d to %d on %s\n", gdev->base, gdev->base + gdev->ngpio - 1,
		gdev->chip->label ? gdev->chip->label : "generic");
	return 0;
}

} // namespace

extern "C" {

noinline __attribute__((__cold__)) int gpiod_invalid_desc(const struct gpio_desc *desc, const char *func)
{
	if (IS_ERR(desc)) {
		pr_warn("%s: invalid GPIO (errorpointer)\n", func);
		return int(PTR_ERR(desc));
	}
	if (!desc->gdev) {
		pr_warn("%s: invalid GPIO (no device)\n", func);
		return -EINVAL;
	}
	dev_warn(&desc->gdev->dev, "%s: backing chip is gone\n", func);
	return 0;
}

// --- Numbers and names.

struct gpio_desc *gpio_to_desc(unsigned int gpio)
{
	struct gpio_device *gdev;
	{
		ovrin::spin_lock_irqsave_guard lock(gpio_lock);
		list_for_each_entry(gdev, &gpio_devices, list) {
			if (unsigned(gdev->base) <= gpio && unsigned(gdev->base) + gdev->ngpio > gpio)
				return &gdev->descs[gpio - unsigned(gdev->base)];
		}
	}
	if (gpio >= ARCH_NR_GPIOS)
		WARN(1, "invalid GPIO %d\n", int(gpio));
	return nullptr;
}

int desc_to_gpio(const struct gpio_desc *desc)
{
	return desc_number(desc);
}

struct gpio_chip *gpiod_to_chip(const struct gpio_desc *desc)
{
	if (!desc || !desc->gdev)
		return nullptr;
	return desc->gdev->chip;
}

struct gpio_desc *gpio_name_to_desc(const char *name)
{
	struct gpio_device *gdev;
	if (!name)
		return nullptr;
	ovrin::spin_lock_irqsave_guard lock(gpio_lock);
	list_for_each_entry(gdev, &gpio_devices, list) {
		for (unsigned int i = 0; i < gdev->ngpio; i++) {
			struct gpio_desc *desc = &gdev->descs[i];
			if (desc->name && !strcmp(desc->name, name))
				return desc;
		}
	}
	return nullptr;
}

struct gpio_desc *gpiochip_get_desc(struct gpio_chip *gc, unsigned int hwnum)
{
	struct gpio_device *gdev = gc->gpiodev;
	if (hwnum >= gdev->ngpio)
		return static_cast<struct gpio_desc *>(ERR_PTR(-EINVAL));
	return &gdev->descs[hwnum];
}

void *gpiochip_get_data(struct gpio_chip *gc)
{
	return gc->gpiodev->data;
}

bool gpiochip_line_is_valid(const struct gpio_chip *gc, unsigned int offset)
{
	if (likely(!gc->valid_mask))
		return true;
	return test_bit(offset, gc->valid_mask);
}

struct gpio_chip *gpiochip_find(void *data, int (*match)(struct gpio_chip *gc, void *data))
{
	struct gpio_device *gdev;
	ovrin::spin_lock_irqsave_guard lock(gpio_lock);
	list_for_each_entry(gdev, &gpio_devices, list)
		if (gdev->chip && match(gdev->chip, data))
			return gdev->chip;
	return nullptr;
}

const char *gpiochip_is_requested(struct gpio_chip *gc, unsigned int offset)
{
	if (offset >= gc->ngpio)
		return nullptr;
	struct gpio_desc *desc = gpiochip_get_desc(gc, offset);
	if (IS_ERR(desc))
		return nullptr;
	if (!test_bit(DESC_REQUESTED, &desc->flags))
		return nullptr;
	return desc->label;
}

bool gpiochip_line_is_open_drain(struct gpio_chip *gc, unsigned int offset)
{
	if (offset >= gc->ngpio)
		return false;
	return test_bit(DESC_OPEN_DRAIN, &gc->gpiodev->descs[offset].flags);
}

bool gpiochip_line_is_open_source(struct gpio_chip *gc, unsigned int offset)
{
	if (offset >= gc->ngpio)
		return false;
	return test_bit(DESC_OPEN_SOURCE, &gc->gpiodev->descs[offset].flags);
}

bool gpiochip_line_is_persistent(struct gpio_chip *gc, unsigned int offset)
{
	if (offset >= gc->ngpio)
		return false;
	return !test_bit(DESC_TRANSITORY, &gc->gpiodev->descs[offset].flags);
}

// --- Registration.

int gpiochip_add_data_with_key(struct gpio_chip *gc, void *data, struct lock_class_key *lock_key,
			       struct lock_class_key *request_key)
{
	int ret;
	int base = gc->base;
	auto *gdev = static_cast<struct gpio_device *>(kzalloc(sizeof(struct gpio_device), GFP_KERNEL));
	if (!gdev)
		return -ENOMEM;
	gdev->dev.bus = &gpio_bus_type;
	gdev->chip = gc;
	gc->gpiodev = gdev;
	if (gc->parent) {
		gdev->dev.parent = gc->parent;
		gdev->dev.of_node = gc->parent->of_node;
	}
	if (gc->of_node)
		gdev->dev.of_node = gc->of_node;
	else
		gc->of_node = gdev->dev.of_node;
	gdev->dev.fwnode = gdev->dev.of_node ? of_node_to_fwnode(gdev->dev.of_node)
					     : (gc->parent ? dev_fwnode(gc->parent) : nullptr);

	gdev->id = ida_alloc(&gpio_ida, GFP_KERNEL);
	if (gdev->id < 0) {
		ret = gdev->id;
		goto err_free_gdev;
	}
	device_initialize(&gdev->dev);
	ret = dev_set_name(&gdev->dev, GPIOCHIP_NAME "%d", gdev->id);
	if (ret)
		goto err_free_ida;
	dev_set_drvdata(&gdev->dev, gdev);
	// The last reference (the registration's or a consumer's) frees it.
	gdev->dev.release = gpiodevice_release;
	if (gc->parent && gc->parent->driver)
		gdev->owner = gc->parent->driver->owner;
	else if (gc->owner)
		gdev->owner = gc->owner;
	else
		gdev->owner = THIS_MODULE;

	gdev->descs = static_cast<struct gpio_desc *>(kcalloc(gc->ngpio, sizeof(gdev->descs[0]), GFP_KERNEL));
	if (!gdev->descs) {
		ret = -ENOMEM;
		goto err_free_dev_name;
	}
	if (gc->ngpio == 0) {
		chip_err(gc, "tried to insert a GPIO chip with zero lines\n");
		ret = -EINVAL;
		goto err_free_descs;
	}
	if (gc->ngpio > FASTPATH_NGPIO)
		chip_warn(gc, "line cnt %u is greater than fast path cnt %u\n", gc->ngpio, FASTPATH_NGPIO);

	gdev->label = kstrdup_const(gc->label ? gc->label : "unknown", GFP_KERNEL);
	if (!gdev->label) {
		ret = -ENOMEM;
		goto err_free_descs;
	}
	gdev->ngpio = gc->ngpio;
	gdev->data = data;

	{
		ovrin::spin_lock_irqsave_guard lock(gpio_lock);
		if (base < 0) {
			base = gpiochip_find_base(gc->ngpio);
			if (base < 0) {
				ret = base;
				goto err_free_label;
			}
			gc->base = base;
		}
		gdev->base = base;
		ret = gpiodev_add_to_list(gdev);
		if (ret)
			goto err_free_label;
		for (unsigned int i = 0; i < gc->ngpio; i++)
			gdev->descs[i].gdev = gdev;
	}

	BLOCKING_INIT_NOTIFIER_HEAD(&gdev->notifier);
	INIT_LIST_HEAD(&gdev->pin_ranges);

	ret = gc->names ? gpiochip_set_desc_names(gc) : devprop_gpiochip_set_names(gc);
	if (ret)
		goto err_remove_from_list;
	ret = gpiochip_alloc_valid_mask(gc);
	if (ret)
		goto err_remove_from_list;
	ret = of_gpiochip_add(gc);
	if (ret)
		goto err_free_hogs;
	ret = gpiochip_init_valid_mask(gc);
	if (ret)
		goto err_free_hogs;

	for (unsigned int i = 0; i < gc->ngpio; i++) {
		struct gpio_desc *desc = &gdev->descs[i];
		if (gc->get_direction && gpiochip_line_is_valid(gc, i))
			assign_flag(DESC_IS_OUT, &desc->flags, !gc->get_direction(gc, i));
		else
			assign_flag(DESC_IS_OUT, &desc->flags, !gc->direction_input);
	}

	ret = gpiochip_add_pin_ranges(gc);
	if (ret)
		goto err_free_hogs;
	machine_gpiochip_add(gc);

	ret = gpiochip_irqchip_init_valid_mask(gc);
	if (ret)
		goto err_remove_irqchip;
	ret = gpiochip_irqchip_init_hw(gc);
	if (ret)
		goto err_remove_irqchip;
	ret = gpiochip_add_irqchip(gc, lock_key, request_key);
	if (ret)
		goto err_remove_irqchip;

	// Before the core's start-up the device is set up by gpiolib_dev_init.
	if (gpiolib_initialized) {
		ret = gpiochip_setup_dev(gdev);
		if (ret)
			goto err_remove_irqchip;
	}
	return 0;

	// Every step from the device-tree part on may have claimed lines or
	// linked ranges into pin controllers: all of it is undone.
err_remove_irqchip:
	gpiochip_irqchip_remove(gc);
	gpiochip_irqchip_free_valid_mask(gc);
err_free_hogs:
	gpiochip_free_hogs(gc);
	gpiochip_remove_pin_ranges(gc);
	of_gpiochip_remove(gc);
	gpiochip_free_valid_mask(gc);
err_remove_from_list : {
	ovrin::spin_lock_irqsave_guard lock(gpio_lock);
	list_del(&gdev->list);
}
err_free_label:
	kfree_const(gdev->label);
err_free_descs:
	kfree(gdev->descs);
err_free_dev_name:
	kfree(dev_name(&gdev->dev));
	gdev->dev.kobj.name = nullptr;
err_free_ida:
	ida_free(&gpio_ida, unsigned(gdev->id));
err_free_gdev:
	pr_err("%s: GPIOs %d..%d (%s) failed to register, %d\n", __func__, base, base + int(gc->ngpio) - 1,
	       gc->label ? gc->label : "generic", ret);
	gc->gpiodev = nullptr;
	kfree(gdev);
	return ret;
}

void gpiochip_remove(struct gpio_chip *gc)
{
	struct gpio_device *gdev = gc->gpiodev;
	unsigned int i;
	gpiochip_sysfs_unregister(gdev);
	gpiochip_free_hogs(gc);
	// From now on every descriptor call finds the chip gone.
	gdev->chip = nullptr;
	gpiochip_irqchip_remove(gc);
	of_gpiochip_remove(gc);
	gpiochip_remove_pin_ranges(gc);
	gpiochip_free_valid_mask(gc);
	gdev->data = nullptr;
	{
		ovrin::spin_lock_irqsave_guard lock(gpio_lock);
		for (i = 0; i < gdev->ngpio; i++)
			if (test_bit(DESC_REQUESTED, &gdev->descs[i].flags))
				break;
	}
	if (i != gdev->ngpio)
		dev_crit(&gdev->dev, "REMOVING GPIOCHIP WITH GPIOS STILL REQUESTED\n");
	gpiolib_cdev_unregister(gdev);
	put_device(&gdev->dev);
}

// --- Requests.

int gpiod_request_commit(struct gpio_desc *desc, const char *label)
{
	struct gpio_chip *gc = desc->gdev->chip;
	unsigned long flags;
	int ret = 0;

	if (label) {
		label = kstrdup_const(label, GFP_KERNEL);
		if (!label)
			return -ENOMEM;
	}
	spin_lock_irqsave(&gpio_lock, flags);
	if (test_and_set_bit(DESC_REQUESTED, &desc->flags)) {
		spin_unlock_irqrestore(&gpio_lock, flags);
		kfree_const(label);
		return -EBUSY;
	}
	desc_set_label(desc, label ? label : "?");

	if (gc->request) {
		spin_unlock_irqrestore(&gpio_lock, flags);
		unsigned int offset = gpio_chip_hwgpio(desc);
		ret = gpiochip_line_is_valid(gc, offset) ? gc->request(gc, offset) : -EINVAL;
		spin_lock_irqsave(&gpio_lock, flags);
		if (ret < 0) {
			desc_set_label(desc, nullptr);
			clear_bit(DESC_REQUESTED, &desc->flags);
			spin_unlock_irqrestore(&gpio_lock, flags);
			kfree_const(label);
			return ret;
		}
	}
	if (gc->get_direction) {
		spin_unlock_irqrestore(&gpio_lock, flags);
		gpiod_get_direction(desc);
		spin_lock_irqsave(&gpio_lock, flags);
	}
	spin_unlock_irqrestore(&gpio_lock, flags);
	return ret;
}

int gpiod_request(struct gpio_desc *desc, const char *label)
{
	VALIDATE_DESC(desc);
	struct gpio_device *gdev = desc->gdev;
	int ret = -EPROBE_DEFER;
	if (try_module_get(gdev->owner)) {
		ret = gpiod_request_commit(desc, label);
		if (ret < 0)
			module_put(gdev->owner);
		else
			get_device(&gdev->dev);
	}
	if (ret)
		gpiod_dbg(desc, "%s: status %d\n", __func__, ret);
	return ret;
}

bool gpiod_free_commit(struct gpio_desc *desc)
{
	bool ret = false;
	unsigned long flags;
	gpiod_unexport(desc);
	spin_lock_irqsave(&gpio_lock, flags);
	struct gpio_chip *gc = desc->gdev->chip;
	if (gc && test_bit(DESC_REQUESTED, &desc->flags)) {
		if (gc->free) {
			spin_unlock_irqrestore(&gpio_lock, flags);
			gc->free(gc, gpio_chip_hwgpio(desc));
			spin_lock_irqsave(&gpio_lock, flags);
		}
		kfree_const(desc->label);
		desc_set_label(desc, nullptr);
		clear_bit(DESC_ACTIVE_LOW, &desc->flags);
		clear_bit(DESC_REQUESTED, &desc->flags);
		clear_bit(DESC_OPEN_DRAIN, &desc->flags);
		clear_bit(DESC_OPEN_SOURCE, &desc->flags);
		clear_bit(DESC_PULL_UP, &desc->flags);
		clear_bit(DESC_PULL_DOWN, &desc->flags);
		clear_bit(DESC_BIAS_DISABLE, &desc->flags);
		clear_bit(DESC_EDGE_RISING, &desc->flags);
		clear_bit(DESC_EDGE_FALLING, &desc->flags);
		clear_bit(DESC_HOGGED, &desc->flags);
		desc->debounce_period_us = 0;
		ret = true;
	} else if (!gc && test_bit(DESC_REQUESTED, &desc->flags)) {
		// The chip went first: nothing to tell it, but the request's
		// label and references still go, or its numbers stay taken.
		kfree_const(desc->label);
		desc_set_label(desc, nullptr);
		clear_bit(DESC_REQUESTED, &desc->flags);
		ret = true;
	}
	spin_unlock_irqrestore(&gpio_lock, flags);
	blocking_notifier_call_chain(&desc->gdev->notifier, GPIOLINE_CHANGED_RELEASED, desc);
	return ret;
}

void gpiod_free(struct gpio_desc *desc)
{
	if (desc && desc->gdev && gpiod_free_commit(desc)) {
		module_put(desc->gdev->owner);
		put_device(&desc->gdev->dev);
	}
}

void gpiod_put(struct gpio_desc *desc)
{
	if (desc)
		gpiod_free(desc);
}

void gpiod_put_array(struct gpio_descs *descs)
{
	for (unsigned int i = 0; i < descs->ndescs; i++)
		gpiod_put(descs->desc[i]);
	kfree(descs);
}

struct gpio_desc *gpiochip_request_own_desc(struct gpio_chip *gc, unsigned int hwnum, const char *label,
					    unsigned long lflags, unsigned int dflags)
{
	struct gpio_desc *desc = gpiochip_get_desc(gc, hwnum);
	if (IS_ERR(desc)) {
		chip_err(gc, "failed to get GPIO descriptor\n");
		return desc;
	}
	int ret = gpiod_request_commit(desc, label);
	if (ret < 0)
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	ret = gpiod_configure_flags(desc, label, lflags, static_cast<enum gpiod_flags>(dflags));
	if (ret) {
		chip_err(gc, "setup of own GPIO %s failed\n", label);
		gpiod_free_commit(desc);
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	}
	return desc;
}

void gpiochip_free_own_desc(struct gpio_desc *desc)
{
	if (desc)
		gpiod_free_commit(desc);
}

int gpiochip_generic_request(struct gpio_chip *gc, unsigned int offset)
{
	if (list_empty(&gc->gpiodev->pin_ranges))
		return 0;
	return pinctrl_gpio_request(unsigned(gc->gpiodev->base) + offset);
}

void gpiochip_generic_free(struct gpio_chip *gc, unsigned int offset)
{
	if (list_empty(&gc->gpiodev->pin_ranges))
		return;
	pinctrl_gpio_free(unsigned(gc->gpiodev->base) + offset);
}

int gpiochip_generic_config(struct gpio_chip *gc, unsigned int offset, unsigned long config)
{
	return pinctrl_gpio_set_config(unsigned(gc->gpiodev->base) + offset, config);
}

// --- Pin ranges.

int gpiochip_add_pin_range(struct gpio_chip *gc, const char *pinctl_name, unsigned int gpio_offset,
			   unsigned int pin_offset, unsigned int npins)
{
	struct gpio_device *gdev = gc->gpiodev;
	auto *pin_range = static_cast<struct gpio_pin_range *>(kzalloc(sizeof(struct gpio_pin_range), GFP_KERNEL));
	if (!pin_range) {
		chip_err(gc, "failed to allocate pin ranges\n");
		return -ENOMEM;
	}
	pin_range->range.id = gpio_offset;
	pin_range->range.gc = gc;
	pin_range->range.name = gc->label;
	pin_range->range.base = unsigned(gdev->base) + gpio_offset;
	pin_range->range.pin_base = pin_offset;
	pin_range->range.npins = npins;
	pin_range->pctldev = pinctrl_find_and_add_gpio_range(pinctl_name, &pin_range->range);
	if (IS_ERR(pin_range->pctldev)) {
		int ret = int(PTR_ERR(pin_range->pctldev));
		chip_err(gc, "could not create pin range\n");
		kfree(pin_range);
		return ret;
	}
	chip_dbg(gc, "created GPIO range %d->%d ==> %s PIN %d->%d\n", gpio_offset, gpio_offset + npins - 1, pinctl_name,
		 pin_offset, pin_offset + npins - 1);
	list_add_tail(&pin_range->node, &gdev->pin_ranges);
	return 0;
}

int gpiochip_add_pingroup_range(struct gpio_chip *gc, struct pinctrl_dev *pctldev, unsigned int gpio_offset,
				const char *pin_group)
{
	struct gpio_device *gdev = gc->gpiodev;
	auto *pin_range = static_cast<struct gpio_pin_range *>(kzalloc(sizeof(struct gpio_pin_range), GFP_KERNEL));
	if (!pin_range) {
		chip_err(gc, "failed to allocate pin ranges\n");
		return -ENOMEM;
	}
	pin_range->range.id = gpio_offset;
	pin_range->range.gc = gc;
	pin_range->range.name = gc->label;
	pin_range->range.base = unsigned(gdev->base) + gpio_offset;
	pin_range->pctldev = pctldev;
	int ret = pinctrl_get_group_pins(pctldev, pin_group, &pin_range->range.pins, &pin_range->range.npins);
	if (ret < 0) {
		kfree(pin_range);
		return ret;
	}
	pinctrl_add_gpio_range(pctldev, &pin_range->range);
	chip_dbg(gc, "created GPIO range %d->%d ==> %s PINGRP %s\n", gpio_offset,
		 gpio_offset + pin_range->range.npins - 1, pinctrl_dev_get_devname(pctldev), pin_group);
	list_add_tail(&pin_range->node, &gdev->pin_ranges);
	return 0;
}

void gpiochip_remove_pin_ranges(struct gpio_chip *gc)
{
	struct gpio_pin_range *pin_range, *tmp;
	list_for_each_entry_safe(pin_range, tmp, &gc->gpiodev->pin_ranges, node) {
		list_del(&pin_range->node);
		pinctrl_remove_gpio_range(pin_range->pctldev, &pin_range->range);
		kfree(pin_range);
	}
}

// --- Hogs.

int gpiod_hog(struct gpio_desc *desc, const char *name, unsigned long lflags, enum gpiod_flags dflags)
{
	struct gpio_chip *gc = gpiod_to_chip(desc);
	unsigned int hwnum = gpio_chip_hwgpio(desc);
	struct gpio_desc *local_desc = gpiochip_request_own_desc(gc, hwnum, name, lflags, dflags);
	if (IS_ERR(local_desc)) {
		int status = int(PTR_ERR(local_desc));
		pr_err("requesting hog GPIO %s (chip %s, offset %d) failed, %d\n", name, gc->label, hwnum, status);
		return status;
	}
	set_bit(DESC_HOGGED, &desc->flags);
	gpiod_info(desc, "hogged as %s%s\n", (dflags & GPIOD_DIR_OUTPUT) ? "output" : "input",
		   (dflags & GPIOD_DIR_OUTPUT) ? ((dflags & GPIOD_INIT_HIGH) ? "/high" : "/low") : "");
	return 0;
}

void gpiochip_free_hogs(struct gpio_chip *gc)
{
	struct gpio_device *gdev = gc->gpiodev;
	for (unsigned int id = 0; id < gdev->ngpio; id++)
		if (test_bit(DESC_HOGGED, &gdev->descs[id].flags))
			gpiochip_free_own_desc(&gdev->descs[id]);
}

void gpiod_add_hogs(struct gpiod_hog *hogs)
{
	ovrin::mutex_guard lock(gpio_machine_hogs_mutex);
	for (struct gpiod_hog *hog = &hogs[0]; hog->chip_label; hog++) {
		list_add_tail(&hog->list, &gpio_machine_hogs);
		// A chip registered already gets its hog now.
		struct gpio_device *gdev;
		struct gpio_chip *gc = nullptr;
		{
			ovrin::spin_lock_irqsave_guard g(gpio_lock);
			list_for_each_entry(gdev, &gpio_devices, list) {
				if (gdev->chip && gdev->chip->label && !strcmp(gdev->chip->label, hog->chip_label)) {
					gc = gdev->chip;
					break;
				}
			}
		}
		if (gc)
			gpiochip_machine_hog(gc, hog);
	}
}

// --- Start-up.

int __init gpiolib_dev_init(void)
{
	int ret = bus_register(&gpio_bus_type);
	if (ret < 0) {
		pr_err("gpiolib: could not register GPIO bus type\n");
		return ret;
	}
	ret = alloc_chrdev_region(&gpio_devt, 0, GPIO_DEV_MAX, GPIOCHIP_NAME);
	if (ret < 0) {
		pr_err("gpiolib: failed to allocate char dev region\n");
		bus_unregister(&gpio_bus_type);
		return ret;
	}
	gpiolib_initialized = true;
	struct gpio_device *gdev;
	list_for_each_entry(gdev, &gpio_devices, list) {
		ret = gpiochip_setup_dev(gdev);
		if (ret)
			dev_err(&gdev->dev, "Failed to initialize gpio device (%d)\n", ret);
	}
	return 0;
}

} // extern "C"

core_initcall(gpiolib_dev_init);

// GPIO lookup for consumers: a device's n-th line of a named function,
// from its device-tree node or else from the board's lookup tables,
// requested and configured; line counts; arrays with the fast-path record
// for lines that sit in hardware order on one chip; and the firmware-node
// forms.
#include "gpiolib.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
constinit DEFINE_MUTEX(gpio_lookup_lock);
constinit LIST_HEAD(gpio_lookup_list);
}

namespace {

const char *const gpio_suffixes[] = {"gpios", "gpio"};

struct gpiod_lookup_table *gpiod_find_lookup_table(struct device *dev)
{
	const char *dev_id = dev ? dev_name(dev) : nullptr;
	struct gpiod_lookup_table *table;
	list_for_each_entry(table, &gpio_lookup_list, list) {
		if (table->dev_id && dev_id) {
			if (!strcmp(table->dev_id, dev_id))
				return table;
		} else if (dev_id == table->dev_id) {
			return table;
		}
	}
	return nullptr;
}

int gpiochip_match_name(struct gpio_chip *gc, void *data)
{
	// A chip without label answers to no table.
	return gc->label && !strcmp(gc->label, static_cast<const char *>(data));
}

bool entry_matches(const struct gpiod_lookup *p, const char *con_id)
{
	return !p->con_id || (con_id && !strcmp(p->con_id, con_id));
}

int platform_gpio_count(struct device *dev, const char *con_id)
{
	int count = 0;
	ovrin::mutex_guard lock(gpio_lookup_lock);
	struct gpiod_lookup_table *table = gpiod_find_lookup_table(dev);
	if (!table)
		return -ENOENT;
	for (struct gpiod_lookup *p = &table->table[0]; p->key; p++)
		if (entry_matches(p, con_id))
			count++;
	return count ? count : -ENOENT;
}

} // namespace

extern "C" {

void gpiod_add_lookup_table(struct gpiod_lookup_table *table)
{
	ovrin::mutex_guard lock(gpio_lookup_lock);
	list_add_tail(&table->list, &gpio_lookup_list);
}

void gpiod_add_lookup_tables(struct gpiod_lookup_table **tables, size_t n)
{
	ovrin::mutex_guard lock(gpio_lookup_lock);
	for (size_t i = 0; i < n; i++)
		list_add_tail(&tables[i]->list, &gpio_lookup_list);
}

void gpiod_remove_lookup_table(struct gpiod_lookup_table *table)
{
	ovrin::mutex_guard lock(gpio_lookup_lock);
	list_del(&table->list);
}

struct gpio_desc *gpiod_find(struct device *dev, const char *con_id, unsigned int idx, unsigned long *flags)
{
	ovrin::mutex_guard lock(gpio_lookup_lock);
	struct gpiod_lookup_table *table = gpiod_find_lookup_table(dev);
	if (!table)
		return static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT));
	for (struct gpiod_lookup *p = &table->table[0]; p->key; p++) {
		if (p->idx != idx || !entry_matches(p, con_id))
			continue;
		// A line found by its name, on whatever chip.
		if (p->chip_hwnum == 0xffff) {
			struct gpio_desc *desc = gpio_name_to_desc(p->key);
			if (desc) {
				*flags = p->flags;
				return desc;
			}
			dev_warn(dev, "cannot find GPIO line %s, deferring\n", p->key);
			return static_cast<struct gpio_desc *>(ERR_PTR(-EPROBE_DEFER));
		}
		struct gpio_chip *gc = gpiochip_find(const_cast<char *>(p->key), gpiochip_match_name);
		if (!gc) {
			dev_warn(dev, "cannot find GPIO chip %s, deferring\n", p->key);
			return static_cast<struct gpio_desc *>(ERR_PTR(-EPROBE_DEFER));
		}
		if (gc->ngpio <= p->chip_hwnum) {
			dev_err(dev, "requested GPIO %u (%u) is out of range [0..%u] for chip %s\n", idx, p->chip_hwnum,
				gc->ngpio - 1, gc->label);
			return static_cast<struct gpio_desc *>(ERR_PTR(-EINVAL));
		}
		*flags = p->flags;
		return gpiochip_get_desc(gc, p->chip_hwnum);
	}
	return static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT));
}

struct gpio_desc *gpiod_get_index(struct device *dev, const char *con_id, unsigned int idx, enum gpiod_flags flags)
{
	unsigned long lookupflags = GPIO_LOOKUP_FLAGS_DEFAULT;
	struct gpio_desc *desc = nullptr;
	const char *devname = dev ? dev_name(dev) : "?";

	dev_dbg(dev, "GPIO lookup for consumer %s\n", con_id);
	if (dev && dev->of_node) {
		dev_dbg(dev, "using device tree for GPIO lookup\n");
		desc = of_find_gpio(dev, con_id, idx, &lookupflags);
	}
	if (!desc || PTR_ERR(desc) == -ENOENT) {
		dev_dbg(dev, "using lookup tables for GPIO lookup\n");
		desc = gpiod_find(dev, con_id, idx, &lookupflags);
	}
	if (IS_ERR(desc)) {
		dev_dbg(dev, "No GPIO consumer %s found\n", con_id);
		return desc;
	}

	int ret = gpiod_request(desc, con_id ? con_id : devname);
	if (ret < 0) {
		if (ret == -EBUSY && (flags & GPIOD_NONEXCLUSIVE)) {
			// Shared: the first taker configured it.
			dev_info(dev, "nonexclusive access to GPIO for %s\n", con_id ? con_id : devname);
			return desc;
		}
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	}
	ret = gpiod_configure_flags(desc, con_id, lookupflags, flags);
	if (ret < 0) {
		dev_dbg(dev, "setup of GPIO %s failed\n", con_id);
		gpiod_put(desc);
		return static_cast<struct gpio_desc *>(ERR_PTR(ret));
	}
	blocking_notifier_call_chain(&desc->gdev->notifier, GPIOLINE_CHANGED_REQUESTED, desc);
	return desc;
}

struct gpio_desc *gpiod_get(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	return gpiod_get_index(dev, con_id, 0, flags);
}

struct gpio_desc *gpiod_get_index_optional(struct device *dev, const char *con_id, unsigned int index,
					   enum gpiod_flags flags)
{
	struct gpio_desc *desc = gpiod_get_index(dev, con_id, index, flags);
	if (PTR_ERR(desc) == -ENOENT)
		return nullptr;
	return desc;
}

struct gpio_desc *gpiod_get_optional(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	return gpiod_get_index_optional(dev, con_id, 0, flags);
}

int gpiod_count(struct device *dev, const char *con_id)
{
	int count = -ENOENT;
	if (dev && dev->of_node)
		count = of_gpio_get_count(dev, con_id);
	if (count < 0)
		count = platform_gpio_count(dev, con_id);
	return count;
}

struct gpio_descs *gpiod_get_array(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	int count = gpiod_count(dev, con_id);
	if (count < 0)
		return static_cast<struct gpio_descs *>(ERR_PTR(count));
	size_t descs_size = sizeof(struct gpio_descs) + size_t(count) * sizeof(struct gpio_desc *);
	auto *descs = static_cast<struct gpio_descs *>(kzalloc(descs_size, GFP_KERNEL));
	if (!descs)
		return static_cast<struct gpio_descs *>(ERR_PTR(-ENOMEM));

	struct gpio_array *array_info = nullptr;
	struct gpio_chip *gc;
	for (descs->ndescs = 0; descs->ndescs < unsigned(count);) {
		struct gpio_desc *desc = gpiod_get_index(dev, con_id, descs->ndescs, flags);
		if (IS_ERR(desc)) {
			gpiod_put_array(descs);
			return static_cast<struct gpio_descs *>(static_cast<void *>(desc));
		}
		descs->desc[descs->ndescs] = desc;
		gc = gpiod_to_chip(desc);

		// Member 0 on line 0 of its chip: that chip gets the fast path.
		if (descs->ndescs == 0 && gpio_chip_hwgpio(desc) == 0) {
			unsigned int bitmap_size =
				unsigned(BITS_TO_LONGS(gc->ngpio > unsigned(count) ? gc->ngpio : unsigned(count)));
			auto *array = static_cast<struct gpio_descs *>(kzalloc(
				descs_size + sizeof(struct gpio_array) + 3 * bitmap_size * sizeof(unsigned long),
				GFP_KERNEL));
			if (!array) {
				gpiod_put_array(descs);
				return static_cast<struct gpio_descs *>(ERR_PTR(-ENOMEM));
			}
			memcpy(array, descs, descs_size);
			kfree(descs);
			descs = array;
			array_info =
				reinterpret_cast<struct gpio_array *>(reinterpret_cast<char *>(descs) + descs_size);
			array_info->get_mask = array_info->invert_mask + bitmap_size;
			array_info->set_mask = array_info->get_mask + bitmap_size;
			array_info->desc = descs->desc;
			array_info->size = unsigned(count);
			array_info->chip = gc;
			bitmap_set(array_info->get_mask, descs->ndescs, unsigned(count) - descs->ndescs);
			bitmap_set(array_info->set_mask, descs->ndescs, unsigned(count) - descs->ndescs);
			descs->info = array_info;
		}
		if (!array_info) {
			descs->ndescs++;
			continue;
		}

		if (array_info->chip != gc) {
			// Another chip's member takes the slow path.
			__clear_bit(descs->ndescs, array_info->get_mask);
			__clear_bit(descs->ndescs, array_info->set_mask);
		} else if (gpio_chip_hwgpio(desc) != descs->ndescs) {
			// Out of hardware order: a record that would serve none
			// of its members beyond this point is dropped.
			if (bitmap_full(array_info->get_mask, descs->ndescs)) {
				array_info = nullptr;
			} else {
				__clear_bit(descs->ndescs, array_info->get_mask);
				__clear_bit(descs->ndescs, array_info->set_mask);
			}
		} else {
			if (gpiochip_line_is_open_drain(gc, descs->ndescs) ||
			    gpiochip_line_is_open_source(gc, descs->ndescs))
				__clear_bit(descs->ndescs, array_info->set_mask);
			if (gpiod_is_active_low(desc))
				__set_bit(descs->ndescs, array_info->invert_mask);
		}
		descs->ndescs++;
	}
	// The record stays where it is, unused, when the fast path was
	// abandoned: it is freed with the array.
	descs->info = array_info;
	if (array_info)
		dev_dbg(dev, "GPIO array info: chip=%s, size=%d, get_mask=%lx, set_mask=%lx, invert_mask=%lx\n",
			array_info->chip->label, array_info->size, *array_info->get_mask, *array_info->set_mask,
			*array_info->invert_mask);
	return descs;
}

struct gpio_descs *gpiod_get_array_optional(struct device *dev, const char *con_id, enum gpiod_flags flags)
{
	struct gpio_descs *descs = gpiod_get_array(dev, con_id, flags);
	if (PTR_ERR(descs) == -ENOENT)
		return nullptr;
	return descs;
}

struct gpio_desc *fwnode_get_named_gpiod(struct fwnode_handle *fwnode, const char *propname, int index,
					 enum gpiod_flags dflags, const char *label)
{
	if (!fwnode)
		return static_cast<struct gpio_desc *>(ERR_PTR(-EINVAL));
	if (is_of_node(fwnode))
		return gpiod_get_from_of_node(to_of_node(fwnode), propname, index, dflags, label);
	// No other kind of node describes lines: the request step reports it.
	struct gpio_desc *desc = static_cast<struct gpio_desc *>(ERR_PTR(-ENODEV));
	gpiod_request(desc, label);
	return desc;
}

struct gpio_desc *fwnode_gpiod_get_index(struct fwnode_handle *fwnode, const char *con_id, int index,
					 enum gpiod_flags flags, const char *label)
{
	struct gpio_desc *desc = static_cast<struct gpio_desc *>(ERR_PTR(-ENODEV));
	char prop_name[32];
	for (const char *suffix : gpio_suffixes) {
		if (con_id)
			snprintf(prop_name, sizeof(prop_name), "%s-%s", con_id, suffix);
		else
			snprintf(prop_name, sizeof(prop_name), "%s", suffix);
		desc = fwnode_get_named_gpiod(fwnode, prop_name, index, flags, label);
		if (!IS_ERR(desc) || PTR_ERR(desc) != -ENOENT)
			break;
	}
	return desc;
}

} // extern "C"

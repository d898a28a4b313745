// The GPIO core's line operations: turning lines around, reading and
// driving them (raw levels or logical values with active-low inversion and
// open-drain or open-source emulation), one at a time or as arrays in as
// few chip calls as possible, and configuring them (bias, debounce,
// transitory state, consumer names).  Registration, requests, hogs and the
// listing are in gpiolib.cpp.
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

namespace {

int gpio_do_set_config(struct gpio_chip *gc, unsigned int offset, unsigned long config)
{
	if (!gc->set_config)
		return -ENOTSUPP;
	return gc->set_config(gc, offset, config);
}

int gpio_set_config_with_argument(struct gpio_desc *desc, enum pin_config_param mode, u32 argument)
{
	struct gpio_chip *gc = desc->gdev->chip;
	return gpio_do_set_config(gc, gpio_chip_hwgpio(desc), pinconf_to_config_packed(mode, argument));
}

int gpio_set_config(struct gpio_desc *desc, enum pin_config_param mode)
{
	u32 arg = (mode == PIN_CONFIG_BIAS_PULL_DOWN || mode == PIN_CONFIG_BIAS_PULL_UP) ? 1 : 0;
	return gpio_set_config_with_argument(desc, mode, arg);
}

// The bias the line's flags ask for; a chip that cannot set one is fine.
int gpio_set_bias(struct gpio_desc *desc)
{
	enum pin_config_param bias;
	if (test_bit(DESC_BIAS_DISABLE, &desc->flags))
		bias = PIN_CONFIG_BIAS_DISABLE;
	else if (test_bit(DESC_PULL_UP, &desc->flags))
		bias = PIN_CONFIG_BIAS_PULL_UP;
	else if (test_bit(DESC_PULL_DOWN, &desc->flags))
		bias = PIN_CONFIG_BIAS_PULL_DOWN;
	else
		return 0;
	int ret = gpio_set_config(desc, bias);
	return ret == -ENOTSUPP ? 0 : ret;
}

int gpiod_get_raw_value_commit(const struct gpio_desc *desc)
{
	struct gpio_chip *gc = desc->gdev->chip;
	int value = gc->get ? gc->get(gc, gpio_chip_hwgpio(desc)) : -EIO;
	value = value < 0 ? value : !!value;
	trace_gpio_value(unsigned(desc_number(desc)), 1, value);
	return value;
}

// Open drain: a high level floats the line (input), a low one drives it.
void gpio_set_open_drain_value_commit(struct gpio_desc *desc, bool value)
{
	struct gpio_chip *gc = desc->gdev->chip;
	unsigned int offset = gpio_chip_hwgpio(desc);
	int ret;
	if (value) {
		ret = gc->direction_input ? gc->direction_input(gc, offset) : -EIO;
	} else {
		ret = gc->direction_output ? gc->direction_output(gc, offset, 0) : -EIO;
		if (!ret)
			set_bit(DESC_IS_OUT, &desc->flags);
	}
	trace_gpio_direction(unsigned(desc_number(desc)), value, ret);
	if (ret < 0)
		gpiod_err(desc, "%s: Error in set_value for open drain err %d\n", __func__, ret);
}

// Open source: a high level drives the line, a low one floats it.
void gpio_set_open_source_value_commit(struct gpio_desc *desc, bool value)
{
	struct gpio_chip *gc = desc->gdev->chip;
	unsigned int offset = gpio_chip_hwgpio(desc);
	int ret;
	if (value) {
		ret = gc->direction_output ? gc->direction_output(gc, offset, 1) : -EIO;
		if (!ret)
			set_bit(DESC_IS_OUT, &desc->flags);
	} else {
		ret = gc->direction_input ? gc->direction_input(gc, offset) : -EIO;
	}
	trace_gpio_direction(unsigned(desc_number(desc)), !value, ret);
	if (ret < 0)
		gpiod_err(desc, "%s: Error in set_value for open source err %d\n", __func__, ret);
}

inline void gpiod_set_raw_value_commit(struct gpio_desc *desc, bool value)
{
	struct gpio_chip *gc = desc->gdev->chip;
	trace_gpio_value(unsigned(desc_number(desc)), 0, value);
	gc->set(gc, gpio_chip_hwgpio(desc), value);
}

void gpiod_set_value_nocheck(struct gpio_desc *desc, int value)
{
	bool v = test_bit(DESC_ACTIVE_LOW, &desc->flags) ? !value : !!value;
	if (unlikely(test_bit(DESC_OPEN_DRAIN, &desc->flags)))
		gpio_set_open_drain_value_commit(desc, v);
	else if (unlikely(test_bit(DESC_OPEN_SOURCE, &desc->flags)))
		gpio_set_open_source_value_commit(desc, v);
	else
		gpiod_set_raw_value_commit(desc, v);
}

int gpio_chip_get_multiple(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits)
{
	if (gc->get_multiple)
		return gc->get_multiple(gc, mask, bits);
	if (gc->get) {
		unsigned int i;
		for_each_set_bit(i, mask, gc->ngpio) {
			int value = gc->get(gc, i);
			if (value < 0)
				return value;
			if (value)
				__set_bit(i, bits);
			else
				__clear_bit(i, bits);
		}
		return 0;
	}
	return -EIO;
}

void gpio_chip_set_multiple(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits)
{
	if (gc->set_multiple) {
		gc->set_multiple(gc, mask, bits);
		return;
	}
	unsigned int i;
	for_each_set_bit(i, mask, gc->ngpio)
		gc->set(gc, i, test_bit(i, bits));
}

// The record gpiod_get_array made serves this call only when it sits right
// behind the caller's descriptor array.
bool array_info_usable(struct gpio_desc **desc_array, unsigned int array_size, struct gpio_array *array_info)
{
	return array_info && array_info->desc == desc_array && array_size <= array_info->size &&
	       static_cast<void *>(array_info) == static_cast<void *>(desc_array + array_info->size);
}

// One chip's line mask and value bits in a batch: on the stack for a
// chip of up to FASTPATH_NGPIO lines, else allocated (and freed here).
struct chip_bitmaps {
	unsigned long fastpath[2 * BITS_TO_LONGS(FASTPATH_NGPIO)];
	unsigned long *mask = nullptr;
	unsigned long *bits = nullptr;

	chip_bitmaps() = default;
	chip_bitmaps(const chip_bitmaps &) = delete;
	chip_bitmaps &operator=(const chip_bitmaps &) = delete;
	~chip_bitmaps()
	{
		if (mask != fastpath)
			kfree(mask);
	}

	// An empty mask for gc's lines; false when there is no memory.
	bool get(struct gpio_chip *gc, bool can_sleep)
	{
		if (likely(gc->ngpio <= FASTPATH_NGPIO)) {
			mask = fastpath;
		} else {
			mask = static_cast<unsigned long *>(kmalloc_array(2 * BITS_TO_LONGS(gc->ngpio), sizeof(*mask),
									  can_sleep ? GFP_KERNEL : GFP_ATOMIC));
			if (!mask)
				return false;
		}
		bits = mask + BITS_TO_LONGS(gc->ngpio);
		bitmap_zero(mask, gc->ngpio);
		if (!can_sleep)
			WARN_ON(gc->can_sleep);
		return true;
	}
};

} // namespace

extern "C" {

// --- Directions.

int gpiod_get_direction(struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	struct gpio_chip *gc = gpiod_to_chip(desc);
	unsigned int offset = gpio_chip_hwgpio(desc);
	// An emulated open-drain output floats as an input while high.
	if (test_bit(DESC_OPEN_DRAIN, &desc->flags) && test_bit(DESC_IS_OUT, &desc->flags))
		return 0;
	if (!gc->get_direction)
		return -ENOTSUPP;
	int ret = gc->get_direction(gc, offset);
	if (ret < 0)
		return ret;
	if (ret > 0)
		ret = 1;
	assign_flag(DESC_IS_OUT, &desc->flags, !ret);
	return ret;
}

int gpiod_direction_input(struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	struct gpio_chip *gc = desc->gdev->chip;
	unsigned int offset = gpio_chip_hwgpio(desc);
	int ret = 0;
	if (!gc->get && gc->direction_input) {
		gpiod_warn(desc, "%s: missing get() but have direction_input()\n", __func__);
		return -EIO;
	}
	if (gc->direction_input) {
		ret = gc->direction_input(gc, offset);
	} else if (gc->get_direction && gc->get_direction(gc, offset) != 1) {
		gpiod_warn(desc, "%s: missing direction_input() operation and line is output\n", __func__);
		return -EIO;
	}
	if (ret == 0) {
		clear_bit(DESC_IS_OUT, &desc->flags);
		ret = gpio_set_bias(desc);
	}
	trace_gpio_direction(unsigned(desc_number(desc)), 1, ret);
	return ret;
}

int gpiod_direction_output_raw_commit(struct gpio_desc *desc, int value)
{
	struct gpio_chip *gc = desc->gdev->chip;
	unsigned int offset = gpio_chip_hwgpio(desc);
	int val = !!value;
	int ret = 0;
	if (!gc->set && !gc->direction_output) {
		gpiod_warn(desc, "%s: missing set() and direction_output() operations\n", __func__);
		return -EIO;
	}
	if (gc->direction_output) {
		ret = gc->direction_output(gc, offset, val);
	} else {
		if (gc->get_direction && gc->get_direction(gc, offset)) {
			gpiod_warn(desc, "%s: missing direction_output() operation\n", __func__);
			return -EIO;
		}
		gc->set(gc, offset, val);
	}
	if (!ret)
		set_bit(DESC_IS_OUT, &desc->flags);
	trace_gpio_value(unsigned(desc_number(desc)), 0, val);
	trace_gpio_direction(unsigned(desc_number(desc)), 0, ret);
	return ret;
}

int gpiod_direction_output_raw(struct gpio_desc *desc, int value)
{
	VALIDATE_DESC(desc);
	return gpiod_direction_output_raw_commit(desc, value);
}

int gpiod_direction_output(struct gpio_desc *desc, int value)
{
	VALIDATE_DESC(desc);
	int ret;
	value = test_bit(DESC_ACTIVE_LOW, &desc->flags) ? !value : !!value;

	// A line whose interrupt is enabled may not drive.
	if (test_bit(DESC_USED_AS_IRQ, &desc->flags) && test_bit(DESC_IRQ_ENABLED, &desc->flags)) {
		gpiod_err(desc, "%s: tried to set a GPIO tied to an IRQ as output\n", __func__);
		return -EIO;
	}
	if (test_bit(DESC_OPEN_DRAIN, &desc->flags)) {
		ret = gpio_set_config(desc, PIN_CONFIG_DRIVE_OPEN_DRAIN);
		if (!ret)
			goto set_output_value;
		// Emulated: a high level floats the line.
		if (value) {
			ret = gpiod_direction_input(desc);
			goto set_output_flag;
		}
	} else if (test_bit(DESC_OPEN_SOURCE, &desc->flags)) {
		ret = gpio_set_config(desc, PIN_CONFIG_DRIVE_OPEN_SOURCE);
		if (!ret)
			goto set_output_value;
		if (!value) {
			ret = gpiod_direction_input(desc);
			goto set_output_flag;
		}
	} else {
		gpio_set_config(desc, PIN_CONFIG_DRIVE_PUSH_PULL);
	}

set_output_value:
	ret = gpio_set_bias(desc);
	if (ret)
		return ret;
	return gpiod_direction_output_raw_commit(desc, value);

set_output_flag:
	// The line counts as an output even while it floats.
	if (ret == 0)
		set_bit(DESC_IS_OUT, &desc->flags);
	return ret;
}

// --- Values.

int gpiod_get_raw_value(const struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	WARN_ON(desc->gdev->chip->can_sleep);
	return gpiod_get_raw_value_commit(desc);
}

int gpiod_get_value(const struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	WARN_ON(desc->gdev->chip->can_sleep);
	int value = gpiod_get_raw_value_commit(desc);
	if (value < 0)
		return value;
	return test_bit(DESC_ACTIVE_LOW, &desc->flags) ? !value : value;
}

int gpiod_get_raw_value_cansleep(const struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	return gpiod_get_raw_value_commit(desc);
}

int gpiod_get_value_cansleep(const struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	int value = gpiod_get_raw_value_commit(desc);
	if (value < 0)
		return value;
	return test_bit(DESC_ACTIVE_LOW, &desc->flags) ? !value : value;
}

void gpiod_set_raw_value(struct gpio_desc *desc, int value)
{
	VALIDATE_DESC_VOID(desc);
	WARN_ON(desc->gdev->chip->can_sleep);
	gpiod_set_raw_value_commit(desc, value);
}

void gpiod_set_value(struct gpio_desc *desc, int value)
{
	VALIDATE_DESC_VOID(desc);
	WARN_ON(desc->gdev->chip->can_sleep);
	gpiod_set_value_nocheck(desc, value);
}

void gpiod_set_raw_value_cansleep(struct gpio_desc *desc, int value)
{
	VALIDATE_DESC_VOID(desc);
	gpiod_set_raw_value_commit(desc, value);
}

void gpiod_set_value_cansleep(struct gpio_desc *desc, int value)
{
	VALIDATE_DESC_VOID(desc);
	gpiod_set_value_nocheck(desc, value);
}

int gpiod_get_array_value_complex(bool raw, bool can_sleep, unsigned int array_size, struct gpio_desc **desc_array,
				  struct gpio_array *array_info, unsigned long *value_bitmap)
{
	if (!desc_array)
		return -EINVAL;
	unsigned int i = 0;
	if (array_info_usable(desc_array, array_size, array_info)) {
		if (!can_sleep)
			WARN_ON(array_info->chip->can_sleep);
		int ret = gpio_chip_get_multiple(array_info->chip, array_info->get_mask, value_bitmap);
		if (ret)
			return ret;
		if (!raw && !bitmap_empty(array_info->invert_mask, array_size))
			bitmap_xor(value_bitmap, value_bitmap, array_info->invert_mask, array_size);
		i = unsigned(find_first_zero_bit(array_info->get_mask, array_size));
		if (i == array_size)
			return 0;
	} else {
		array_info = nullptr;
	}

	while (i < array_size) {
		struct gpio_chip *gc = desc_array[i]->gdev->chip;
		chip_bitmaps maps;
		if (!maps.get(gc, can_sleep))
			return -ENOMEM;
		unsigned long *mask = maps.mask, *bits = maps.bits;

		// The members on this chip, in a run.
		unsigned int first = i;
		do {
			__set_bit(gpio_chip_hwgpio(desc_array[i]), mask);
			i++;
			if (array_info)
				i = unsigned(find_next_zero_bit(array_info->get_mask, array_size, i));
		} while (i < array_size && desc_array[i]->gdev->chip == gc);

		int ret = gpio_chip_get_multiple(gc, mask, bits);
		if (ret)
			return ret;
		for (unsigned int j = first; j < i;) {
			const struct gpio_desc *desc = desc_array[j];
			int value = test_bit(gpio_chip_hwgpio(desc), bits);
			if (!raw && test_bit(DESC_ACTIVE_LOW, &desc->flags))
				value = !value;
			if (value)
				__set_bit(j, value_bitmap);
			else
				__clear_bit(j, value_bitmap);
			trace_gpio_value(unsigned(desc_number(desc)), 1, value);
			j++;
			if (array_info)
				j = unsigned(find_next_zero_bit(array_info->get_mask, i, j));
		}
	}
	return 0;
}

int gpiod_set_array_value_complex(bool raw, bool can_sleep, unsigned int array_size, struct gpio_desc **desc_array,
				  struct gpio_array *array_info, unsigned long *value_bitmap)
{
	if (!desc_array)
		return -EINVAL;
	unsigned int i = 0;
	if (array_info_usable(desc_array, array_size, array_info)) {
		if (!can_sleep)
			WARN_ON(array_info->chip->can_sleep);
		if (!raw && !bitmap_empty(array_info->invert_mask, array_size))
			bitmap_xor(value_bitmap, value_bitmap, array_info->invert_mask, array_size);
		gpio_chip_set_multiple(array_info->chip, array_info->set_mask, value_bitmap);
		i = unsigned(find_first_zero_bit(array_info->set_mask, array_size));
		if (i == array_size)
			return 0;
	} else {
		array_info = nullptr;
	}

	while (i < array_size) {
		struct gpio_chip *gc = desc_array[i]->gdev->chip;
		chip_bitmaps maps;
		if (!maps.get(gc, can_sleep))
			return -ENOMEM;
		unsigned long *mask = maps.mask, *bits = maps.bits;

		unsigned int count = 0;
		do {
			struct gpio_desc *desc = desc_array[i];
			unsigned int hwgpio = gpio_chip_hwgpio(desc);
			int value = test_bit(i, value_bitmap);
			// A fast-path member's bit was inverted above already.
			if (!raw && !(array_info && test_bit(i, array_info->invert_mask)) &&
			    test_bit(DESC_ACTIVE_LOW, &desc->flags))
				value = !value;
			trace_gpio_value(unsigned(desc_number(desc)), 0, value);
			if (test_bit(DESC_OPEN_DRAIN, &desc->flags) && !raw) {
				gpio_set_open_drain_value_commit(desc, value);
			} else if (test_bit(DESC_OPEN_SOURCE, &desc->flags) && !raw) {
				gpio_set_open_source_value_commit(desc, value);
			} else {
				__set_bit(hwgpio, mask);
				if (value)
					__set_bit(hwgpio, bits);
				else
					__clear_bit(hwgpio, bits);
				count++;
			}
			i++;
			if (array_info)
				i = unsigned(find_next_zero_bit(array_info->set_mask, array_size, i));
		} while (i < array_size && desc_array[i]->gdev->chip == gc);
		if (count != 0)
			gpio_chip_set_multiple(gc, mask, bits);
	}
	return 0;
}

int gpiod_get_raw_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			      unsigned long *value_bitmap)
{
	return gpiod_get_array_value_complex(true, false, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_get_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			  unsigned long *value_bitmap)
{
	return gpiod_get_array_value_complex(false, false, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_get_raw_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				       struct gpio_array *array_info, unsigned long *value_bitmap)
{
	return gpiod_get_array_value_complex(true, true, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_get_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				   struct gpio_array *array_info, unsigned long *value_bitmap)
{
	return gpiod_get_array_value_complex(false, true, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_set_raw_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			      unsigned long *value_bitmap)
{
	return gpiod_set_array_value_complex(true, false, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_set_array_value(unsigned int array_size, struct gpio_desc **desc_array, struct gpio_array *array_info,
			  unsigned long *value_bitmap)
{
	return gpiod_set_array_value_complex(false, false, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_set_raw_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				       struct gpio_array *array_info, unsigned long *value_bitmap)
{
	return gpiod_set_array_value_complex(true, true, array_size, desc_array, array_info, value_bitmap);
}

int gpiod_set_array_value_cansleep(unsigned int array_size, struct gpio_desc **desc_array,
				   struct gpio_array *array_info, unsigned long *value_bitmap)
{
	return gpiod_set_array_value_complex(false, true, array_size, desc_array, array_info, value_bitmap);
}

// --- Configuration.

__cold int gpiod_set_config(struct gpio_desc *desc, unsigned long config)
{
	VALIDATE_DESC(desc);
	return gpio_do_set_config(desc->gdev->chip, gpio_chip_hwgpio(desc), config);
}

int gpiod_set_debounce(struct gpio_desc *desc, unsigned int debounce)
{
	return gpiod_set_config(desc, pinconf_to_config_packed(PIN_CONFIG_INPUT_DEBOUNCE, debounce));
}

int gpiod_set_transitory(struct gpio_desc *desc, bool transitory)
{
	VALIDATE_DESC(desc);
	assign_flag(DESC_TRANSITORY, &desc->flags, transitory);
	struct gpio_chip *gc = desc->gdev->chip;
	if (!gc->set_config)
		return 0;
	unsigned long packed = pinconf_to_config_packed(PIN_CONFIG_PERSIST_STATE, !transitory);
	unsigned int gpio = gpio_chip_hwgpio(desc);
	int rc = gpio_do_set_config(gc, gpio, packed);
	if (rc == -ENOTSUPP) {
		pr_debug("Persistence not supported for GPIO %d\n", gpio);
		return 0;
	}
	return rc;
}

int gpiod_is_active_low(const struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	return test_bit(DESC_ACTIVE_LOW, &desc->flags);
}

void gpiod_toggle_active_low(struct gpio_desc *desc)
{
	VALIDATE_DESC_VOID(desc);
	change_bit(DESC_ACTIVE_LOW, &desc->flags);
}

int gpiod_cansleep(const struct gpio_desc *desc)
{
	VALIDATE_DESC(desc);
	return desc->gdev->chip->can_sleep;
}

int gpiod_set_consumer_name(struct gpio_desc *desc, const char *name)
{
	VALIDATE_DESC(desc);
	if (name) {
		name = kstrdup_const(name, GFP_KERNEL);
		if (!name)
			return -ENOMEM;
	}
	kfree_const(desc->label);
	desc_set_label(desc, name);
	return 0;
}

int gpiod_configure_flags(struct gpio_desc *desc, const char *con_id, unsigned long lflags, enum gpiod_flags dflags)
{
	if (lflags & GPIO_ACTIVE_LOW)
		set_bit(DESC_ACTIVE_LOW, &desc->flags);
	if (lflags & GPIO_OPEN_DRAIN) {
		set_bit(DESC_OPEN_DRAIN, &desc->flags);
	} else if (dflags & GPIOD_FORCE_OPEN_DRAIN) {
		// Made open drain without the board saying so.
		set_bit(DESC_OPEN_DRAIN, &desc->flags);
		gpiod_warn(desc, "enforced open drain please flag it properly in DT/ACPI DSDT/board file\n");
	}
	if (lflags & GPIO_OPEN_SOURCE)
		set_bit(DESC_OPEN_SOURCE, &desc->flags);
	if ((lflags & GPIO_PULL_UP) && (lflags & GPIO_PULL_DOWN)) {
		gpiod_err(desc, "both pull-up and pull-down enabled, invalid configuration\n");
		return -EINVAL;
	}
	if (lflags & GPIO_PULL_UP)
		set_bit(DESC_PULL_UP, &desc->flags);
	else if (lflags & GPIO_PULL_DOWN)
		set_bit(DESC_PULL_DOWN, &desc->flags);

	int ret = gpiod_set_transitory(desc, lflags & GPIO_TRANSITORY);
	if (ret < 0)
		return ret;
	if (!(dflags & GPIOD_DIR_GIVEN)) {
		gpiod_dbg(desc, "no flags found for %s\n", con_id);
		return 0;
	}
	if (dflags & GPIOD_DIR_OUTPUT)
		return gpiod_direction_output(desc, !!(dflags & GPIOD_INIT_HIGH));
	return gpiod_direction_input(desc);
}

} // extern "C"

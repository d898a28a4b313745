// The GPIO character device's checks and translations: the flags of v1
// and v2 requests, the per-line values of a v2 configuration, and the
// line-information record in both generations.
#include <ovrin/anon_inodes.h>
#include <ovrin/atomic.h>
#include <ovrin/bitmap.h>
#include <ovrin/cdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/jiffies.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kfifo.h>
#include <ovrin/pinctrl.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/epoll.h>
#include <uapi/ovrin/fcntl.h>

#include "gpiolib-cdev.h"
#include "gpiolib.h"

#include "gpiolib-cdev-lines.h"

extern "C" {
int linehandle_validate_flags(u32 flags)
{
	if (flags & ~GPIOHANDLE_REQUEST_VALID_FLAGS)
		return -EINVAL;
	if ((flags & GPIOHANDLE_REQUEST_INPUT) && (flags & GPIOHANDLE_REQUEST_OUTPUT))
		return -EINVAL;
	if ((flags & GPIOHANDLE_REQUEST_OPEN_DRAIN) && (flags & GPIOHANDLE_REQUEST_OPEN_SOURCE))
		return -EINVAL;
	if ((flags & (GPIOHANDLE_REQUEST_OPEN_DRAIN | GPIOHANDLE_REQUEST_OPEN_SOURCE)) &&
	    !(flags & GPIOHANDLE_REQUEST_OUTPUT))
		return -EINVAL;
	if ((flags &
	     (GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN | GPIOHANDLE_REQUEST_BIAS_DISABLE)) &&
	    !(flags & (GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_OUTPUT)))
		return -EINVAL;
	if ((flags & GPIOHANDLE_REQUEST_BIAS_DISABLE) &&
	    (flags & (GPIOHANDLE_REQUEST_BIAS_PULL_UP | GPIOHANDLE_REQUEST_BIAS_PULL_DOWN)))
		return -EINVAL;
	if ((flags & GPIOHANDLE_REQUEST_BIAS_PULL_UP) && (flags & GPIOHANDLE_REQUEST_BIAS_PULL_DOWN))
		return -EINVAL;
	return 0;
}

int gpio_v2_line_flags_validate(u64 flags)
{
	if (flags & ~GPIO_V2_LINE_VALID_FLAGS)
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_FLAG_INPUT) && (flags & GPIO_V2_LINE_FLAG_OUTPUT))
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_EDGE_FLAGS) && !(flags & GPIO_V2_LINE_FLAG_INPUT))
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_FLAG_OPEN_DRAIN) && (flags & GPIO_V2_LINE_FLAG_OPEN_SOURCE))
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_DRIVE_FLAGS) && !(flags & GPIO_V2_LINE_FLAG_OUTPUT))
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_BIAS_FLAGS) && !(flags & GPIO_V2_LINE_DIRECTION_FLAGS))
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED) &&
	    (flags & (GPIO_V2_LINE_FLAG_BIAS_PULL_UP | GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN)))
		return -EINVAL;
	if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) && (flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN))
		return -EINVAL;
	return 0;
}

u64 gpio_v2_line_config_flags(const struct gpio_v2_line_config *lc, unsigned int line_idx)
{
	for (u32 i = 0; i < lc->num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; i++) {
		const auto &attr = lc->attrs[i];
		if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS && (attr.mask & (1ULL << line_idx)))
			return attr.attr.flags;
	}
	return lc->flags;
}

int gpio_v2_line_config_output_value(const struct gpio_v2_line_config *lc, unsigned int line_idx)
{
	for (u32 i = 0; i < lc->num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; i++) {
		const auto &attr = lc->attrs[i];
		if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attr.mask & (1ULL << line_idx)))
			return (attr.attr.values >> line_idx) & 1;
	}
	return 0;
}

bool gpio_v2_line_config_debounced(const struct gpio_v2_line_config *lc, unsigned int line_idx)
{
	for (u32 i = 0; i < lc->num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; i++) {
		const auto &attr = lc->attrs[i];
		if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE && (attr.mask & (1ULL << line_idx)))
			return true;
	}
	return false;
}

u32 gpio_v2_line_config_debounce_period(const struct gpio_v2_line_config *lc, unsigned int line_idx)
{
	for (u32 i = 0; i < lc->num_attrs && i < GPIO_V2_LINE_NUM_ATTRS_MAX; i++) {
		const auto &attr = lc->attrs[i];
		if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_DEBOUNCE && (attr.mask & (1ULL << line_idx)))
			return attr.attr.debounce_period_us;
	}
	return 0;
}

int gpio_v2_line_config_validate(const struct gpio_v2_line_config *lc, unsigned int num_lines)
{
	if (lc->num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX)
		return -EINVAL;
	for (u32 pad : lc->padding)
		if (pad)
			return -EINVAL;
	for (unsigned int i = 0; i < num_lines; i++) {
		u64 flags = gpio_v2_line_config_flags(lc, i);
		int ret = gpio_v2_line_flags_validate(flags);
		if (ret)
			return ret;
		if (gpio_v2_line_config_debounced(lc, i) && !(flags & GPIO_V2_LINE_FLAG_INPUT))
			return -EINVAL;
	}
	return 0;
}

void gpio_desc_to_lineinfo(struct gpio_desc *desc, struct gpio_v2_line_info *info)
{
	memset(info, 0, sizeof *info);
	info->offset = gpio_chip_hwgpio(desc);
	// Pin control's answer takes a mutex, so it comes before the spin lock.
	bool ok_for_pinctrl = pinctrl_gpio_can_use_line(unsigned(desc_number(desc)));
	ovrin::spin_lock_irqsave_guard lock(gpio_lock);
	if (desc->name)
		strscpy(info->name, desc->name, sizeof info->name);
	if (desc->label)
		strscpy(info->consumer, desc->label, sizeof info->consumer);
	const unsigned long f = desc->flags;
	if (test_bit(DESC_REQUESTED, &f) || test_bit(DESC_HOGGED, &f) || test_bit(DESC_USED_AS_IRQ, &f) ||
	    test_bit(DESC_EXPORTED, &f) || test_bit(DESC_SYSFS, &f) || !ok_for_pinctrl)
		info->flags |= GPIO_V2_LINE_FLAG_USED;
	info->flags |= test_bit(DESC_IS_OUT, &f) ? GPIO_V2_LINE_FLAG_OUTPUT : GPIO_V2_LINE_FLAG_INPUT;
	constexpr struct {
		unsigned bit;
		u64 flag;
	} map[] = {
		{DESC_ACTIVE_LOW, GPIO_V2_LINE_FLAG_ACTIVE_LOW},
		{DESC_OPEN_DRAIN, GPIO_V2_LINE_FLAG_OPEN_DRAIN},
		{DESC_OPEN_SOURCE, GPIO_V2_LINE_FLAG_OPEN_SOURCE},
		{DESC_BIAS_DISABLE, GPIO_V2_LINE_FLAG_BIAS_DISABLED},
		{DESC_PULL_DOWN, GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN},
		{DESC_PULL_UP, GPIO_V2_LINE_FLAG_BIAS_PULL_UP},
		{DESC_EDGE_RISING, GPIO_V2_LINE_FLAG_EDGE_RISING},
		{DESC_EDGE_FALLING, GPIO_V2_LINE_FLAG_EDGE_FALLING},
	};
	for (const auto &m : map)
		if (test_bit(m.bit, &f))
			info->flags |= m.flag;
	if (desc->debounce_period_us) {
		info->attrs[0].id = GPIO_V2_LINE_ATTR_ID_DEBOUNCE;
		info->attrs[0].debounce_period_us = desc->debounce_period_us;
		info->num_attrs = 1;
	}
}

void gpio_v2_line_info_to_v1(const struct gpio_v2_line_info *info_v2, struct gpioline_info *info_v1)
{
	u64 flagsv2 = info_v2->flags;
	memcpy(info_v1->name, info_v2->name, sizeof info_v1->name);
	memcpy(info_v1->consumer, info_v2->consumer, sizeof info_v1->consumer);
	info_v1->line_offset = info_v2->offset;
	constexpr struct {
		u64 v2;
		u32 v1;
	} map[] = {
		{GPIO_V2_LINE_FLAG_USED, GPIOLINE_FLAG_KERNEL},
		{GPIO_V2_LINE_FLAG_OUTPUT, GPIOLINE_FLAG_IS_OUT},
		{GPIO_V2_LINE_FLAG_ACTIVE_LOW, GPIOLINE_FLAG_ACTIVE_LOW},
		{GPIO_V2_LINE_FLAG_OPEN_DRAIN, GPIOLINE_FLAG_OPEN_DRAIN},
		{GPIO_V2_LINE_FLAG_OPEN_SOURCE, GPIOLINE_FLAG_OPEN_SOURCE},
		{GPIO_V2_LINE_FLAG_BIAS_PULL_UP, GPIOLINE_FLAG_BIAS_PULL_UP},
		{GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN, GPIOLINE_FLAG_BIAS_PULL_DOWN},
		{GPIO_V2_LINE_FLAG_BIAS_DISABLED, GPIOLINE_FLAG_BIAS_DISABLE},
	};
	info_v1->flags = 0;
	for (const auto &m : map)
		if (flagsv2 & m.v2)
			info_v1->flags |= m.v1;
}

} // extern "C"

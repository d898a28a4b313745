// The pin-control core's GPIO side: the look-up of the range that maps a
// GPIO number or a pin, and the requests, frees, direction and
// configuration changes the GPIO core makes through the ranges before it
// uses a line.  Controllers add and remove their ranges in core.cpp.
#include "core.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/gpio_driver.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>

namespace {

unsigned int gpio_to_pin(const struct pinctrl_gpio_range *range, unsigned int gpio)
{
	unsigned int offset = gpio - range->base;
	return range->pins ? range->pins[offset] : range->pin_base + offset;
}

// The controller and range that hold the GPIO: controllers in
// registration order, each one's ranges in list order.
int pinctrl_get_device_gpio_range(unsigned int gpio, struct pinctrl_dev **outdev, struct pinctrl_gpio_range **outrange)
{
	struct pinctrl_dev *pctldev;
	ovrin::mutex_guard lock(pinctrldev_list_mutex);
	list_for_each_entry(pctldev, &pinctrldev_list, node) {
		struct pinctrl_gpio_range *range = pinctrl_match_gpio_range(pctldev, gpio);
		if (range) {
			*outdev = pctldev;
			*outrange = range;
			return 0;
		}
	}
	return -EPROBE_DEFER;
}

// A GPIO outside every range: not pin-controlled when some controller has
// a range on its chip (0), else its controller may still come.
int pinctrl_ready_for_gpio_range(unsigned int gpio)
{
	struct gpio_chip *chip = gpiod_to_chip(gpio_to_desc(gpio));
	if (WARN(!chip, "no gpio_chip for gpio%i?", gpio))
		return -EPROBE_DEFER;
	struct pinctrl_dev *pctldev;
	ovrin::mutex_guard lock(pinctrldev_list_mutex);
	list_for_each_entry(pctldev, &pinctrldev_list, node) {
		struct pinctrl_gpio_range *range;
		ovrin::mutex_guard dev_lock(pctldev->mutex);
		list_for_each_entry(range, &pctldev->gpio_ranges, node) {
			if (range->base + range->npins - 1 < unsigned(chip->base) ||
			    range->base > unsigned(chip->base) + chip->ngpio - 1)
				continue;
			return 0;
		}
	}
	return -EPROBE_DEFER;
}

int pinctrl_gpio_direction(unsigned int gpio, bool input)
{
	struct pinctrl_dev *pctldev;
	struct pinctrl_gpio_range *range;
	int ret = pinctrl_get_device_gpio_range(gpio, &pctldev, &range);
	if (ret)
		return ret;
	ovrin::mutex_guard lock(pctldev->mutex);
	return pinmux_gpio_direction(pctldev, range, gpio_to_pin(range, gpio), input);
}

} // namespace

extern "C" {

struct pinctrl_gpio_range *pinctrl_match_gpio_range(struct pinctrl_dev *pctldev, unsigned int gpio)
{
	struct pinctrl_gpio_range *range;
	ovrin::mutex_guard lock(pctldev->mutex);
	list_for_each_entry(range, &pctldev->gpio_ranges, node)
		if (gpio >= range->base && gpio < range->base + range->npins)
			return range;
	return nullptr;
}

struct pinctrl_gpio_range *pinctrl_find_gpio_range_from_pin_nolock(struct pinctrl_dev *pctldev, unsigned int pin)
{
	struct pinctrl_gpio_range *range;
	list_for_each_entry(range, &pctldev->gpio_ranges, node) {
		if (range->pins) {
			for (unsigned int a = 0; a < range->npins; a++)
				if (range->pins[a] == pin)
					return range;
		} else if (pin >= range->pin_base && pin < range->pin_base + range->npins) {
			return range;
		}
	}
	return nullptr;
}

struct pinctrl_gpio_range *pinctrl_find_gpio_range_from_pin(struct pinctrl_dev *pctldev, unsigned int pin)
{
	ovrin::mutex_guard lock(pctldev->mutex);
	return pinctrl_find_gpio_range_from_pin_nolock(pctldev, pin);
}

bool pinctrl_gpio_can_use_line(unsigned int gpio)
{
	struct pinctrl_dev *pctldev;
	struct pinctrl_gpio_range *range;
	if (pinctrl_get_device_gpio_range(gpio, &pctldev, &range))
		return true;
	ovrin::mutex_guard lock(pctldev->mutex);
	return pinmux_can_be_used_for_gpio(pctldev, gpio_to_pin(range, gpio));
}

int pinctrl_gpio_request(unsigned int gpio)
{
	struct pinctrl_dev *pctldev;
	struct pinctrl_gpio_range *range;
	if (pinctrl_get_device_gpio_range(gpio, &pctldev, &range))
		return pinctrl_ready_for_gpio_range(gpio);
	ovrin::mutex_guard lock(pctldev->mutex);
	return pinmux_request_gpio(pctldev, range, gpio_to_pin(range, gpio), gpio);
}

void pinctrl_gpio_free(unsigned int gpio)
{
	struct pinctrl_dev *pctldev;
	struct pinctrl_gpio_range *range;
	if (pinctrl_get_device_gpio_range(gpio, &pctldev, &range))
		return;
	ovrin::mutex_guard lock(pctldev->mutex);
	pinmux_free_gpio(pctldev, gpio_to_pin(range, gpio), range);
}

int pinctrl_gpio_direction_input(unsigned int gpio)
{
	return pinctrl_gpio_direction(gpio, true);
}

int pinctrl_gpio_direction_output(unsigned int gpio)
{
	return pinctrl_gpio_direction(gpio, false);
}

int pinctrl_gpio_set_config(unsigned int gpio, unsigned long config)
{
	struct pinctrl_dev *pctldev;
	struct pinctrl_gpio_range *range;
	int ret = pinctrl_get_device_gpio_range(gpio, &pctldev, &range);
	if (ret)
		return ret;
	ovrin::mutex_guard lock(pctldev->mutex);
	unsigned long configs[] = {config};
	return pinconf_set_config(pctldev, gpio_to_pin(range, gpio), configs, 1);
}

} // extern "C"

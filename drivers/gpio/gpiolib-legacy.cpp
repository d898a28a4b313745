// The legacy interface by global GPIO number, over the descriptors.
#include "gpiolib.h"

#include <ovrin/errno.h>
#include <ovrin/gpio.h>

extern "C" {

void gpio_free(unsigned int gpio)
{
	gpiod_free(gpio_to_desc(gpio));
}

int gpio_request_one(unsigned int gpio, unsigned long flags, const char *label)
{
	struct gpio_desc *desc = gpio_to_desc(gpio);
	// Not yet provided: its chip may still register.
	if (!desc && gpio_is_valid(int(gpio)))
		return -EPROBE_DEFER;
	// Beyond the number space: the look-up has warned already.
	if (!desc)
		return 0;
	int err = gpiod_request(desc, label);
	if (err < 0)
		return err;
	if (flags & GPIOF_OPEN_DRAIN)
		set_bit(DESC_OPEN_DRAIN, &desc->flags);
	if (flags & GPIOF_OPEN_SOURCE)
		set_bit(DESC_OPEN_SOURCE, &desc->flags);
	if (flags & GPIOF_ACTIVE_LOW)
		set_bit(DESC_ACTIVE_LOW, &desc->flags);
	if (flags & GPIOF_DIR_IN)
		err = gpiod_direction_input(desc);
	else
		err = gpiod_direction_output_raw(desc, (flags & GPIOF_INIT_HIGH) ? 1 : 0);
	if (err)
		goto free_gpio;
	if (flags & GPIOF_EXPORT) {
		err = gpiod_export(desc, flags & GPIOF_EXPORT_CHANGEABLE);
		if (err)
			goto free_gpio;
	}
	return 0;
free_gpio:
	gpiod_free(desc);
	return err;
}

int gpio_request(unsigned int gpio, const char *label)
{
	struct gpio_desc *desc = gpio_to_desc(gpio);
	if (!desc && gpio_is_valid(int(gpio)))
		return -EPROBE_DEFER;
	if (!desc)
		return 0;
	return gpiod_request(desc, label);
}

int gpio_request_array(const struct gpio *array, size_t num)
{
	size_t i;
	int err = 0;
	for (i = 0; i < num; i++) {
		err = gpio_request_one(array[i].gpio, array[i].flags, array[i].label);
		if (err)
			break;
	}
	if (!err)
		return 0;
	while (i--)
		gpio_free(array[i].gpio);
	return err;
}

void gpio_free_array(const struct gpio *array, size_t num)
{
	while (num--)
		gpio_free((array++)->gpio);
}

} // extern "C"

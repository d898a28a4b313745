// Stand-in for the GPIO sysfs interface until it is built: there is no
// "gpio" class, so a chip registers nothing there and no line can be
// exported (-ENOSYS, as a system without the interface answers).
#include <ovrin/errno.h>

#include "../drivers/gpio/gpiolib.h"

extern "C" {

int gpiochip_sysfs_register(struct gpio_device *)
{
	return 0;
}

void gpiochip_sysfs_unregister(struct gpio_device *) {}

int gpiod_export(struct gpio_desc *, bool)
{
	return -ENOSYS;
}

void gpiod_unexport(struct gpio_desc *) {}

} // extern "C"

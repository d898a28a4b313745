// Stand-in for the GPIO character device until it is built: a chip's
// device joins the "gpio" bus (gpiochipN) with no device number, node or
// ioctls, and leaves it again when the chip goes.
#include <ovrin/device.h>

#include "../drivers/gpio/gpiolib.h"

extern "C" {

int gpiolib_cdev_register(struct gpio_device *gdev, dev_t)
{
	return device_add(&gdev->dev);
}

void gpiolib_cdev_unregister(struct gpio_device *gdev)
{
	if (device_is_registered(&gdev->dev))
		device_del(&gdev->dev);
}

} // extern "C"

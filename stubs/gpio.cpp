// Stand-in for the GPIO core's legacy number interface until the GPIO
// layer is built: 64 lines whose requests, labels and directions are only
// recorded; no chip drives them, and none has an interrupt unless a test
// maps the lines onto interrupt numbers of its own.
#include <ovrin/errno.h>
#include <ovrin/gpio.h>

#include "gpio.h"

extern "C" {

constinit struct stub_gpio_state stub_gpio = {.irq_base = -1};

int gpio_request(unsigned int gpio, const char *label)
{
	if (gpio >= STUB_GPIO_LINES)
		return -EINVAL;
	if (stub_gpio.fail_request & (1ULL << gpio))
		return -EBUSY;
	if (stub_gpio.requested & (1ULL << gpio))
		return -EBUSY;
	stub_gpio.requested |= 1ULL << gpio;
	stub_gpio.label[gpio] = label ? label : "?";
	return 0;
}

void gpio_free(unsigned int gpio)
{
	if (gpio >= STUB_GPIO_LINES)
		return;
	stub_gpio.requested &= ~(1ULL << gpio);
	stub_gpio.input &= ~(1ULL << gpio);
	stub_gpio.label[gpio] = nullptr;
}

int gpio_direction_input(unsigned int gpio)
{
	if (gpio >= STUB_GPIO_LINES || !(stub_gpio.requested & (1ULL << gpio)))
		return -EINVAL;
	stub_gpio.input |= 1ULL << gpio;
	return 0;
}

int gpio_to_irq(unsigned int gpio)
{
	if (gpio >= STUB_GPIO_LINES || stub_gpio.irq_base < 0)
		return -ENXIO;
	return stub_gpio.irq_base + int(gpio);
}

} // extern "C"

// Stand-in for the GPIO core's chip registry until the GPIO layer is
// built: up to eight registered chips are kept with their driver data;
// nothing routes the legacy number interface (gpio.cpp) to them, so a line
// counts as requested when that interface recorded a request of its
// number.
#include <ovrin/errno.h>
#include <ovrin/gpio_driver.h>

#include "gpio.h"

namespace {

struct registered {
	struct gpio_chip *chip;
	void *data;
};

constinit registered chips[8];

} // namespace

extern "C" {

int gpiochip_add_data(struct gpio_chip *gc, void *data)
{
	for (auto &r : chips) {
		if (!r.chip) {
			r = {gc, data};
			return 0;
		}
	}
	return -ENOSPC;
}

void *gpiochip_get_data(struct gpio_chip *gc)
{
	for (const auto &r : chips)
		if (r.chip == gc)
			return r.data;
	return nullptr;
}

const char *gpiochip_is_requested(struct gpio_chip *gc, unsigned int offset)
{
	unsigned int gpio = unsigned(gc->base) + offset;
	if (offset >= gc->ngpio || gpio >= STUB_GPIO_LINES || !(stub_gpio.requested & (1ULL << gpio)))
		return nullptr;
	return stub_gpio.label[gpio];
}

} // extern "C"

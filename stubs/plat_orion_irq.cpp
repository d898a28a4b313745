// Stand-in for the Orion platform layer's legacy interrupt controller and
// GPIO banks until they are built: the main controller's sources are all
// masked and stay so (no interrupt chip is made, so no line can be
// requested), and no GPIO bank is made; a pin's GPIO directions are only
// recorded.
#include <asm/io.h>
#include <asm/plat-orion.h>

#include "plat_orion.h"

extern "C" {

int stub_gpio_valid_mode[64];

void orion_gpio_set_valid(unsigned int pin, int mode)
{
	if (pin < 64)
		stub_gpio_valid_mode[pin] = mode;
}

} // extern "C"

namespace plat_orion {

void orion_irq_init(unsigned int, void __iomem *maskaddr)
{
	writel_relaxed(0, maskaddr);
}

void orion_gpio_init(struct device_node *, int, int, void __iomem *, int, int, const int[4]) {}

} // namespace plat_orion

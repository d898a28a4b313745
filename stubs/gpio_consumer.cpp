// Stand-in for the GPIO consumer interface until the GPIO core is built: no
// device has any line, and driving none does nothing.
#include <ovrin/gpio_consumer.h>

extern "C" {

struct gpio_desc *devm_gpiod_get_optional(struct device *, const char *, enum gpiod_flags)
{
	return nullptr;
}

void gpiod_set_value_cansleep(struct gpio_desc *, int) {}

} // extern "C"

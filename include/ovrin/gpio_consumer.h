// General-purpose I/O lines as their consumers see them: descriptors asked
// for by function name on a device.
#pragma once

#include <ovrin/compiler.h>

struct device;
struct gpio_desc;

// Request flags: bit 0 sets the direction, bit 1 makes it an output, bit 2
// the output's first value.
enum gpiod_flags {
	GPIOD_ASIS = 0,
	GPIOD_IN = 1,
	GPIOD_OUT_LOW = 3,
	GPIOD_OUT_HIGH = 7,
};

__BEGIN_DECLS
// The device's line for a function, released with the device; NULL when
// the device names none.
struct gpio_desc *devm_gpiod_get_optional(struct device *dev, const char *con_id, enum gpiod_flags flags);
void gpiod_set_value_cansleep(struct gpio_desc *desc, int value);
__END_DECLS

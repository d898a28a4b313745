// GPIO lines by their global number: the legacy consumer interface that
// board code uses.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// 0, -EBUSY when the line is taken, -EINVAL for a number no chip has.
int gpio_request(unsigned int gpio, const char *label);
void gpio_free(unsigned int gpio);
int gpio_direction_input(unsigned int gpio);
// The line's interrupt number, or a negative errno.
int gpio_to_irq(unsigned int gpio);
__END_DECLS

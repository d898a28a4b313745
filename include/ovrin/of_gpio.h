// GPIO lines named by device-tree properties, as legacy numbers: what
// drivers that still take a line by number read from a node.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device_node;

// Flags of the cell after the line number in the two-cell binding.
enum of_gpio_flags : u32 {
	OF_GPIO_ACTIVE_LOW = 0x1,
	OF_GPIO_SINGLE_ENDED = 0x2,
	OF_GPIO_OPEN_DRAIN = 0x4,
	OF_GPIO_TRANSITORY = 0x8,
	OF_GPIO_PULL_UP = 0x10,
	OF_GPIO_PULL_DOWN = 0x20,
};

__BEGIN_DECLS
// The number of the index-th line of list_name with its flags, or a
// negative errno (-EPROBE_DEFER while its chip is missing).
int of_get_named_gpio_flags(const struct device_node *np, const char *list_name, int index, u32 *flags);
__END_DECLS

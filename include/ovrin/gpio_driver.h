// General-purpose I/O controllers as their drivers describe them: a chip of
// ngpio lines from a global number base, with the operations the GPIO core
// calls on its lines (offsets relative to the chip).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct device;
struct device_node;
struct seq_file;

struct gpio_chip {
	const char *label;
	struct device *parent;
	int (*request)(struct gpio_chip *gc, unsigned int offset);
	void (*free)(struct gpio_chip *gc, unsigned int offset);
	int (*direction_input)(struct gpio_chip *gc, unsigned int offset);
	int (*direction_output)(struct gpio_chip *gc, unsigned int offset, int value);
	int (*get)(struct gpio_chip *gc, unsigned int offset);
	void (*set)(struct gpio_chip *gc, unsigned int offset, int value);
	int (*to_irq)(struct gpio_chip *gc, unsigned int offset);
	void (*dbg_show)(struct seq_file *s, struct gpio_chip *gc);
	int base;
	u16 ngpio;
	bool can_sleep;
	struct device_node *of_node;
};

__BEGIN_DECLS
// Registers the chip with its driver data: 0 or a negative errno.
int gpiochip_add_data(struct gpio_chip *gc, void *data);
void *gpiochip_get_data(struct gpio_chip *gc);
// The label of the line's request, or null when it is not requested.
const char *gpiochip_is_requested(struct gpio_chip *gc, unsigned int offset);
__END_DECLS

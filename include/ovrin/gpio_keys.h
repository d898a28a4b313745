// The board data of the "gpio-keys" platform device: buttons and switches
// on GPIO lines, each reported as an input event of its type and code.
#pragma once

#include <ovrin/types.h>

struct gpio_keys_button {
	unsigned int code; // key or switch code
	int gpio;
	int active_low;
	const char *desc;
	unsigned int type; // EV_KEY (the default, 0 taken as it) or EV_SW
	int wakeup;
	int debounce_interval;
	bool can_disable;
	int value;
	unsigned int irq;
};

struct gpio_keys_platform_data {
	const struct gpio_keys_button *buttons;
	int nbuttons;
	unsigned int poll_interval;
	unsigned int rep : 1;
	const char *name;
};

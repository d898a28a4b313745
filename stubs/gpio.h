// Test hooks of the GPIO stand-in (gpio.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define STUB_GPIO_LINES 64

struct stub_gpio_state {
	u64 requested;                       // bit n: line n is requested
	u64 input;                           // bit n: line n was made an input
	u64 fail_request;                    // bit n: requests of line n fail (-EBUSY)
	const char *label[STUB_GPIO_LINES];  // the requesters' labels
	int irq_base;                        // line n's interrupt is irq_base + n; < 0: none
};

__BEGIN_DECLS
extern struct stub_gpio_state stub_gpio;
__END_DECLS

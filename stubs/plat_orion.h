// Test hooks of the Orion platform layer's stand-in (plat_orion_irq.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The last GPIO directions each pin was given (bit 0 input, bit 1 output).
extern int stub_gpio_valid_mode[64];
__END_DECLS

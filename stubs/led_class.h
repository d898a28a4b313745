// Test hooks of the LED class stand-in (led_class.cpp).
#pragma once

#include <ovrin/compiler.h>

struct led_classdev;

__BEGIN_DECLS
// The registered LED of that name, or NULL.
struct led_classdev *stub_led_find(const char *name);
__END_DECLS

// Test hooks of the LED trigger stand-in (led_triggers.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The brightness last reported to the trigger of that name, or -1 when
// no such trigger is registered.
int stub_led_trigger_brightness(const char *name);
// Registered triggers, and the name of the i-th in table order.
int stub_led_trigger_count(void);
const char *stub_led_trigger_name(unsigned int i);
// When not 0: counts registrations down; the one that brings it to 0
// fails with -ENOMEM.
extern unsigned int stub_led_trigger_fail_at;
__END_DECLS

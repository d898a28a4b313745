// Test hook on the wake-up stand-in.
#pragma once

#include <ovrin/compiler.h>

struct device;

__BEGIN_DECLS
// The wake interrupt recorded for the device, 0 when none.
int stub_wake_irq(struct device *dev);
__END_DECLS

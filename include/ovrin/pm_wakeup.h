// Devices that may wake the system from suspend.
#pragma once

#include <ovrin/compiler.h>

struct device;

__BEGIN_DECLS
int device_set_wakeup_capable(struct device *dev, bool capable);
// The device can wake the system and user space lets it.
bool device_may_wakeup(struct device *dev);
__END_DECLS

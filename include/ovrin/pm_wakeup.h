// Devices that may wake the system from suspend.
#pragma once

#include <ovrin/compiler.h>

struct device;

__BEGIN_DECLS
int device_set_wakeup_capable(struct device *dev, bool capable);
// Lets a capable device wake the system or not: 0, or -EINVAL when it
// cannot.
int device_set_wakeup_enable(struct device *dev, bool enable);
// Capable and enabled, or neither.
int device_init_wakeup(struct device *dev, bool enable);
// The device can wake the system and user space lets it.
bool device_may_wakeup(struct device *dev);
__END_DECLS

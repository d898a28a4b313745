// Devices that may wake the system from suspend, and their wake interrupts.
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
bool device_can_wakeup(struct device *dev);
// The device can wake the system and user space lets it.
bool device_may_wakeup(struct device *dev);
// The interrupt that wakes the system for the device: -EINVAL for a
// negative number, -EEXIST when the device has one already.
int dev_pm_set_wake_irq(struct device *dev, int irq);
void dev_pm_clear_wake_irq(struct device *dev);
__END_DECLS

// Stand-in for wake-up sources until system suspend is built: a device
// records whether it can wake the system and whether user space lets it,
// but nothing counts wake-up events.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/pm_wakeup.h>

extern "C" {

int device_set_wakeup_capable(struct device *dev, bool capable)
{
	dev->power.can_wakeup = capable;
	if (!capable)
		dev->power.should_wakeup = false;
	return 0;
}

int device_set_wakeup_enable(struct device *dev, bool enable)
{
	if (!dev->power.can_wakeup)
		return -EINVAL;
	dev->power.should_wakeup = enable;
	return 0;
}

int device_init_wakeup(struct device *dev, bool enable)
{
	device_set_wakeup_capable(dev, enable);
	return enable ? device_set_wakeup_enable(dev, true) : 0;
}

bool device_may_wakeup(struct device *dev)
{
	return dev->power.can_wakeup && dev->power.should_wakeup;
}

} // extern "C"

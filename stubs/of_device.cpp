// Stand-in for device creation from the device tree until it is built:
// a device's node adds no uevent variables and gives no modalias (-ENODEV,
// so the bus's own MODALIAS is used), and DMA needs no set-up.
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/of_device.h>

extern "C" void of_device_uevent(struct device *, struct kobj_uevent_env *)
{
}

extern "C" int of_device_uevent_modalias(struct device *, struct kobj_uevent_env *)
{
	return -ENODEV;
}

extern "C" ssize_t of_device_modalias(struct device *, char *, ssize_t)
{
	return -ENODEV;
}

extern "C" int of_dma_configure_id(struct device *, struct device_node *, bool, const u32 *)
{
	return 0;
}

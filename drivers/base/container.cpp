// The container subsystem (/sys/devices/system/container): the bus that
// groups devices standing for a whole unit of hardware.  No device of this
// system registers on it.
#include <ovrin/cpu_device.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>

struct container_dev {
	struct device dev;
	int (*offline)(struct container_dev *cdev);
};

namespace {

int trivial_online(struct device *)
{
	return 0;
}

int container_offline(struct device *dev)
{
	struct container_dev *cdev = container_of(dev, struct container_dev, dev);
	return cdev->offline ? cdev->offline(cdev) : 0;
}

} // namespace

constinit struct bus_type container_subsys = {
	.name = "container",
	.dev_name = "container",
	.online = trivial_online,
	.offline = container_offline,
};

extern "C" void __init container_dev_init(void)
{
	int ret = subsys_system_register(&container_subsys, nullptr);
	if (ret)
		pr_err("%s() failed: %d\n", __func__, ret);
}

// The "devlink" class: each device link is a device of it, with the
// files that show the link's state and flags, and symbolic links between
// the link and its two ends ("supplier", "consumer" in the link's folder,
// "consumer:BUS:NAME" and "supplier:BUS:NAME" in the ends').
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "base.h"

namespace {

ssize_t status_show(struct device *dev, struct device_attribute *, char *buf)
{
	const char *output;
	switch (to_devlink(dev)->status) {
	case DL_STATE_NONE:
		output = "not tracked";
		break;
	case DL_STATE_DORMANT:
		output = "dormant";
		break;
	case DL_STATE_AVAILABLE:
		output = "available";
		break;
	case DL_STATE_CONSUMER_PROBE:
		output = "consumer probing";
		break;
	case DL_STATE_ACTIVE:
		output = "active";
		break;
	case DL_STATE_SUPPLIER_UNBIND:
		output = "supplier unbinding";
		break;
	default:
		output = "unknown";
		break;
	}
	return sysfs_emit(buf, "%s\n", output);
}
DEVICE_ATTR_RO(status);

ssize_t auto_remove_on_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct device_link *link = to_devlink(dev);
	const char *output;
	if (device_link_test(link, DL_FLAG_AUTOREMOVE_SUPPLIER))
		output = "supplier unbind";
	else if (device_link_test(link, DL_FLAG_AUTOREMOVE_CONSUMER))
		output = "consumer unbind";
	else
		output = "never";
	return sysfs_emit(buf, "%s\n", output);
}
DEVICE_ATTR_RO(auto_remove_on);

ssize_t runtime_pm_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", device_link_test(to_devlink(dev), DL_FLAG_PM_RUNTIME));
}
DEVICE_ATTR_RO(runtime_pm);

ssize_t sync_state_only_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", device_link_test(to_devlink(dev), DL_FLAG_SYNC_STATE_ONLY));
}
DEVICE_ATTR_RO(sync_state_only);

constinit struct attribute *devlink_attrs[] = {
	&dev_attr_status.attr,
	&dev_attr_auto_remove_on.attr,
	&dev_attr_runtime_pm.attr,
	&dev_attr_sync_state_only.attr,
	nullptr,
};
constinit const struct attribute_group devlink_group = {.attrs = devlink_attrs};
constinit const struct attribute_group *devlink_groups[] = {&devlink_group, nullptr};

} // namespace

constinit struct class_ devlink_class = {
	.name = "devlink",
	.dev_groups = devlink_groups,
	.dev_release = devlink_dev_release,
};

namespace {

int devlink_add_symlinks(struct device *dev, struct class_interface *)
{
	struct device_link *link = to_devlink(dev);
	struct device *sup = link->supplier;
	struct device *con = link->consumer;
	size_t len = strlen(dev_bus_name(sup)) + strlen(dev_name(sup));
	size_t clen = strlen(dev_bus_name(con)) + strlen(dev_name(con));
	len = (len > clen ? len : clen) + strlen("supplier:") + 2;
	char *buf = static_cast<char *>(kzalloc(len, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret = sysfs_create_link(&link->link_dev.kobj, &sup->kobj, "supplier");
	if (ret)
		goto out;
	ret = sysfs_create_link(&link->link_dev.kobj, &con->kobj, "consumer");
	if (ret)
		goto err_con;
	snprintf(buf, len, "consumer:%s:%s", dev_bus_name(con), dev_name(con));
	ret = sysfs_create_link(&sup->kobj, &link->link_dev.kobj, buf);
	if (ret)
		goto err_con_dev;
	snprintf(buf, len, "supplier:%s:%s", dev_bus_name(sup), dev_name(sup));
	ret = sysfs_create_link(&con->kobj, &link->link_dev.kobj, buf);
	if (ret)
		goto err_sup_dev;
	goto out;
err_sup_dev:
	snprintf(buf, len, "consumer:%s:%s", dev_bus_name(con), dev_name(con));
	sysfs_remove_link(&sup->kobj, buf);
err_con_dev:
	sysfs_remove_link(&link->link_dev.kobj, "consumer");
err_con:
	sysfs_remove_link(&link->link_dev.kobj, "supplier");
out:
	kfree(buf);
	return ret;
}

void devlink_remove_symlinks(struct device *dev, struct class_interface *)
{
	struct device_link *link = to_devlink(dev);
	struct device *sup = link->supplier;
	struct device *con = link->consumer;
	sysfs_remove_link(&link->link_dev.kobj, "consumer");
	sysfs_remove_link(&link->link_dev.kobj, "supplier");
	size_t len = strlen(dev_bus_name(sup)) + strlen(dev_name(sup));
	size_t clen = strlen(dev_bus_name(con)) + strlen(dev_name(con));
	len = (len > clen ? len : clen) + strlen("supplier:") + 2;
	char *buf = static_cast<char *>(kzalloc(len, GFP_KERNEL));
	if (!buf) {
		WARN(1, "Unable to properly free device link symlinks!\n");
		return;
	}
	if (device_is_registered(con)) {
		snprintf(buf, len, "supplier:%s:%s", dev_bus_name(sup), dev_name(sup));
		sysfs_remove_link(&con->kobj, buf);
	}
	snprintf(buf, len, "consumer:%s:%s", dev_bus_name(con), dev_name(con));
	sysfs_remove_link(&sup->kobj, buf);
	kfree(buf);
}

constinit struct class_interface devlink_class_intf = {
	.class_ = &devlink_class,
	.add_dev = devlink_add_symlinks,
	.remove_dev = devlink_remove_symlinks,
};

} // namespace

extern "C" int devlink_class_init(void)
{
	int ret = class_register(&devlink_class);
	if (ret)
		return ret;
	ret = class_interface_register(&devlink_class_intf);
	if (ret)
		class_unregister(&devlink_class);
	return ret;
}
postcore_initcall(devlink_class_init);

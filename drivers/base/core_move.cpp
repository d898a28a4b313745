// The device core's later steps: renaming a device, moving it to another
// parent, its online state and the hot-plug lock, system shutdown, the
// device's log messages and the core's start-up.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/errname.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kstrtox.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/printk.h>
#include <ovrin/printk_ringbuffer.h>
#include <ovrin/timer.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include <asm/memory.h>

#include "base.h"

namespace {

constinit DEFINE_MUTEX(device_hotplug_lock);

void set_dev_info(const struct device *dev, struct dev_printk_info *info)
{
	memset(info, 0, sizeof(*info));
	const char *subsys;
	if (dev->class_)
		subsys = dev->class_->name;
	else if (dev->bus)
		subsys = dev->bus->name;
	else
		return;
	strscpy(info->subsystem, subsys, sizeof(info->subsystem));
	if (MAJOR(dev->devt)) {
		char c = strcmp(subsys, "block") == 0 ? 'b' : 'c';
		snprintf(info->device, sizeof(info->device), "%c%u:%u", c, MAJOR(dev->devt), MINOR(dev->devt));
	} else {
		snprintf(info->device, sizeof(info->device), "+%s:%s", subsys, dev_name(dev));
	}
}

__printf(3, 0) void __dev_printk(const char *level, const struct device *dev, const char *fmt, va_list args)
{
	struct va_format vaf = {fmt, &args};
	int lvl = level[0] == KERN_SOH_ASCII && level[1] >= '0' && level[1] <= '7' ? level[1] - '0' : -1;
	if (dev)
		dev_printk_emit(lvl, dev, "%s %s: %pV", dev_driver_string(dev), dev_name(dev), &vaf);
	else
		printk("%s(NULL device *): %pV", level, &vaf);
}

} // namespace

// ---- renaming, moving, online state ----

extern "C" int device_rename(struct device *dev, const char *new_name)
{
	struct kobject *kobj = &dev->kobj;
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	pr_debug("device: '%s': %s: renaming to '%s'\n", dev_name(dev), __func__, new_name);
	int error;
	char *old_device_name = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!old_device_name) {
		error = -ENOMEM;
		goto out;
	}
	if (dev->class_) {
		error = sysfs_rename_link_ns(&dev->class_->p->subsys.kobj, kobj, old_device_name, new_name,
					     kobject_namespace(kobj));
		if (error)
			goto out;
	}
	error = kobject_rename(kobj, new_name);
out:
	put_device(dev);
	kfree(old_device_name);
	return error;
}

extern "C" int device_move(struct device *dev, struct device *new_parent, enum dpm_order dpm_order)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	int error;
	struct device *old_parent;
	struct kobject *new_parent_kobj;

	new_parent = get_device(new_parent);
	new_parent_kobj = get_device_parent(dev, new_parent);
	if (IS_ERR(new_parent_kobj)) {
		error = int(PTR_ERR(new_parent_kobj));
		put_device(new_parent);
		goto out;
	}
	pr_debug("device: '%s': %s: moving to '%s'\n", dev_name(dev), __func__,
		 new_parent ? dev_name(new_parent) : "<NULL>");
	error = kobject_move(&dev->kobj, new_parent_kobj);
	if (error) {
		cleanup_glue_dir(dev, new_parent_kobj);
		put_device(new_parent);
		goto out;
	}
	old_parent = dev->parent;
	dev->parent = new_parent;
	if (old_parent)
		klist_remove(&dev->p->knode_parent);
	if (new_parent)
		klist_add_tail(&dev->p->knode_parent, &new_parent->p->klist_children);
	if (dev->class_) {
		if (old_parent)
			sysfs_remove_link(&dev->kobj, "device");
		error = new_parent ? sysfs_create_link(&dev->kobj, &new_parent->kobj, "device") : 0;
		if (error) {
			if (old_parent) {
				// Put everything back where it was.
				if (!kobject_move(&dev->kobj, &old_parent->kobj)) {
					if (new_parent)
						klist_remove(&dev->p->knode_parent);
					dev->parent = old_parent;
					klist_add_tail(&dev->p->knode_parent, &old_parent->p->klist_children);
					(void)sysfs_create_link(&dev->kobj, &old_parent->kobj, "device");
				}
			}
			cleanup_glue_dir(dev, new_parent_kobj);
			put_device(new_parent);
			goto out;
		}
	}
	switch (dpm_order) {
	case DPM_ORDER_NONE:
		break;
	case DPM_ORDER_DEV_AFTER_PARENT:
		if (new_parent) {
			pr_debug("devices_kset: Moving %s after %s\n", dev_name(dev), dev_name(new_parent));
			ovrin::spin_lock_guard g(devices_kset->list_lock);
			list_move(&dev->kobj.entry, &new_parent->kobj.entry);
		}
		break;
	case DPM_ORDER_PARENT_BEFORE_DEV:
		if (new_parent) {
			pr_debug("devices_kset: Moving %s before %s\n", dev_name(new_parent), dev_name(dev));
			ovrin::spin_lock_guard g(devices_kset->list_lock);
			list_move_tail(&new_parent->kobj.entry, &dev->kobj.entry);
		}
		break;
	case DPM_ORDER_DEV_LAST: {
		pr_debug("devices_kset: Moving %s to end of list\n", dev_name(dev));
		ovrin::spin_lock_guard g(devices_kset->list_lock);
		list_move_tail(&dev->kobj.entry, &devices_kset->list);
		break;
	}
	}
	put_device(old_parent);
out:
	put_device(dev);
	return error;
}

extern "C" int device_change_owner(struct device *dev, kuid_t kuid, kgid_t kgid)
{
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	struct kobject *kobj = &dev->kobj;
	int error = sysfs_change_owner(kobj, kuid, kgid);
	if (!error)
		error = sysfs_file_change_owner(kobj, dev_attr_uevent.attr.name, kuid, kgid);
	if (!error && dev->class_)
		error = sysfs_groups_change_owner(kobj, dev->class_->dev_groups, kuid, kgid);
	if (!error && dev->type)
		error = sysfs_groups_change_owner(kobj, dev->type->groups, kuid, kgid);
	if (!error)
		error = sysfs_groups_change_owner(kobj, dev->groups, kuid, kgid);
	if (!error && device_supports_offline(dev) && !dev->offline_disabled)
		error = sysfs_file_change_owner(kobj, dev_attr_online.attr.name, kuid, kgid);
	// Only class devices come here: their link in the class directory.
	if (!error && dev->class_)
		error = sysfs_link_change_owner(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev), kuid, kgid);
	put_device(dev);
	return error;
}

extern "C" bool device_supports_offline(struct device *dev)
{
	return dev->bus && dev->bus->offline && dev->bus->online;
}

extern "C" void lock_device_hotplug(void)
{
	mutex_lock(&device_hotplug_lock);
}

extern "C" void unlock_device_hotplug(void)
{
	mutex_unlock(&device_hotplug_lock);
}

extern "C" int lock_device_hotplug_sysfs(void)
{
	if (mutex_trylock(&device_hotplug_lock))
		return 0;
	msleep(5);
	return -ERESTARTNOINTR;
}

namespace {
int device_check_offline(struct device *dev, void *)
{
	int ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;
	return device_supports_offline(dev) && !dev->offline ? -EBUSY : 0;
}
} // namespace

extern "C" int device_offline(struct device *dev)
{
	if (dev->offline_disabled)
		return -EPERM;
	int ret = device_for_each_child(dev, nullptr, device_check_offline);
	if (ret)
		return ret;
	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = 1;
		} else {
			ret = dev->bus->offline(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_OFFLINE);
				dev->offline = true;
			}
		}
	}
	device_unlock(dev);
	return ret;
}

extern "C" int device_online(struct device *dev)
{
	int ret = 0;
	device_lock(dev);
	if (device_supports_offline(dev)) {
		if (dev->offline) {
			ret = dev->bus->online(dev);
			if (!ret) {
				kobject_uevent(&dev->kobj, KOBJ_ONLINE);
				dev->offline = false;
			}
		} else {
			ret = 1;
		}
	}
	device_unlock(dev);
	return ret;
}

// ---- shutdown ----

extern "C" void device_shutdown(void)
{
	wait_for_device_probe();
	device_block_probing();

	spin_lock(&devices_kset->list_lock);
	while (!list_empty(&devices_kset->list)) {
		struct device *dev = list_entry(devices_kset->list.prev, struct device, kobj.entry);
		struct device *parent = get_device(dev->parent);
		get_device(dev);
		list_del_init(&dev->kobj.entry);
		spin_unlock(&devices_kset->list_lock);

		if (parent)
			device_lock(parent);
		device_lock(dev);
		if (dev->class_ && dev->class_->shutdown_pre) {
			if (initcall_debug)
				dev_info(dev, "shutdown_pre\n");
			dev->class_->shutdown_pre(dev);
		}
		if (dev->bus && dev->bus->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->bus->shutdown(dev);
		} else if (dev->driver && dev->driver->shutdown) {
			if (initcall_debug)
				dev_info(dev, "shutdown\n");
			dev->driver->shutdown(dev);
		}
		device_unlock(dev);
		if (parent)
			device_unlock(parent);
		put_device(dev);
		put_device(parent);
		spin_lock(&devices_kset->list_lock);
	}
	spin_unlock(&devices_kset->list_lock);
}

// ---- log messages ----

extern "C" int dev_vprintk_emit(int level, const struct device *dev, const char *fmt, va_list args)
{
	struct dev_printk_info dev_info;
	set_dev_info(dev, &dev_info);
	return vprintk_emit(0, level, &dev_info, fmt, args);
}

extern "C" int dev_printk_emit(int level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = dev_vprintk_emit(level, dev, fmt, args);
	va_end(args);
	return r;
}

extern "C" void dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	__dev_printk(level, dev, fmt, args);
	va_end(args);
}

#define define_dev_printk_level(func, kern_level)                            \
	extern "C" void func(const struct device *dev, const char *fmt, ...) \
	{                                                                    \
		va_list args;                                                \
		va_start(args, fmt);                                         \
		__dev_printk(kern_level, dev, fmt, args);                    \
		va_end(args);                                                \
	}

define_dev_printk_level(_dev_emerg, KERN_EMERG) define_dev_printk_level(_dev_alert, KERN_ALERT)
	define_dev_printk_level(_dev_crit, KERN_CRIT) define_dev_printk_level(_dev_err, KERN_ERR)
		define_dev_printk_level(_dev_warn, KERN_WARNING) define_dev_printk_level(_dev_notice, KERN_NOTICE)
			define_dev_printk_level(_dev_info, KERN_INFO)

				extern "C" int dev_err_probe(const struct device *dev, int err, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	if (err != -EPROBE_DEFER)
		dev_err(dev, "error %pe: %pV", ERR_PTR(err), &vaf);
	else
		device_set_deferred_probe_reason(dev, &vaf);
	va_end(args);
	return err;
}

// ---- start-up ----

extern "C" int __init devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, nullptr);
	if (!devices_kset)
		return -ENOMEM;
	dev_kobj = kobject_create_and_add("dev", nullptr);
	if (!dev_kobj)
		goto dev_kobj_err;
	sysfs_dev_block_kobj = kobject_create_and_add("block", dev_kobj);
	if (!sysfs_dev_block_kobj)
		goto block_kobj_err;
	sysfs_dev_char_kobj = kobject_create_and_add("char", dev_kobj);
	if (!sysfs_dev_char_kobj)
		goto char_kobj_err;
	device_link_wq = alloc_workqueue("device_link_wq", 0, 0);
	if (!device_link_wq)
		goto wq_err;
	return 0;
wq_err:
	kobject_put(sysfs_dev_char_kobj);
char_kobj_err:
	kobject_put(sysfs_dev_block_kobj);
block_kobj_err:
	kobject_put(dev_kobj);
dev_kobj_err:
	kset_unregister(devices_kset);
	return -ENOMEM;
}

// Exported to modules.
EXPORT_SYMBOL_GPL(_dev_err);

// The device core: a device's life cycle (initialise, add, delete,
// release), its place in /sys/devices (under its parent, a class's glue
// directory or "virtual"), its standard files and links, its number under
// /sys/dev, its "add" and "remove" uevents, and system shutdown.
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

extern "C" {
constinit struct kset *devices_kset = nullptr;
constinit struct kobject *sysfs_dev_char_kobj = nullptr;
constinit struct kobject *sysfs_dev_block_kobj = nullptr;
constinit struct kobject *virtual_device_parent_kobj = nullptr;
constinit int (*platform_notify)(struct device *dev) = nullptr;
constinit int (*platform_notify_remove)(struct device *dev) = nullptr;
constinit struct workqueue_struct *device_link_wq = nullptr;
}

namespace {

constinit struct kobject *dev_kobj = nullptr;
// Guards the look-up, creation and removal of glue directories.
constinit DEFINE_MUTEX(gdp_mutex);
constinit DEFINE_MUTEX(device_hotplug_lock);

// ---- the device kobject type ----

void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	struct device_private *p = dev->p;

	devres_release_all(dev);
	kfree(dev->dma_range_map);
	dev->dma_range_map = nullptr;

	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->class_ && dev->class_->dev_release)
		dev->class_->dev_release(dev);
	else
		WARN(1, KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed. See Documentation/core-api/kobject.rst.\n",
		     dev_name(dev));
	kfree(p);
}

const void *device_namespace(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	if (dev->class_ && dev->class_->ns_type && dev->class_->namespace_)
		return dev->class_->namespace_(dev);
	return nullptr;
}

void device_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	struct device *dev = kobj_to_dev(kobj);
	if (dev->class_ && dev->class_->get_ownership)
		dev->class_->get_ownership(dev, uid, gid);
}

ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	struct device *dev = kobj_to_dev(kobj);
	if (!dev_attr->show)
		return -EIO;
	ssize_t ret = dev_attr->show(dev, dev_attr, buf);
	if (ret >= ssize_t(PAGE_SIZE))
		printk("dev_attr_show: %pS returned bad count\n", dev_attr->show);
	return ret;
}

ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	struct device *dev = kobj_to_dev(kobj);
	return dev_attr->store ? dev_attr->store(dev, dev_attr, buf, count) : -EIO;
}

constinit const struct sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

constinit const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.namespace_ = device_namespace,
	.get_ownership = device_get_ownership,
};

constinit const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

// ---- standard attribute files ----

ssize_t uevent_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct kobject *top_kobj = &dev->kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return 0;
	struct kset *kset = top_kobj->kset;
	if (!kset->uevent_ops || !kset->uevent_ops->uevent)
		return 0;
	if (kset->uevent_ops->filter && !kset->uevent_ops->filter(&dev->kobj))
		return 0;
	struct kobj_uevent_env *env = static_cast<struct kobj_uevent_env *>(kzalloc(sizeof(*env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	device_lock(dev);
	int retval = kset->uevent_ops->uevent(&dev->kobj, env);
	device_unlock(dev);
	ssize_t len = 0;
	if (!retval)
		for (int i = 0; i < env->envp_idx; i++)
			len += sysfs_emit_at(buf, int(len), "%s\n", env->envp[i]);
	kfree(env);
	return len;
}

ssize_t uevent_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&dev->kobj, buf, count);
	if (rc) {
		dev_err(dev, "uevent: failed to send synthetic uevent\n");
		return rc;
	}
	return ssize_t(count);
}
DEVICE_ATTR_RW(uevent);

ssize_t online_show(struct device *dev, struct device_attribute *, char *buf)
{
	device_lock(dev);
	bool val = !dev->offline;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}

ssize_t online_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	bool val;
	int ret = kstrtobool(buf, &val);
	if (ret < 0)
		return ret;
	ret = lock_device_hotplug_sysfs();
	if (ret)
		return ret;
	ret = val ? device_online(dev) : device_offline(dev);
	unlock_device_hotplug();
	return ret < 0 ? ret : ssize_t(count);
}
DEVICE_ATTR_RW(online);

ssize_t removable_show(struct device *dev, struct device_attribute *, char *buf)
{
	const char *loc;
	switch (dev->removable) {
	case DEVICE_REMOVABLE:
		loc = "removable";
		break;
	case DEVICE_FIXED:
		loc = "fixed";
		break;
	default:
		loc = "unknown";
	}
	return sysfs_emit(buf, "%s\n", loc);
}
DEVICE_ATTR_RO(removable);

ssize_t dev_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u:%u\n", MAJOR(dev->devt), MINOR(dev->devt));
}
DEVICE_ATTR_RO(dev);

// ---- placing a device ----

struct class_dir {
	struct kobject kobj;
	struct class_ *class_;
};

void class_dir_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct class_dir, kobj));
}

const struct kobj_ns_type_operations *class_dir_child_ns_type(struct kobject *kobj)
{
	return container_of(kobj, struct class_dir, kobj)->class_->ns_type;
}

constinit const struct kobj_type class_dir_ktype = {
	.release = class_dir_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.child_ns_type = class_dir_child_ns_type,
};

struct kobject *class_dir_create_and_add(struct class_ *cls, struct kobject *parent_kobj)
{
	struct class_dir *dir = static_cast<struct class_dir *>(kzalloc(sizeof(*dir), GFP_KERNEL));
	if (!dir)
		return static_cast<struct kobject *>(ERR_PTR(-ENOMEM));
	dir->class_ = cls;
	kobject_init(&dir->kobj, &class_dir_ktype);
	dir->kobj.kset = &cls->p->glue_dirs;
	int retval = kobject_add(&dir->kobj, parent_kobj, "%s", cls->name);
	if (retval) {
		kobject_put(&dir->kobj);
		return static_cast<struct kobject *>(ERR_PTR(retval));
	}
	return &dir->kobj;
}

struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	if (dev->class_) {
		struct kobject *parent_kobj;
		if (!parent)
			parent_kobj = virtual_device_parent(dev);
		else if (parent->class_ && !dev->class_->ns_type)
			return &parent->kobj;
		else
			parent_kobj = &parent->kobj;
		if (!parent_kobj)
			return static_cast<struct kobject *>(ERR_PTR(-ENOMEM));

		ovrin::mutex_guard g(gdp_mutex);
		struct kobject *k = nullptr;
		{
			struct kobject *it;
			ovrin::spin_lock_guard lg(dev->class_->p->glue_dirs.list_lock);
			list_for_each_entry(it, &dev->class_->p->glue_dirs.list, entry)
				if (it->parent == parent_kobj) {
					k = kobject_get(it);
					break;
				}
		}
		if (k)
			return k;
		return class_dir_create_and_add(dev->class_, parent_kobj);
	}
	if (parent)
		return &parent->kobj;
	if (dev->bus && dev->bus->dev_root)
		return &dev->bus->dev_root->kobj;
	return nullptr;
}

bool live_in_glue_dir(struct kobject *kobj, struct device *dev)
{
	if (!kobj || !dev->class_ || !dev->class_->p)
		return false;
	return kobj->kset == &dev->class_->p->glue_dirs;
}

struct kobject *get_glue_dir(struct device *dev)
{
	return dev->kobj.parent;
}

void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
{
	if (!live_in_glue_dir(glue_dir, dev))
		return;
	ovrin::mutex_guard g(gdp_mutex);
	unsigned int ref = kref_read(&glue_dir->kref);
	WARN_ONCE(!ref, "glue dir without reference");
	if (glue_dir->sd && !glue_dir->sd->dir.subdirs && ref == 1)
		kobject_del(glue_dir);
	kobject_put(glue_dir);
}

int device_add_class_symlinks(struct device *dev)
{
	// A node without a directory (the tree has no sysfs view yet, or the
	// node is not the tree's) has nothing to link to.
	if (of_node_is_attached(dev->of_node)) {
		int error = sysfs_create_link(&dev->kobj, &dev->of_node->kobj, "of_node");
		if (error)
			dev_warn(dev, "Error %d creating of_node link\n", error);
	}
	if (!dev->class_)
		return 0;
	int error = sysfs_create_link(&dev->kobj, &dev->class_->p->subsys.kobj, "subsystem");
	if (error)
		goto out_devnode;
	if (dev->parent) {
		error = sysfs_create_link(&dev->kobj, &dev->parent->kobj, "device");
		if (error)
			goto out_subsys;
	}
	error = sysfs_create_link(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_device;
	return 0;
out_device:
	sysfs_remove_link(&dev->kobj, "device");
out_subsys:
	sysfs_remove_link(&dev->kobj, "subsystem");
out_devnode:
	sysfs_remove_link(&dev->kobj, "of_node");
	return error;
}

void device_remove_class_symlinks(struct device *dev)
{
	if (dev->of_node)
		sysfs_remove_link(&dev->kobj, "of_node");
	if (!dev->class_)
		return;
	if (dev->parent)
		sysfs_remove_link(&dev->kobj, "device");
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_delete_link(&dev->class_->p->subsys.kobj, &dev->kobj, dev_name(dev));
}

int device_add_attrs(struct device *dev)
{
	struct class_ *cls = dev->class_;
	const struct device_type *type = dev->type;
	int error;
	if (cls) {
		error = device_add_groups(dev, cls->dev_groups);
		if (error)
			return error;
	}
	if (type) {
		error = device_add_groups(dev, type->groups);
		if (error)
			goto err_remove_class_groups;
	}
	error = device_add_groups(dev, dev->groups);
	if (error)
		goto err_remove_type_groups;
	if (device_supports_offline(dev) && !dev->offline_disabled) {
		error = device_create_file(dev, &dev_attr_online);
		if (error)
			goto err_remove_dev_groups;
	}
	if (fw_devlink_waiting_file_wanted()) {
		error = device_links_add_waiting_file(dev);
		if (error)
			goto err_remove_dev_online;
	}
	if (dev->removable != DEVICE_REMOVABLE_NOT_SUPPORTED) {
		error = device_create_file(dev, &dev_attr_removable);
		if (error)
			goto err_remove_dev_waiting_for_supplier;
	}
	return 0;
err_remove_dev_waiting_for_supplier:
	device_links_remove_waiting_file(dev);
err_remove_dev_online:
	device_remove_file(dev, &dev_attr_online);
err_remove_dev_groups:
	device_remove_groups(dev, dev->groups);
err_remove_type_groups:
	if (type)
		device_remove_groups(dev, type->groups);
err_remove_class_groups:
	if (cls)
		device_remove_groups(dev, cls->dev_groups);
	return error;
}

void device_remove_attrs(struct device *dev)
{
	device_remove_file(dev, &dev_attr_removable);
	device_links_remove_waiting_file(dev);
	device_remove_file(dev, &dev_attr_online);
	device_remove_groups(dev, dev->groups);
	if (dev->type)
		device_remove_groups(dev, dev->type->groups);
	if (dev->class_)
		device_remove_groups(dev, dev->class_->dev_groups);
}

struct kobject *device_to_dev_kobj(struct device *dev)
{
	return dev->class_ ? dev->class_->dev_kobj : sysfs_dev_char_kobj;
}

int device_create_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	if (!kobj)
		return 0;
	char devt_str[15];
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	return sysfs_create_link(kobj, &dev->kobj, devt_str);
}

void device_remove_sys_dev_entry(struct device *dev)
{
	struct kobject *kobj = device_to_dev_kobj(dev);
	if (!kobj)
		return;
	char devt_str[15];
	snprintf(devt_str, sizeof(devt_str), "%u:%u", MAJOR(dev->devt), MINOR(dev->devt));
	sysfs_remove_link(kobj, devt_str);
}

int device_platform_notify(struct device *dev, enum kobject_action action)
{
	if (action == KOBJ_ADD && platform_notify)
		return platform_notify(dev);
	if (action == KOBJ_REMOVE && platform_notify_remove)
		return platform_notify_remove(dev);
	return 0;
}

void klist_children_get(struct klist_node *n)
{
	get_device(to_device_private_parent(n)->device);
}

void klist_children_put(struct klist_node *n)
{
	put_device(to_device_private_parent(n)->device);
}

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_parent(n)->device : nullptr;
}

struct device *prev_device(struct klist_iter *i)
{
	struct klist_node *n = klist_prev(i);
	return n ? to_device_private_parent(n)->device : nullptr;
}

void device_create_release(struct device *dev)
{
	pr_debug("device: '%s': %s\n", dev_name(dev), __func__);
	kfree(dev);
}

__printf(6, 0) struct device *device_create_groups_vargs(struct class_ *cls, struct device *parent, dev_t devt,
							  void *drvdata, const struct attribute_group **groups,
							  const char *fmt, va_list args)
{
	if (IS_ERR_OR_NULL(cls))
		return static_cast<struct device *>(ERR_PTR(-ENODEV));
	struct device *dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev)
		return static_cast<struct device *>(ERR_PTR(-ENOMEM));
	device_initialize(dev);
	dev->devt = devt;
	dev->class_ = cls;
	dev->parent = parent;
	dev->groups = groups;
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);
	int retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (!retval)
		retval = device_add(dev);
	if (retval) {
		put_device(dev);
		return static_cast<struct device *>(ERR_PTR(retval));
	}
	return dev;
}

struct root_device {
	struct device dev;
	struct module *owner;
};

void root_device_release(struct device *dev)
{
	kfree(container_of(dev, struct root_device, dev));
}

// ---- log messages ----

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

// ---- life cycle ----

extern "C" struct kobject *virtual_device_parent(struct device *)
{
	if (!virtual_device_parent_kobj)
		virtual_device_parent_kobj = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_device_parent_kobj;
}

extern "C" void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	INIT_LIST_HEAD(&dev->dma_pools);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->devres_lock);
	INIT_LIST_HEAD(&dev->devres_head);
	if (!dev->power.early_init) {
		dev->power.early_init = true;
		dev->power.qos = nullptr;
	}
	INIT_LIST_HEAD(&dev->msi_list);
	INIT_LIST_HEAD(&dev->links.consumers);
	INIT_LIST_HEAD(&dev->links.suppliers);
	INIT_LIST_HEAD(&dev->links.needs_suppliers);
	INIT_LIST_HEAD(&dev->links.defer_hook);
	dev->links.status = DL_DEV_NO_DRIVER;
}

extern "C" int device_private_init(struct device *dev)
{
	dev->p = static_cast<struct device_private *>(kzalloc(sizeof(*dev->p), GFP_KERNEL));
	if (!dev->p)
		return -ENOMEM;
	dev->p->device = dev;
	klist_init(&dev->p->klist_children, klist_children_get, klist_children_put);
	INIT_LIST_HEAD(&dev->p->deferred_probe);
	return 0;
}

extern "C" int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

extern "C" int device_add(struct device *dev)
{
	struct device *parent;
	struct kobject *kobj;
	struct kobject *glue_dir = nullptr;
	struct class_interface *class_intf;
	int error = -EINVAL;

	dev = get_device(dev);
	if (!dev)
		goto done;
	if (!dev->p) {
		error = device_private_init(dev);
		if (error)
			goto done;
	}
	if (dev->init_name) {
		error = dev_set_name(dev, "%s", dev->init_name);
		dev->init_name = nullptr;
	} else if (!kobject_name(&dev->kobj) && dev->bus && dev->bus->dev_name) {
		error = dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	}
	if (!dev_name(dev)) {
		error = -EINVAL;
		goto name_error;
	}
	pr_debug("device: '%s': %s\n", dev_name(dev), __func__);

	parent = get_device(dev->parent);
	kobj = get_device_parent(dev, parent);
	if (IS_ERR(kobj)) {
		error = int(PTR_ERR(kobj));
		goto parent_error;
	}
	if (kobj)
		dev->kobj.parent = kobj;

	error = kobject_add(&dev->kobj, dev->kobj.parent, nullptr);
	if (error) {
		glue_dir = get_glue_dir(dev);
		goto Error;
	}
	error = device_platform_notify(dev, KOBJ_ADD);
	if (error)
		goto platform_error;
	error = device_create_file(dev, &dev_attr_uevent);
	if (error)
		goto attr_error;
	error = device_add_class_symlinks(dev);
	if (error)
		goto SymlinkError;
	error = device_add_attrs(dev);
	if (error)
		goto AttrsError;
	error = bus_add_device(dev);
	if (error)
		goto BusError;
	if (MAJOR(dev->devt)) {
		error = device_create_file(dev, &dev_attr_dev);
		if (error)
			goto DevAttrError;
		error = device_create_sys_dev_entry(dev);
		if (error)
			goto SysEntryError;
		devtmpfs_create_node(dev);
	}
	bus_notify(dev, BUS_NOTIFY_ADD_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_ADD);

	if (dev->fwnode && !dev->fwnode->dev) {
		dev->fwnode->dev = dev;
		fw_devlink_link_device(dev);
	}
	bus_probe_device(dev);
	if (parent)
		klist_add_tail(&dev->p->knode_parent, &parent->p->klist_children);
	if (dev->class_) {
		ovrin::mutex_guard g(dev->class_->p->mutex);
		klist_add_tail(&dev->p->knode_class, &dev->class_->p->klist_devices);
		list_for_each_entry(class_intf, &dev->class_->p->interfaces, node)
			if (class_intf->add_dev)
				class_intf->add_dev(dev, class_intf);
	}
done:
	put_device(dev);
	return error;

SysEntryError:
	device_remove_file(dev, &dev_attr_dev);
DevAttrError:
	bus_remove_device(dev);
BusError:
	device_remove_attrs(dev);
AttrsError:
	device_remove_class_symlinks(dev);
SymlinkError:
	device_remove_file(dev, &dev_attr_uevent);
attr_error:
	device_platform_notify(dev, KOBJ_REMOVE);
platform_error:
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = get_glue_dir(dev);
	kobject_del(&dev->kobj);
Error:
	cleanup_glue_dir(dev, glue_dir);
parent_error:
	put_device(parent);
name_error:
	kfree(dev->p);
	dev->p = nullptr;
	goto done;
}

extern "C" int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

extern "C" struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : nullptr;
}

extern "C" void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

extern "C" bool kill_device(struct device *dev)
{
	if (dev->p->dead)
		return false;
	dev->p->dead = true;
	return true;
}

extern "C" void device_del(struct device *dev)
{
	struct device *parent = dev->parent;
	struct kobject *glue_dir;
	struct class_interface *class_intf;

	device_lock(dev);
	kill_device(dev);
	device_unlock(dev);

	if (dev->fwnode && dev->fwnode->dev == dev)
		dev->fwnode->dev = nullptr;

	bus_notify(dev, BUS_NOTIFY_DEL_DEVICE);
	if (parent)
		klist_del(&dev->p->knode_parent);
	if (MAJOR(dev->devt)) {
		devtmpfs_delete_node(dev);
		device_remove_sys_dev_entry(dev);
		device_remove_file(dev, &dev_attr_dev);
	}
	device_remove_class_symlinks(dev);
	if (dev->class_) {
		ovrin::mutex_guard g(dev->class_->p->mutex);
		list_for_each_entry(class_intf, &dev->class_->p->interfaces, node)
			if (class_intf->remove_dev)
				class_intf->remove_dev(dev, class_intf);
		klist_del(&dev->p->knode_class);
	}
	device_remove_file(dev, &dev_attr_uevent);
	device_remove_attrs(dev);
	bus_remove_device(dev);
	driver_deferred_probe_del(dev);
	device_platform_notify(dev, KOBJ_REMOVE);
	if (!dev->class_ || !dev->class_->name || strcmp(dev->class_->name, "devlink"))
		device_links_purge(dev);
	bus_notify(dev, BUS_NOTIFY_REMOVED_DEVICE);
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	glue_dir = get_glue_dir(dev);
	kobject_del(&dev->kobj);
	cleanup_glue_dir(dev, glue_dir);
	put_device(parent);
}

extern "C" void device_unregister(struct device *dev)
{
	pr_debug("device: '%s': %s\n", dev_name(dev), __func__);
	device_del(dev);
	put_device(dev);
}

// ---- uevent variables ----

extern "C" int dev_uevent_filter(struct kobject *kobj)
{
	if (kobj->ktype != &device_ktype)
		return 0;
	struct device *dev = kobj_to_dev(kobj);
	return dev->bus || dev->class_;
}

extern "C" const char *dev_uevent_name(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return nullptr;
}

extern "C" int dev_uevent(struct kobject *kobj, struct kobj_uevent_env *env)
{
	struct device *dev = kobj_to_dev(kobj);
	int retval = 0;
	if (MAJOR(dev->devt)) {
		const char *tmp = nullptr;
		umode_t mode = 0;
		kuid_t uid = {0};
		kgid_t gid = {0};
		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		const char *name = device_get_devnode(dev, &mode, &uid, &gid, &tmp);
		if (name) {
			add_uevent_var(env, "DEVNAME=%s", name);
			if (mode)
				add_uevent_var(env, "DEVMODE=%#o", mode & 0777);
			if (uid.val)
				add_uevent_var(env, "DEVUID=%u", uid.val);
			if (gid.val)
				add_uevent_var(env, "DEVGID=%u", gid.val);
			kfree(tmp);
		}
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		add_uevent_var(env, "DRIVER=%s", dev->driver->name);
	of_device_uevent(dev, env);
	if (dev->bus && dev->bus->uevent) {
		retval = dev->bus->uevent(dev, env);
		if (retval)
			pr_debug("device: '%s': %s: bus uevent() returned %d\n", dev_name(dev), __func__, retval);
	}
	if (dev->class_ && dev->class_->dev_uevent) {
		retval = dev->class_->dev_uevent(dev, env);
		if (retval)
			pr_debug("device: '%s': %s: class uevent() returned %d\n", dev_name(dev), __func__, retval);
	}
	if (dev->type && dev->type->uevent) {
		retval = dev->type->uevent(dev, env);
		if (retval)
			pr_debug("device: '%s': %s: dev_type uevent() returned %d\n", dev_name(dev), __func__, retval);
	}
	return retval;
}

extern "C" const char *device_get_devnode(struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid,
					  const char **tmp)
{
	*tmp = nullptr;
	if (dev->type && dev->type->devnode) {
		char *s = dev->type->devnode(dev, mode, uid, gid);
		if (s) {
			*tmp = s;
			return s;
		}
	}
	if (dev->class_ && dev->class_->devnode) {
		char *s = dev->class_->devnode(dev, mode);
		if (s) {
			*tmp = s;
			return s;
		}
	}
	if (!strchr(dev_name(dev), '!'))
		return dev_name(dev);
	char *s = kstrdup(dev_name(dev), GFP_KERNEL);
	if (!s)
		return nullptr;
	strreplace(s, '!', '/');
	*tmp = s;
	return s;
}

// ---- class devices in one call, root devices ----

extern "C" struct device *device_create(struct class_ *cls, struct device *parent, dev_t devt, void *drvdata,
					const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, nullptr, fmt, vargs);
	va_end(vargs);
	return dev;
}

extern "C" struct device *device_create_with_groups(struct class_ *cls, struct device *parent, dev_t devt,
						    void *drvdata, const struct attribute_group **groups,
						    const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, vargs);
	va_end(vargs);
	return dev;
}

extern "C" void device_destroy(struct class_ *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, nullptr, &devt, device_match_devt);
	if (dev) {
		put_device(dev);
		device_unregister(dev);
	}
}

extern "C" struct device *__root_device_register(const char *name, struct module *owner)
{
	struct root_device *root = static_cast<struct root_device *>(kzalloc(sizeof(*root), GFP_KERNEL));
	if (!root)
		return static_cast<struct device *>(ERR_PTR(-ENOMEM));
	int err = dev_set_name(&root->dev, "%s", name);
	if (err) {
		kfree(root);
		return static_cast<struct device *>(ERR_PTR(err));
	}
	root->dev.release = root_device_release;
	err = device_register(&root->dev);
	if (err) {
		put_device(&root->dev);
		return static_cast<struct device *>(ERR_PTR(err));
	}
	root->owner = owner;
	return &root->dev;
}

extern "C" void root_device_unregister(struct device *dev)
{
	device_unregister(dev);
}

// ---- children ----

namespace {
// Calls fn for each child, stepping with next, until fn says stop.
int walk_children(struct device *parent, void *data, int (*fn)(struct device *dev, void *data),
		  struct device *(*step)(struct klist_iter *i))
{
	if (!parent->p)
		return 0;
	struct klist_iter i;
	struct device *child;
	int error = 0;
	klist_iter_init(&parent->p->klist_children, &i);
	while (!error && (child = step(&i)))
		error = fn(child, data);
	klist_iter_exit(&i);
	return error;
}
} // namespace

extern "C" int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	return walk_children(parent, data, fn, next_device);
}

extern "C" int device_for_each_child_reverse(struct device *parent, void *data,
					     int (*fn)(struct device *dev, void *data))
{
	return walk_children(parent, data, fn, prev_device);
}

extern "C" struct device *device_find_child(struct device *parent, void *data,
					    int (*match)(struct device *dev, void *data))
{
	if (!parent || !parent->p)
		return nullptr;
	struct klist_iter i;
	struct device *child;
	klist_iter_init(&parent->p->klist_children, &i);
	while ((child = next_device(&i)))
		if (match(child, data) && get_device(child))
			break;
	klist_iter_exit(&i);
	return child;
}

namespace {
int match_name(struct device *dev, void *data)
{
	return sysfs_streq(dev_name(dev), static_cast<const char *>(data));
}
int match_any(struct device *, void *)
{
	return 1;
}
} // namespace

extern "C" struct device *device_find_child_by_name(struct device *parent, const char *name)
{
	return device_find_child(parent, const_cast<char *>(name), match_name);
}

extern "C" struct device *device_find_any_child(struct device *parent)
{
	return device_find_child(parent, nullptr, match_any);
}

extern "C" int device_match_name(struct device *dev, const void *name)
{
	return sysfs_streq(dev_name(dev), static_cast<const char *>(name));
}

extern "C" int device_match_of_node(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

extern "C" int device_match_fwnode(struct device *dev, const void *fwnode)
{
	return dev_fwnode(dev) == fwnode;
}

extern "C" int device_match_devt(struct device *dev, const void *pdevt)
{
	return dev->devt == *static_cast<const dev_t *>(pdevt);
}

extern "C" int device_match_acpi_dev(struct device *, const void *adev)
{
	return adev == nullptr;
}

extern "C" struct fwnode_handle *dev_fwnode(const struct device *dev)
{
	return dev->of_node ? &dev->of_node->fwnode : dev->fwnode;
}

extern "C" int device_match_any(struct device *, const void *)
{
	return 1;
}

// ---- attribute files ----

extern "C" int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	if (!dev)
		return 0;
	WARN(((attr->attr.mode & 0222) && !attr->store), "Attribute %s: write permission without 'store'\n",
	     attr->attr.name);
	WARN(((attr->attr.mode & 0444) && !attr->show), "Attribute %s: read permission without 'show'\n",
	     attr->attr.name);
	return sysfs_create_file(&dev->kobj, &attr->attr);
}

extern "C" void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

extern "C" bool device_remove_file_self(struct device *dev, const struct device_attribute *attr)
{
	return dev ? sysfs_remove_file_self(&dev->kobj, &attr->attr) : false;
}

extern "C" int device_create_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	return dev ? sysfs_create_bin_file(&dev->kobj, attr) : -EINVAL;
}

extern "C" void device_remove_bin_file(struct device *dev, const struct bin_attribute *attr)
{
	if (dev)
		sysfs_remove_bin_file(&dev->kobj, attr);
}

extern "C" int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return sysfs_create_groups(&dev->kobj, groups);
}

extern "C" void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	sysfs_remove_groups(&dev->kobj, groups);
}

namespace {
union group_devres {
	const struct attribute_group *group;
	const struct attribute_group **groups;
};

int devm_attr_group_match(struct device *, void *res, void *data)
{
	return static_cast<union group_devres *>(res)->group == data;
}

void devm_attr_group_remove(struct device *dev, void *res)
{
	const struct attribute_group *group = static_cast<union group_devres *>(res)->group;
	pr_debug("%s: removing group %p\n", dev_name(dev), group);
	sysfs_remove_group(&dev->kobj, group);
}

void devm_attr_groups_remove(struct device *dev, void *res)
{
	const struct attribute_group **groups = static_cast<union group_devres *>(res)->groups;
	pr_debug("%s: removing groups %p\n", dev_name(dev), groups);
	sysfs_remove_groups(&dev->kobj, groups);
}
} // namespace

extern "C" int devm_device_add_group(struct device *dev, const struct attribute_group *grp)
{
	union group_devres *devres =
		static_cast<union group_devres *>(devres_alloc(devm_attr_group_remove, sizeof(*devres), GFP_KERNEL));
	if (!devres)
		return -ENOMEM;
	int error = sysfs_create_group(&dev->kobj, grp);
	if (error) {
		devres_free(devres);
		return error;
	}
	devres->group = grp;
	devres_add(dev, devres);
	return 0;
}

extern "C" void devm_device_remove_group(struct device *dev, const struct attribute_group *grp)
{
	WARN_ON(devres_release(dev, devm_attr_group_remove, devm_attr_group_match,
			       const_cast<struct attribute_group *>(grp)));
}

extern "C" int devm_device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	union group_devres *devres =
		static_cast<union group_devres *>(devres_alloc(devm_attr_groups_remove, sizeof(*devres), GFP_KERNEL));
	if (!devres)
		return -ENOMEM;
	int error = sysfs_create_groups(&dev->kobj, groups);
	if (error) {
		devres_free(devres);
		return error;
	}
	devres->groups = groups;
	devres_add(dev, devres);
	return 0;
}

extern "C" void devm_device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	WARN_ON(devres_release(dev, devm_attr_groups_remove, devm_attr_group_match, groups));
}

extern "C" ssize_t device_show_ulong(struct device *, struct device_attribute *attr, char *buf)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	return sysfs_emit(buf, "%lx\n", *static_cast<unsigned long *>(ea->var));
}

extern "C" ssize_t device_store_ulong(struct device *, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	unsigned long new_val;
	int ret = kstrtoul(buf, 0, &new_val);
	if (ret)
		return ret;
	*static_cast<unsigned long *>(ea->var) = new_val;
	return ssize_t(size);
}

extern "C" ssize_t device_show_int(struct device *, struct device_attribute *attr, char *buf)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	return sysfs_emit(buf, "%d\n", *static_cast<int *>(ea->var));
}

extern "C" ssize_t device_store_int(struct device *, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	int new_val;
	int ret = kstrtoint(buf, 0, &new_val);
	if (ret)
		return ret;
	*static_cast<int *>(ea->var) = new_val;
	return ssize_t(size);
}

extern "C" ssize_t device_show_bool(struct device *, struct device_attribute *attr, char *buf)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	return sysfs_emit(buf, "%d\n", *static_cast<bool *>(ea->var));
}

extern "C" ssize_t device_store_bool(struct device *, struct device_attribute *attr, const char *buf, size_t size)
{
	struct dev_ext_attribute *ea = container_of(attr, struct dev_ext_attribute, attr);
	if (kstrtobool(buf, static_cast<bool *>(ea->var)) < 0)
		return -EINVAL;
	return ssize_t(size);
}

extern "C" const char *dev_driver_string(const struct device *dev)
{
	struct device_driver *drv = READ_ONCE(dev->driver);
	if (drv)
		return drv->name;
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}

extern "C" const char *dev_bus_name(const struct device *dev)
{
	if (dev->bus)
		return dev->bus->name;
	if (dev->class_)
		return dev->class_->name;
	return "";
}

// ---- firmware nodes ----

namespace {
bool fwnode_is_primary(struct fwnode_handle *fwnode)
{
	return fwnode && !IS_ERR(fwnode->secondary);
}
} // namespace

extern "C" void set_primary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	struct device *parent = dev->parent;
	struct fwnode_handle *fn = dev->fwnode;
	if (fwnode) {
		if (fwnode_is_primary(fn))
			fn = fn->secondary;
		if (fn) {
			WARN_ON(fwnode->secondary);
			fwnode->secondary = fn;
		}
		dev->fwnode = fwnode;
	} else {
		if (fwnode_is_primary(fn)) {
			dev->fwnode = fn->secondary;
			if (!(parent && fn == parent->fwnode))
				fn->secondary = nullptr;
		} else {
			dev->fwnode = nullptr;
		}
	}
}

extern "C" void set_secondary_fwnode(struct device *dev, struct fwnode_handle *fwnode)
{
	if (fwnode)
		fwnode->secondary = static_cast<struct fwnode_handle *>(ERR_PTR(-ENODEV));
	if (fwnode_is_primary(dev->fwnode))
		dev->fwnode->secondary = fwnode;
	else
		dev->fwnode = fwnode;
}

extern "C" void device_set_of_node_from_dev(struct device *dev, const struct device *dev2)
{
	of_node_put(dev->of_node);
	dev->of_node = of_node_get(dev2->of_node);
	dev->of_node_reused = true;
}

extern "C" void device_set_node(struct device *dev, struct fwnode_handle *fwnode)
{
	dev->fwnode = fwnode;
	dev->of_node = to_of_node(fwnode);
}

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

#define define_dev_printk_level(func, kern_level)                               \
	extern "C" void func(const struct device *dev, const char *fmt, ...)    \
	{                                                                       \
		va_list args;                                                   \
		va_start(args, fmt);                                            \
		__dev_printk(kern_level, dev, fmt, args);                       \
		va_end(args);                                                   \
	}

define_dev_printk_level(_dev_emerg, KERN_EMERG)
define_dev_printk_level(_dev_alert, KERN_ALERT)
define_dev_printk_level(_dev_crit, KERN_CRIT)
define_dev_printk_level(_dev_err, KERN_ERR)
define_dev_printk_level(_dev_warn, KERN_WARNING)
define_dev_printk_level(_dev_notice, KERN_NOTICE)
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

// The device core: a device's life cycle (initialise, add, delete,
// release), its kobject type, its place in /sys/devices (under its parent,
// a class's glue directory or "virtual"), its standard files and links,
// its number under /sys/dev and its "add" and "remove" uevents.  The
// services around a device are in core_attrs.cpp; renaming, moving,
// shutdown, log messages and start-up in core_move.cpp.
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
#include <ovrin/property.h>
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
constinit struct kobject *dev_kobj = nullptr;
}

namespace {

// Guards the look-up, creation and removal of glue directories.
constinit DEFINE_MUTEX(gdp_mutex);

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
		WARN(1,
		     KERN_ERR "Device '%s' does not have a release() function, it is broken and must be fixed. See "
			      "Documentation/core-api/kobject.rst.\n",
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

} // namespace

extern "C" {
constinit const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
	.namespace_ = device_namespace,
	.get_ownership = device_get_ownership,
};
}

extern "C" {
constinit const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};
}

namespace {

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
} // namespace

extern "C" {
DEVICE_ATTR_RW(uevent);
}

namespace {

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
} // namespace

extern "C" {
DEVICE_ATTR_RW(online);
}

namespace {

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

} // namespace

extern "C" struct kobject *get_device_parent(struct device *dev, struct device *parent)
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

namespace {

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

} // namespace

extern "C" void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir)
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

namespace {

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
	int ret = software_node_notify(dev, action);
	if (ret)
		return ret;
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

// ---- log messages ----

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
	device_remove_properties(dev);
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

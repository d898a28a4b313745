// The device core's services around a device: the variables of its
// uevents, class devices made in one call and root devices, walks over a
// device's children, its attribute files and groups, and the firmware
// nodes it is described by.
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

struct root_device {
	struct device dev;
	struct module *owner;
};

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

void root_device_release(struct device *dev)
{
	kfree(container_of(dev, struct root_device, dev));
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

} // namespace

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

extern "C" const char *device_get_devnode(struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid, const char **tmp)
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

// A module's devices without a bus of their own hang from a root device;
// a module drops the references it holds on devices, and sets up and names
// a device that a subsystem's registration adds (a character device's).
EXPORT_SYMBOL_GPL(__root_device_register);
EXPORT_SYMBOL_GPL(root_device_unregister);
EXPORT_SYMBOL_GPL(put_device);
EXPORT_SYMBOL_GPL(device_initialize);
EXPORT_SYMBOL_GPL(dev_set_name);

// Buses and drivers: /sys/bus/<bus> with its "devices" and "drivers",
// subsystems rooted in /sys/devices/system or /sys/devices/virtual, devices
// joining and leaving a bus, bus notifications, iteration and look-up,
// subsystem interfaces, driver registration and the files through which
// user space binds, unbinds and re-probes.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include <asm/memory.h>

#include "base.h"

extern "C" {
constinit struct kset *bus_kset = nullptr;
constinit struct kset *system_kset = nullptr;
}

namespace {

struct bus_type *to_bus(struct kobject *kobj)
{
	return to_subsys_private(kobj)->bus;
}

struct device *next_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_bus(n)->device : nullptr;
}

struct device_driver *next_driver(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? container_of(n, struct driver_private, knode_bus)->driver : nullptr;
}

// ---- sysfs operations of buses and drivers ----

ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	return drv_attr->show ? drv_attr->show(to_driver(kobj)->driver, buf) : -EIO;
}

ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct driver_attribute *drv_attr = container_of(attr, struct driver_attribute, attr);
	return drv_attr->store ? drv_attr->store(to_driver(kobj)->driver, buf, count) : -EIO;
}

constinit const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

void driver_release(struct kobject *kobj)
{
	struct driver_private *drv_priv = to_driver(kobj);
	pr_debug("driver: '%s': %s\n", kobject_name(kobj), __func__);
	kfree(drv_priv);
}

constinit const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
};

ssize_t bus_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	return bus_attr->show ? bus_attr->show(to_bus(kobj), buf) : -EIO;
}

ssize_t bus_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct bus_attribute *bus_attr = container_of(attr, struct bus_attribute, attr);
	return bus_attr->store ? bus_attr->store(to_bus(kobj), buf, count) : -EIO;
}

constinit const struct sysfs_ops bus_sysfs_ops = {
	.show = bus_attr_show,
	.store = bus_attr_store,
};

void bus_release(struct kobject *kobj)
{
	struct subsys_private *priv = to_subsys_private(kobj);
	struct bus_type *bus = priv->bus;
	kfree(priv);
	bus->p = nullptr;
}

constinit const struct kobj_type bus_ktype = {
	.release = bus_release,
	.sysfs_ops = &bus_sysfs_ops,
};

int bus_uevent_filter(struct kobject *kobj)
{
	return kobj->ktype == &bus_ktype;
}

constinit const struct kset_uevent_ops bus_uevent_ops = {
	.filter = bus_uevent_filter,
};

// ---- driver files: uevent, bind, unbind ----

ssize_t driver_uevent_store(struct device_driver *drv, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&drv->p->kobj, buf, count);
	return rc ? rc : ssize_t(count);
}
constinit struct driver_attribute driver_attr_uevent = __ATTR(uevent, 0200, nullptr, driver_uevent_store);

ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	int err = -ENODEV;
	struct device *dev = bus_find_device(bus, nullptr, buf, device_match_name);
	if (dev && dev->driver == drv) {
		device_driver_detach(dev);
		err = int(count);
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
DRIVER_ATTR_WO(unbind);

ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	struct bus_type *bus = bus_get(drv->bus);
	int err = -ENODEV;
	struct device *dev = bus_find_device(bus, nullptr, buf, device_match_name);
	if (dev && !dev->driver && driver_match_device(drv, dev)) {
		err = device_driver_attach(drv, dev);
		if (err > 0)
			err = int(count);
		else if (err == 0)
			err = -ENODEV;
	}
	put_device(dev);
	bus_put(bus);
	return err;
}
DRIVER_ATTR_WO(bind);

// ---- bus files: uevent, drivers_probe, drivers_autoprobe ----

ssize_t bus_uevent_store(struct bus_type *bus, const char *buf, size_t count)
{
	int rc = kobject_synth_uevent(&bus->p->subsys.kobj, buf, count);
	return rc ? rc : ssize_t(count);
}
constinit struct bus_attribute bus_attr_uevent = __ATTR(uevent, 0200, nullptr, bus_uevent_store);

ssize_t drivers_autoprobe_show(struct bus_type *bus, char *buf)
{
	return sysfs_emit(buf, "%d\n", bus->p->drivers_autoprobe);
}

ssize_t drivers_autoprobe_store(struct bus_type *bus, const char *buf, size_t count)
{
	bus->p->drivers_autoprobe = buf[0] != '0';
	return ssize_t(count);
}
BUS_ATTR_RW(drivers_autoprobe);

int bus_rescan_devices_helper(struct device *dev, void *)
{
	int ret = 0;
	if (!dev->driver) {
		if (dev->parent && dev->bus->need_parent_lock)
			device_lock(dev->parent);
		ret = device_attach(dev);
		if (dev->parent && dev->bus->need_parent_lock)
			device_unlock(dev->parent);
	}
	return ret < 0 ? ret : 0;
}

ssize_t drivers_probe_store(struct bus_type *bus, const char *buf, size_t count)
{
	struct device *dev = bus_find_device(bus, nullptr, buf, device_match_name);
	if (!dev)
		return -ENODEV;
	ssize_t err = bus_rescan_devices_helper(dev, nullptr) == 0 ? ssize_t(count) : -EINVAL;
	put_device(dev);
	return err;
}
BUS_ATTR_WO(drivers_probe);

void klist_devices_get(struct klist_node *n)
{
	get_device(to_device_private_bus(n)->device);
}

void klist_devices_put(struct klist_node *n)
{
	put_device(to_device_private_bus(n)->device);
}

void system_root_device_release(struct device *dev)
{
	kfree(dev);
}

int subsys_register(struct bus_type *subsys, const struct attribute_group **groups, struct kobject *parent_of_root)
{
	int err = bus_register(subsys);
	if (err < 0)
		return err;
	struct device *dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev) {
		err = -ENOMEM;
		goto err_dev;
	}
	err = dev_set_name(dev, "%s", subsys->name);
	if (err < 0) {
		kfree(dev);
		goto err_dev;
	}
	dev->kobj.parent = parent_of_root;
	dev->groups = groups;
	dev->release = system_root_device_release;
	err = device_register(dev);
	if (err < 0) {
		put_device(dev);
		goto err_dev;
	}
	subsys->dev_root = dev;
	return 0;
err_dev:
	bus_unregister(subsys);
	return err;
}

} // namespace

extern "C" struct bus_type *bus_get(struct bus_type *bus)
{
	if (bus) {
		kset_get(&bus->p->subsys);
		return bus;
	}
	return nullptr;
}

extern "C" void bus_put(struct bus_type *bus)
{
	if (bus)
		kset_put(&bus->p->subsys);
}

extern "C" void bus_notify(struct device *dev, unsigned long event)
{
	if (dev->bus && dev->bus->p)
		blocking_notifier_call_chain(&dev->bus->p->bus_notifier, event, dev);
}

extern "C" int bus_create_file(struct bus_type *bus, struct bus_attribute *attr)
{
	if (!bus_get(bus))
		return -EINVAL;
	int error = sysfs_create_file(&bus->p->subsys.kobj, &attr->attr);
	bus_put(bus);
	return error;
}

extern "C" void bus_remove_file(struct bus_type *bus, struct bus_attribute *attr)
{
	if (bus_get(bus)) {
		sysfs_remove_file(&bus->p->subsys.kobj, &attr->attr);
		bus_put(bus);
	}
}

extern "C" int bus_register(struct bus_type *bus)
{
	struct subsys_private *priv = static_cast<struct subsys_private *>(kzalloc(sizeof(*priv), GFP_KERNEL));
	if (!priv)
		return -ENOMEM;
	priv->bus = bus;
	bus->p = priv;
	BLOCKING_INIT_NOTIFIER_HEAD(&priv->bus_notifier);

	int retval = kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	if (retval)
		goto out;
	priv->subsys.kobj.kset = bus_kset;
	priv->subsys.kobj.ktype = &bus_ktype;
	priv->drivers_autoprobe = 1;
	retval = kset_register(&priv->subsys);
	if (retval) {
		kfree_const(priv->subsys.kobj.name);
		goto out;
	}
	retval = bus_create_file(bus, &bus_attr_uevent);
	if (retval)
		goto bus_uevent_fail;
	priv->devices_kset = kset_create_and_add("devices", nullptr, &priv->subsys.kobj);
	if (!priv->devices_kset) {
		retval = -ENOMEM;
		goto bus_devices_fail;
	}
	priv->drivers_kset = kset_create_and_add("drivers", nullptr, &priv->subsys.kobj);
	if (!priv->drivers_kset) {
		retval = -ENOMEM;
		goto bus_drivers_fail;
	}
	INIT_LIST_HEAD(&priv->interfaces);
	mutex_init(&priv->mutex);
	klist_init(&priv->klist_devices, klist_devices_get, klist_devices_put);
	klist_init(&priv->klist_drivers, nullptr, nullptr);

	retval = bus_create_file(bus, &bus_attr_drivers_probe);
	if (retval)
		goto bus_probe_files_fail;
	retval = bus_create_file(bus, &bus_attr_drivers_autoprobe);
	if (retval)
		goto bus_autoprobe_fail;
	retval = sysfs_create_groups(&bus->p->subsys.kobj, bus->bus_groups);
	if (retval)
		goto bus_groups_fail;
	pr_debug("bus: '%s': registered\n", bus->name);
	return 0;

bus_groups_fail:
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
bus_autoprobe_fail:
	bus_remove_file(bus, &bus_attr_drivers_probe);
bus_probe_files_fail:
	kset_unregister(bus->p->drivers_kset);
bus_drivers_fail:
	kset_unregister(bus->p->devices_kset);
bus_devices_fail:
	bus_remove_file(bus, &bus_attr_uevent);
bus_uevent_fail:
	// The kset's release frees the private record and clears p.
	kset_unregister(&bus->p->subsys);
	return retval;
out:
	kfree(bus->p);
	bus->p = nullptr;
	return retval;
}

extern "C" void bus_unregister(struct bus_type *bus)
{
	pr_debug("bus: '%s': unregistering\n", bus->name);
	if (bus->dev_root)
		device_unregister(bus->dev_root);
	bus->dev_root = nullptr;
	sysfs_remove_groups(&bus->p->subsys.kobj, bus->bus_groups);
	bus_remove_file(bus, &bus_attr_drivers_autoprobe);
	bus_remove_file(bus, &bus_attr_drivers_probe);
	kset_unregister(bus->p->drivers_kset);
	kset_unregister(bus->p->devices_kset);
	bus_remove_file(bus, &bus_attr_uevent);
	kset_unregister(&bus->p->subsys);
}

extern "C" int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	return subsys_register(subsys, groups, &system_kset->kobj);
}

extern "C" int subsys_virtual_register(struct bus_type *subsys, const struct attribute_group **groups)
{
	struct kobject *virtual_dir = virtual_device_parent(nullptr);
	if (!virtual_dir)
		return -ENOMEM;
	return subsys_register(subsys, groups, virtual_dir);
}

extern "C" int bus_add_device(struct device *dev)
{
	struct bus_type *bus = bus_get(dev->bus);
	if (!bus)
		return 0;
	pr_debug("bus: '%s': add device %s\n", bus->name, dev_name(dev));
	int error = device_add_groups(dev, bus->dev_groups);
	if (error)
		goto out_put;
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (error)
		goto out_groups;
	error = sysfs_create_link(&dev->kobj, &dev->bus->p->subsys.kobj, "subsystem");
	if (error)
		goto out_subsys;
	klist_add_tail(&dev->p->knode_bus, &bus->p->klist_devices);
	return 0;
out_subsys:
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
out_groups:
	device_remove_groups(dev, bus->dev_groups);
out_put:
	bus_put(dev->bus);
	return error;
}

extern "C" void bus_probe_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	if (!bus)
		return;
	if (bus->p->drivers_autoprobe)
		device_initial_probe(dev);
	ovrin::mutex_guard g(bus->p->mutex);
	struct subsys_interface *sif;
	list_for_each_entry(sif, &bus->p->interfaces, node)
		if (sif->add_dev)
			sif->add_dev(dev, sif);
}

extern "C" void bus_remove_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	if (!bus)
		return;
	{
		ovrin::mutex_guard g(bus->p->mutex);
		struct subsys_interface *sif;
		list_for_each_entry(sif, &bus->p->interfaces, node)
			if (sif->remove_dev)
				sif->remove_dev(dev, sif);
	}
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&dev->bus->p->devices_kset->kobj, dev_name(dev));
	device_remove_groups(dev, dev->bus->dev_groups);
	if (klist_node_attached(&dev->p->knode_bus))
		klist_del(&dev->p->knode_bus);
	pr_debug("bus: '%s': remove device %s\n", dev->bus->name, dev_name(dev));
	device_release_driver(dev);
	bus_put(dev->bus);
}

extern "C" int bus_add_driver(struct device_driver *drv)
{
	struct bus_type *bus = bus_get(drv->bus);
	if (!bus)
		return -EINVAL;
	pr_debug("bus: '%s': add driver %s\n", bus->name, drv->name);
	struct driver_private *priv = static_cast<struct driver_private *>(kzalloc(sizeof(*priv), GFP_KERNEL));
	int error;
	if (!priv) {
		error = -ENOMEM;
		goto out_put_bus;
	}
	klist_init(&priv->klist_devices, nullptr, nullptr);
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	error = kobject_init_and_add(&priv->kobj, &driver_ktype, nullptr, "%s", drv->name);
	if (error)
		goto out_unregister;
	klist_add_tail(&priv->knode_bus, &bus->p->klist_drivers);
	if (drv->bus->p->drivers_autoprobe) {
		error = driver_attach(drv);
		if (error)
			goto out_del_list;
	}
	module_add_driver(drv->owner, drv);

	error = driver_create_file(drv, &driver_attr_uevent);
	if (error)
		printk(KERN_ERR "%s: uevent attr (%s) failed\n", __func__, drv->name);
	error = driver_add_groups(drv, bus->drv_groups);
	if (error)
		printk(KERN_ERR "%s: driver_create_groups(%s) failed\n", __func__, drv->name);
	if (!drv->suppress_bind_attrs) {
		error = driver_create_file(drv, &driver_attr_unbind);
		if (!error) {
			error = driver_create_file(drv, &driver_attr_bind);
			if (error)
				driver_remove_file(drv, &driver_attr_unbind);
		}
		if (error)
			printk(KERN_ERR "%s: add_bind_files(%s) failed\n", __func__, drv->name);
	}
	return 0;

out_del_list:
	klist_del(&priv->knode_bus);
out_unregister:
	kobject_put(&priv->kobj);
	drv->p = nullptr;
out_put_bus:
	bus_put(bus);
	return error;
}

extern "C" void bus_remove_driver(struct device_driver *drv)
{
	if (!drv->bus)
		return;
	if (!drv->suppress_bind_attrs) {
		driver_remove_file(drv, &driver_attr_bind);
		driver_remove_file(drv, &driver_attr_unbind);
	}
	driver_remove_groups(drv, drv->bus->drv_groups);
	driver_remove_file(drv, &driver_attr_uevent);
	klist_remove(&drv->p->knode_bus);
	pr_debug("bus: '%s': remove driver %s\n", drv->bus->name, drv->name);
	driver_detach(drv);
	module_remove_driver(drv);
	kobject_put(&drv->p->kobj);
	bus_put(drv->bus);
}

extern "C" int bus_register_notifier(struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&bus->p->bus_notifier, nb);
}

extern "C" int bus_unregister_notifier(struct bus_type *bus, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&bus->p->bus_notifier, nb);
}

extern "C" struct kset *bus_get_kset(struct bus_type *bus)
{
	return &bus->p->subsys;
}

extern "C" struct klist *bus_get_device_klist(struct bus_type *bus)
{
	return &bus->p->klist_devices;
}

extern "C" int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data,
				int (*fn)(struct device *dev, void *data))
{
	if (!bus || !bus->p)
		return -EINVAL;
	struct klist_iter i;
	struct device *dev;
	int error = 0;
	klist_iter_init_node(&bus->p->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	while (!error && (dev = next_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
					  int (*match)(struct device *dev, const void *data))
{
	if (!bus || !bus->p)
		return nullptr;
	struct klist_iter i;
	struct device *dev;
	klist_iter_init_node(&bus->p->klist_devices, &i, start && start->p ? &start->p->knode_bus : nullptr);
	while ((dev = next_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

extern "C" int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
				int (*fn)(struct device_driver *drv, void *data))
{
	if (!bus || !bus->p)
		return -EINVAL;
	struct klist_iter i;
	struct device_driver *drv;
	int error = 0;
	klist_iter_init_node(&bus->p->klist_drivers, &i, start ? &start->p->knode_bus : nullptr);
	while ((drv = next_driver(&i)) && !error)
		error = fn(drv, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *subsys_find_device_by_id(struct bus_type *subsys, unsigned int id, struct device *hint)
{
	if (!subsys)
		return nullptr;
	struct klist_iter i;
	struct device *dev;
	if (hint) {
		klist_iter_init_node(&subsys->p->klist_devices, &i, &hint->p->knode_bus);
		dev = next_device(&i);
		if (dev && dev->id == id && get_device(dev)) {
			klist_iter_exit(&i);
			return dev;
		}
		klist_iter_exit(&i);
	}
	klist_iter_init_node(&subsys->p->klist_devices, &i, nullptr);
	while ((dev = next_device(&i))) {
		if (dev->id == id && get_device(dev)) {
			klist_iter_exit(&i);
			return dev;
		}
	}
	klist_iter_exit(&i);
	return nullptr;
}

extern "C" void subsys_dev_iter_init(struct subsys_dev_iter *iter, struct bus_type *subsys, struct device *start,
				     const struct device_type *type)
{
	klist_iter_init_node(&subsys->p->klist_devices, &iter->ki, start ? &start->p->knode_bus : nullptr);
	iter->type = type;
}

extern "C" struct device *subsys_dev_iter_next(struct subsys_dev_iter *iter)
{
	return next_device_of_type<to_device_private_bus>(&iter->ki, iter->type);
}

extern "C" void subsys_dev_iter_exit(struct subsys_dev_iter *iter)
{
	klist_iter_exit(&iter->ki);
}

extern "C" int bus_rescan_devices(struct bus_type *bus)
{
	return bus_for_each_dev(bus, nullptr, nullptr, bus_rescan_devices_helper);
}

extern "C" int device_reprobe(struct device *dev)
{
	if (dev->driver)
		device_driver_detach(dev);
	return bus_rescan_devices_helper(dev, nullptr);
}

extern "C" void bus_sort_breadthfirst(struct bus_type *bus,
				      int (*compare)(const struct device *a, const struct device *b))
{
	LIST_HEAD(sorted_devices);
	struct klist *device_klist = bus_get_device_klist(bus);
	ovrin::spin_lock_guard g(device_klist->k_lock);
	struct device_private *dev_prv, *tmp;
	list_for_each_entry_safe(dev_prv, tmp, &device_klist->k_list, knode_bus.n_node) {
		struct device *a = dev_prv->device;
		struct list_head *pos = &sorted_devices;
		struct device_private *b_prv;
		list_for_each_entry(b_prv, &sorted_devices, knode_bus.n_node) {
			if (compare(a, b_prv->device) <= 0) {
				pos = &b_prv->knode_bus.n_node;
				break;
			}
		}
		list_move_tail(&dev_prv->knode_bus.n_node, pos);
	}
	list_splice(&sorted_devices, &device_klist->k_list);
}

extern "C" int subsys_interface_register(struct subsys_interface *sif)
{
	if (!sif || !sif->subsys)
		return -ENODEV;
	struct bus_type *subsys = bus_get(sif->subsys);
	if (!subsys)
		return -EINVAL;
	ovrin::mutex_guard g(subsys->p->mutex);
	list_add_tail(&sif->node, &subsys->p->interfaces);
	if (sif->add_dev) {
		struct subsys_dev_iter iter;
		struct device *dev;
		subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
		while ((dev = subsys_dev_iter_next(&iter)))
			sif->add_dev(dev, sif);
		subsys_dev_iter_exit(&iter);
	}
	return 0;
}

extern "C" void subsys_interface_unregister(struct subsys_interface *sif)
{
	if (!sif || !sif->subsys)
		return;
	struct bus_type *subsys = sif->subsys;
	{
		ovrin::mutex_guard g(subsys->p->mutex);
		list_del_init(&sif->node);
		if (sif->remove_dev) {
			struct subsys_dev_iter iter;
			struct device *dev;
			subsys_dev_iter_init(&iter, subsys, nullptr, nullptr);
			while ((dev = subsys_dev_iter_next(&iter)))
				sif->remove_dev(dev, sif);
			subsys_dev_iter_exit(&iter);
		}
	}
	bus_put(subsys);
}

// ---- drivers ----

extern "C" int driver_register(struct device_driver *drv)
{
	if (!drv->bus->p) {
		pr_err("Driver '%s' was unable to register with bus_type '%s' because the bus was not initialized.\n",
		       drv->name, drv->bus->name);
		return -EINVAL;
	}
	if ((drv->bus->probe && drv->probe) || (drv->bus->remove && drv->remove) ||
	    (drv->bus->shutdown && drv->shutdown))
		pr_warn("Driver '%s' needs updating - please use bus_type methods\n", drv->name);

	struct device_driver *other = driver_find(drv->name, drv->bus);
	if (other) {
		pr_err("Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}
	int ret = bus_add_driver(drv);
	if (ret)
		return ret;
	ret = driver_add_groups(drv, drv->groups);
	if (ret) {
		bus_remove_driver(drv);
		return ret;
	}
	kobject_uevent(&drv->p->kobj, KOBJ_ADD);
	return ret;
}

extern "C" void driver_unregister(struct device_driver *drv)
{
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	driver_remove_groups(drv, drv->groups);
	bus_remove_driver(drv);
}

extern "C" struct device_driver *driver_find(const char *name, struct bus_type *bus)
{
	struct kobject *k = kset_find_obj(bus->p->drivers_kset, name);
	if (!k)
		return nullptr;
	// Drop the reference the look-up took: the driver stays registered
	// while its caller can use it.
	kobject_put(k);
	return to_driver(k)->driver;
}

namespace {
struct device *next_bound_device(struct klist_iter *i)
{
	struct klist_node *n = klist_next(i);
	return n ? to_device_private_driver(n)->device : nullptr;
}
} // namespace

extern "C" int driver_for_each_device(struct device_driver *drv, struct device *start, void *data,
				      int (*fn)(struct device *dev, void *data))
{
	if (!drv)
		return -EINVAL;
	struct klist_iter i;
	struct device *dev;
	int error = 0;
	klist_iter_init_node(&drv->p->klist_devices, &i, start ? &start->p->knode_driver : nullptr);
	while (!error && (dev = next_bound_device(&i)))
		error = fn(dev, data);
	klist_iter_exit(&i);
	return error;
}

extern "C" struct device *driver_find_device(struct device_driver *drv, struct device *start, const void *data,
					     int (*match)(struct device *dev, const void *data))
{
	if (!drv || !drv->p)
		return nullptr;
	struct klist_iter i;
	struct device *dev;
	klist_iter_init_node(&drv->p->klist_devices, &i, start ? &start->p->knode_driver : nullptr);
	while ((dev = next_bound_device(&i)))
		if (match(dev, data) && get_device(dev))
			break;
	klist_iter_exit(&i);
	return dev;
}

extern "C" int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	return drv ? sysfs_create_file(&drv->p->kobj, &attr->attr) : -EINVAL;
}

extern "C" void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (drv)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

extern "C" int driver_add_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	return sysfs_create_groups(&drv->p->kobj, groups);
}

extern "C" void driver_remove_groups(struct device_driver *drv, const struct attribute_group **groups)
{
	sysfs_remove_groups(&drv->p->kobj, groups);
}

extern "C" int driver_set_override(struct device *dev, const char **override, const char *s, size_t len)
{
	// One page less its terminating NUL and a newline.
	const size_t max_len = PAGE_SIZE - 1;
	if (!override || !s || len >= max_len)
		return -EINVAL;
	const char *old;
	if (!len) {
		device_lock(dev);
		old = *override;
		*override = nullptr;
		device_unlock(dev);
		kfree(old);
		return 0;
	}
	const char *nl = static_cast<const char *>(memchr(s, '\n', len));
	char *new_override = kstrndup(s, nl ? size_t(nl - s) : len, GFP_KERNEL);
	if (!new_override)
		return -ENOMEM;
	device_lock(dev);
	old = *override;
	if (s[0] != '\n') {
		*override = new_override;
	} else {
		kfree(new_override);
		*override = nullptr;
	}
	device_unlock(dev);
	kfree(old);
	return 0;
}

extern "C" int __init buses_init(void)
{
	bus_kset = kset_create_and_add("bus", &bus_uevent_ops, nullptr);
	if (!bus_kset)
		return -ENOMEM;
	system_kset = kset_create_and_add("system", nullptr, &devices_kset->kobj);
	if (!system_kset)
		return -ENOMEM;
	return 0;
}

// The driver core's private records and the calls between its files.
#pragma once

#include <ovrin/device.h>
#include <ovrin/klist.h>
#include <ovrin/kobject.h>
#include <ovrin/mutex.h>

// What a bus or class keeps while registered.
struct subsys_private {
	struct kset subsys;
	struct kset *devices_kset;
	struct list_head interfaces;
	struct mutex mutex;
	struct kset *drivers_kset;
	struct klist klist_devices;
	struct klist klist_drivers;
	struct blocking_notifier_head bus_notifier;
	unsigned int drivers_autoprobe : 1;
	struct bus_type *bus;
	struct kset glue_dirs;
	struct class_ *class_;
};

struct driver_private {
	struct kobject kobj;
	struct klist klist_devices;
	struct klist_node knode_bus;
	struct kobject *mkobj;
	struct device_driver *driver;
};

struct device_private {
	struct klist klist_children;
	struct klist_node knode_parent;
	struct klist_node knode_driver;
	struct klist_node knode_bus;
	struct klist_node knode_class;
	struct list_head deferred_probe;
	struct device_driver *async_driver;
	char *deferred_probe_reason;
	struct device *device;
	bool dead : 1;
};

inline struct subsys_private *to_subsys_private(struct kobject *obj)
{
	return container_of(obj, struct subsys_private, subsys.kobj);
}

inline struct driver_private *to_driver(struct kobject *obj)
{
	return container_of(obj, struct driver_private, kobj);
}

inline struct device_private *to_device_private_parent(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_parent);
}

inline struct device_private *to_device_private_driver(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_driver);
}

inline struct device_private *to_device_private_bus(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_bus);
}

inline struct device_private *to_device_private_class(struct klist_node *n)
{
	return container_of(n, struct device_private, knode_class);
}

// The next device on a bus's or class's list (its private record found by
// to_priv) whose type is type, when one is given.
template <struct device_private *(*to_priv)(struct klist_node *)>
inline struct device *next_device_of_type(struct klist_iter *i, const struct device_type *type)
{
	for (;;) {
		struct klist_node *knode = klist_next(i);
		if (!knode)
			return nullptr;
		struct device *dev = to_priv(knode)->device;
		if (!type || type == dev->type)
			return dev;
	}
}

inline int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

inline void dev_sync_state(struct device *dev)
{
	if (dev->bus->sync_state)
		dev->bus->sync_state(dev);
	else if (dev->driver && dev->driver->sync_state)
		dev->driver->sync_state(dev);
}

inline struct device_link *to_devlink(struct device *dev)
{
	return container_of(dev, struct device_link, link_dev);
}

inline bool device_link_test(const struct device_link *link, u32 flags)
{
	return link->flags & flags;
}

__BEGIN_DECLS
// core.cpp
extern struct kobject *virtual_device_parent_kobj;
struct kobject *virtual_device_parent(struct device *dev);
int device_private_init(struct device *dev);
// bus.cpp
struct bus_type *bus_get(struct bus_type *bus);
void bus_put(struct bus_type *bus);
void bus_notify(struct device *dev, unsigned long event);
// links.cpp
int device_links_add_waiting_file(struct device *dev);
void device_links_remove_waiting_file(struct device *dev);
bool fw_devlink_waiting_file_wanted(void);
// The "devlink" class (links_class.cpp), whose devices' release
// (links.cpp) frees the link once the lists' readers are done with it.
extern struct class_ devlink_class;
void devlink_dev_release(struct device *dev);
// swnode.cpp: makes /sys/kernel/software_nodes (a postcore initcall; the
// test images call it themselves).
int software_node_init(void);
// Shared by the device core's files (core.cpp: the life cycle and the
// device's place in /sys; core_attrs.cpp; core_move.cpp).
extern struct kobject *dev_kobj;
extern const struct kobj_type device_ktype;
extern const struct kset_uevent_ops device_uevent_ops;
extern struct device_attribute dev_attr_uevent;
extern struct device_attribute dev_attr_online;
struct kobject *get_device_parent(struct device *dev, struct device *parent);
void cleanup_glue_dir(struct device *dev, struct kobject *glue_dir);
__END_DECLS

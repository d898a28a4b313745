// The driver core as the time code uses it: system buses ("subsystems")
// and their devices, whose attribute files sysfs shows under
// /sys/devices/system/<bus>/<bus dev_name><id>.
//
// Only the records and calls that code written so far needs; the driver
// core itself is not built yet (the stand-in in stubs/device_core.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct device;

struct bus_type {
	const char *name;
	const char *dev_name;
	// The bus's own root device (a virtual subsystem's), or none.
	struct device *dev_root;
};

struct device {
	struct bus_type *bus;
	unsigned int id;
	const struct attribute_group **groups;
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

#define __ATTR(_name, _mode, _show, _store) {{#_name, _mode}, _show, _store}
#define DEVICE_ATTR_RO(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0444, _name##_show, nullptr)
#define DEVICE_ATTR_RW(_name) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, 0644, _name##_show, _name##_store)
#define DEVICE_ATTR_WO(_name) struct device_attribute dev_attr_##_name = __ATTR(_name, 0200, nullptr, _name##_store)
// The same with handlers of other names.
#define DEVICE_ATTR_RO_NAMED(_name, _show) struct device_attribute dev_attr_##_name = __ATTR(_name, 0444, _show, nullptr)
#define DEVICE_ATTR_WO_NAMED(_name, _store) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, 0200, nullptr, _store)

__BEGIN_DECLS
// Registers a bus under /sys/devices/system: 0 or a negative errno.
int subsys_system_register(struct bus_type *subsys, const struct attribute_group **groups);
// Registers a bus under /sys/devices/virtual: 0 or a negative errno.
int subsys_virtual_register(struct bus_type *subsys, const struct attribute_group **groups);
// Adds a device on its bus, with its attribute groups: 0 or a negative errno.
int device_register(struct device *dev);
// Removes a registered device.
void device_unregister(struct device *dev);
// Adds one attribute file to a device: 0 or a negative errno.
int device_create_file(struct device *dev, const struct device_attribute *attr);
__END_DECLS

// The driver model as the tests use it: brought up once (the test image
// runs no start-up sequence and no initcalls), sysfs files read and
// written by path through kernfs, and a small bus whose drivers' probes do
// what a test row says.
#pragma once

#include "ovtest.h"

#include "../../fs/fs_fixture.h"
#include "../../image/image.h"
#include "../../../../drivers/base/base.h"

#include <ovrin/cpu_device.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>

#include <tests/fixtures/uevent/uevent_log.h>

namespace dmtest {

inline void ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	// devtmpfs stays off: with its thread, every device with a number
	// would make the test body (the idle task) sleep for its node.  The
	// devtmpfs tests bring it up from a thread of their own.
	unit_kthread_fail = -EAGAIN;
	driver_init();
	unit_kthread_fail = 0;
	devlink_class_init();
}

// CPU 0's device, registered once for every suite that needs one.  It
// outlives the trees the cases make live, so it keeps no node of the tree
// that happened to be live when it was registered: a case that wants one
// sets it and puts it back.
inline struct device *cpu0()
{
	static struct cpu c;
	ready();
	if (!get_cpu_device(0) && !register_cpu(&c, 0)) {
		of_node_put(c.dev.of_node);
		c.dev.of_node = nullptr;
		c.dev.fwnode = nullptr;
	}
	return get_cpu_device(0);
}

inline fstest::kernfs_sb &sb()
{
	static fstest::kernfs_sb s(sysfs_root);
	return s;
}

// The node at path below dir (the sysfs root for none), following no link.
inline struct kernfs_node *node(struct kobject *dir, const char *path)
{
	struct kernfs_node *kn = kernfs_walk_and_get(dir ? dir->sd : sysfs_root_kn, path);
	if (kn)
		kernfs_put(kn);
	return kn;
}

inline bool exists(struct kobject *dir, const char *path)
{
	return node(dir, path) != nullptr;
}

// Reads a text file whole into buf (NUL-terminated): the length or the error.
inline ssize_t read(struct kobject *dir, const char *path, char *buf, size_t len)
{
	struct kernfs_node *kn = node(dir, path);
	if (!kn)
		return -ENOENT;
	fstest::kfile f(&sb().sb, kn, FMODE_READ);
	if (f.open_error())
		return f.open_error();
	ssize_t n = f.read(buf, len - 1, 0);
	buf[n > 0 ? n : 0] = '\0';
	return n;
}

inline ssize_t write(struct kobject *dir, const char *path, const char *text)
{
	struct kernfs_node *kn = node(dir, path);
	if (!kn)
		return -ENOENT;
	fstest::kfile f(&sb().sb, kn, FMODE_WRITE);
	if (f.open_error())
		return f.open_error();
	return f.write(text, strlen(text));
}

// The index of the first event of this action for kobj since the last
// clear, or -1.
inline int find_event(struct kobject *kobj, enum kobject_action action, int from = 0)
{
	for (int i = from; i < uevent_log_count(); i++) {
		int a = -1;
		const char *v;
		uevent_log_get(i, &a, &v);
		if (a == int(action) && uevent_log_is(i, kobj))
			return i;
	}
	return -1;
}

// A bus of the tests' own: a device matches a driver when their names
// share the first letter; a driver's probe returns what its owner set.
struct tdriver {
	struct device_driver drv;
	int probe_result;
	int probes;
	int removes;
	int sync_states;
	struct device *last_probed;
};

inline struct tdriver *to_tdriver(struct device_driver *drv)
{
	return container_of(drv, struct tdriver, drv);
}

inline int tbus_match(struct device *dev, struct device_driver *drv)
{
	return dev_name(dev)[0] == drv->name[0];
}

inline int tdrv_probe(struct device *dev)
{
	struct tdriver *d = to_tdriver(dev->driver);
	d->probes++;
	d->last_probed = dev;
	return d->probe_result;
}

inline int tdrv_remove(struct device *dev)
{
	to_tdriver(dev->driver)->removes++;
	return 0;
}

inline void tdrv_sync_state(struct device *dev)
{
	to_tdriver(dev->driver)->sync_states++;
}

inline struct bus_type *tbus()
{
	static struct bus_type bus = {.name = "tbus", .match = tbus_match};
	ready();
	if (!bus.p && bus_register(&bus))
		return nullptr;
	return &bus;
}

inline void tdriver_init(struct tdriver *d, const char *name, int probe_result = 0)
{
	*d = {};
	d->drv.name = name;
	d->drv.bus = tbus();
	d->drv.probe = tdrv_probe;
	d->drv.remove = tdrv_remove;
	d->probe_result = probe_result;
}

// A heap device on the test bus, named name; the release frees it.
struct tdevice {
	struct device dev;
	int *released;
};

inline void tdevice_release(struct device *dev)
{
	struct tdevice *td = container_of(dev, struct tdevice, dev);
	if (td->released)
		(*td->released)++;
	kfree(td);
}

inline struct device *tdevice_new(const char *name, struct device *parent = nullptr, int *released = nullptr)
{
	struct tdevice *td = static_cast<struct tdevice *>(kzalloc(sizeof(*td), GFP_KERNEL));
	if (!td)
		return nullptr;
	td->released = released;
	device_initialize(&td->dev);
	td->dev.bus = tbus();
	td->dev.parent = parent;
	td->dev.release = tdevice_release;
	dev_set_name(&td->dev, "%s", name);
	return &td->dev;
}

} // namespace dmtest

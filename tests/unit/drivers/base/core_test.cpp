// The device core: naming, the unwinding of a failed add, device numbers
// in sysfs and uevents, class placement in glue directories, the "uevent"
// file, online state and shutdown order.
#include "dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/kdev_t.h>
#include <ovrin/slab.h>

using namespace dmtest;

namespace {

struct bus_type ttys_bus = {.name = "ttysbus", .dev_name = "ttyS"};

int notify_error;
int failing_notify(struct device *)
{
	return notify_error;
}

struct device_attribute dev_attr_uevent_clash = {{"uevent", 0444}, device_show_int, nullptr};
struct attribute *clash_attrs[] = {&dev_attr_uevent_clash.attr, nullptr};
const struct attribute_group clash_group = {.attrs = clash_attrs};
const struct attribute_group *clash_groups[] = {&clash_group, nullptr};

} // namespace

OVTEST(device, names_from_init_name_or_bus_prefix)
{
	ready();
	ASSERT_EQ(bus_register(&ttys_bus), 0);
	struct row {
		const char *init_name;
		struct bus_type *bus;
		int result;
		const char *name;
	} rows[] = {
		{"foo", nullptr, 0, "foo"},
		{nullptr, &ttys_bus, 0, "ttyS3"},
		{nullptr, nullptr, -EINVAL, nullptr},
	};
	for (const row &r : rows) {
		int released = 0;
		struct device *dev = tdevice_new("", nullptr, &released);
		ASSERT_TRUE(dev);
		kfree_const(dev->kobj.name);
		dev->kobj.name = nullptr;
		dev->bus = r.bus;
		dev->init_name = r.init_name;
		dev->id = 3;
		EXPECT_EQ(device_add(dev), r.result);
		EXPECT_TRUE(dev->init_name == nullptr || r.result);
		if (!r.result) {
			EXPECT_STREQ(dev_name(dev), r.name);
			EXPECT_TRUE(exists(&devices_kset->kobj, r.name));
			device_del(dev);
			EXPECT_FALSE(exists(&devices_kset->kobj, r.name));
		}
		EXPECT_TRUE(dev->p == nullptr || !r.result);
		EXPECT_EQ(kref_read(&dev->kobj.kref), 1u);
		put_device(dev);
		EXPECT_EQ(released, 1);
	}
	bus_unregister(&ttys_bus);
}

// A failure at each step that can fail leaves no directory, bus link or
// number link, sends no "add", and gives back every reference taken.
OVTEST(device, failed_add_unwinds_every_step)
{
	ready();
	struct bus_type *bus = tbus();
	ASSERT_TRUE(bus);
	struct device *parent = tdevice_new("xparent");
	ASSERT_EQ(device_add(parent), 0);
	struct kobject *bus_devices = &bus->p->devices_kset->kobj;

	enum step { NAME_TAKEN, NOTIFY, ATTRS, BUS_LINK, DEVT_LINK };
	const char *names[] = {"the name is taken", "platform notification", "attribute groups",
			       "the bus's device link", "the number link"};
	for (int s = NAME_TAKEN; s <= DEVT_LINK; s++) {
		t->context = names[s];
		struct kobject *blocker = nullptr;
		int released = 0;
		struct device *dev = tdevice_new("xfail", parent, &released);
		ASSERT_TRUE(dev);
		dev->devt = MKDEV(4, 99);
		switch (s) {
		case NAME_TAKEN:
			blocker = kobject_create_and_add("xfail", &parent->kobj);
			break;
		case NOTIFY:
			notify_error = -EIO;
			platform_notify = failing_notify;
			break;
		case ATTRS:
			dev->groups = clash_groups;
			break;
		case BUS_LINK:
			ASSERT_EQ(sysfs_create_link(bus_devices, parent->kobj.parent, "xfail"), 0);
			break;
		case DEVT_LINK:
			ASSERT_EQ(sysfs_create_link(sysfs_dev_char_kobj, parent->kobj.parent, "4:99"), 0);
			break;
		}
		unsigned int parent_refs = kref_read(&parent->kobj.kref);
		unsigned int bus_refs = kref_read(&bus->p->subsys.kobj.kref);
		uevent_log_clear();
		ovtest_capture_start();
		EXPECT_NE(device_add(dev), 0);
		ovtest_capture_stop();
		platform_notify = nullptr;

		EXPECT_EQ(find_event(&dev->kobj, KOBJ_ADD), -1);
		EXPECT_TRUE(dev->kobj.sd == nullptr);
		EXPECT_TRUE(dev->p == nullptr);
		if (s != NAME_TAKEN)
			EXPECT_FALSE(exists(&parent->kobj, "xfail"));
		if (s != BUS_LINK)
			EXPECT_FALSE(exists(bus_devices, "xfail"));
		if (s != DEVT_LINK)
			EXPECT_FALSE(exists(sysfs_dev_char_kobj, "4:99"));
		EXPECT_EQ(kref_read(&parent->kobj.kref), parent_refs);
		EXPECT_EQ(kref_read(&bus->p->subsys.kobj.kref), bus_refs);
		EXPECT_EQ(kref_read(&dev->kobj.kref), 1u);
		put_device(dev);
		EXPECT_EQ(released, 1);

		kobject_put(blocker);
		if (s == BUS_LINK)
			sysfs_remove_link(bus_devices, "xfail");
		if (s == DEVT_LINK)
			sysfs_remove_link(sysfs_dev_char_kobj, "4:99");
	}
	t->context = nullptr;
	device_unregister(parent);
}

OVTEST(device, numbers_show_in_dev_files_links_and_uevents)
{
	ready();
	struct device *dev = tdevice_new("a!b");
	ASSERT_TRUE(dev);
	dev->devt = MKDEV(4, 64);
	uevent_log_clear();
	ASSERT_EQ(device_add(dev), 0);
	static char buf[512];
	EXPECT_EQ(read(&dev->kobj, "dev", buf, sizeof buf), 5);
	EXPECT_STREQ(buf, "4:64\n");
	EXPECT_TRUE(exists(sysfs_dev_char_kobj, "4:64"));
	int ev = find_event(&dev->kobj, KOBJ_ADD);
	ASSERT_NE(ev, -1);
	EXPECT_STREQ(uevent_log_var(ev, "MAJOR"), "4");
	EXPECT_STREQ(uevent_log_var(ev, "MINOR"), "64");
	EXPECT_STREQ(uevent_log_var(ev, "DEVNAME"), "a/b");
	EXPECT_STREQ(uevent_log_var(ev, "SUBSYSTEM"), "tbus");

	// The "uevent" file shows the same variables, and a write sends one.
	EXPECT_GT(read(&dev->kobj, "uevent", buf, sizeof buf), 0);
	EXPECT_STREQ(buf, "MAJOR=4\nMINOR=64\nDEVNAME=a/b\n");
	uevent_log_clear();
	EXPECT_EQ(write(&dev->kobj, "uevent", "change\n"), 7);
	EXPECT_NE(find_event(&dev->kobj, KOBJ_CHANGE), -1);
	ovtest_capture_start();
	EXPECT_EQ(write(&dev->kobj, "uevent", "bogus"), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("uevent: failed to send synthetic uevent");

	device_unregister(dev);
	EXPECT_FALSE(exists(sysfs_dev_char_kobj, "4:64"));
}

OVTEST(device, class_devices_share_glue_directories)
{
	ready();
	static struct class_ glue_class = {.name = "gluecls"};
	ASSERT_EQ(class_register(&glue_class), 0);
	struct kobject *virt = virtual_device_parent(nullptr);
	ASSERT_TRUE(virt);

	struct device *a = device_create(&glue_class, nullptr, MKDEV(7, 1), nullptr, "ga");
	struct device *b = device_create(&glue_class, nullptr, MKDEV(7, 2), nullptr, "gb");
	ASSERT_TRUE(!(IS_ERR(a)));
	ASSERT_TRUE(!(IS_ERR(b)));
	EXPECT_TRUE(a->kobj.parent == b->kobj.parent);
	EXPECT_TRUE(exists(virt, "gluecls/ga"));
	EXPECT_TRUE(exists(virt, "gluecls/gb"));
	EXPECT_TRUE(exists(&a->kobj, "subsystem"));
	EXPECT_TRUE(exists(&glue_class.p->subsys.kobj, "ga"));
	EXPECT_TRUE(exists(&glue_class.p->subsys.kobj, "gb"));

	// A class device below a class device of a class without namespaces
	// sits in its parent's directory directly.
	struct device *c = device_create(&glue_class, a, MKDEV(7, 3), nullptr, "gc");
	ASSERT_TRUE(!(IS_ERR(c)));
	EXPECT_TRUE(c->kobj.parent == &a->kobj);
	EXPECT_TRUE(exists(&c->kobj, "device"));
	EXPECT_TRUE(class_find_device(&glue_class, nullptr, &c->devt, device_match_devt) == c);
	put_device(c);

	device_destroy(&glue_class, MKDEV(7, 3));
	device_destroy(&glue_class, MKDEV(7, 1));
	EXPECT_TRUE(exists(virt, "gluecls"));
	device_destroy(&glue_class, MKDEV(7, 2));
	EXPECT_FALSE(exists(virt, "gluecls"));
	EXPECT_FALSE(exists(&glue_class.p->subsys.kobj, "gb"));
	class_unregister(&glue_class);
}

namespace {
struct class_seen {
	struct device *added[4];
	int nr_added;
	int nr_removed;
} seen;

int intf_add(struct device *dev, struct class_interface *)
{
	if (seen.nr_added < 4)
		seen.added[seen.nr_added] = dev;
	seen.nr_added++;
	return 0;
}

void intf_remove(struct device *, struct class_interface *)
{
	seen.nr_removed++;
}

int count_one(struct device *, void *data)
{
	(*static_cast<int *>(data))++;
	return 0;
}
} // namespace

OVTEST(class, an_interface_registered_late_sees_existing_devices)
{
	ready();
	static struct class_ cls = {.name = "latecls"};
	static struct class_interface intf = {.class_ = &cls, .add_dev = intf_add, .remove_dev = intf_remove};
	int count = 0;
	ovtest_capture_start();
	EXPECT_EQ(class_for_each_device(&cls, nullptr, &count, count_one), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("called for class 'latecls' before it was initialized");
	ASSERT_EQ(class_register(&cls), 0);
	EXPECT_EQ(class_for_each_device(&cls, nullptr, &count, count_one), 0);
	EXPECT_EQ(count, 0);
	EXPECT_TRUE(cls.dev_kobj == sysfs_dev_char_kobj);

	struct device *devs[3];
	for (int i = 0; i < 3; i++) {
		devs[i] = device_create(&cls, nullptr, MKDEV(8, i), nullptr, "late%d", i);
		ASSERT_TRUE(!(IS_ERR(devs[i])));
	}
	seen = {};
	ASSERT_EQ(class_interface_register(&intf), 0);
	EXPECT_EQ(seen.nr_added, 3);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(seen.added[i] == devs[i]);

	struct device *d = device_create(&cls, nullptr, MKDEV(8, 9), nullptr, "late9");
	EXPECT_EQ(seen.nr_added, 4);
	device_destroy(&cls, MKDEV(8, 9));
	EXPECT_EQ(seen.nr_removed, 1);
	(void)d;
	class_interface_unregister(&intf);
	EXPECT_EQ(seen.nr_removed, 4);
	for (int i = 0; i < 3; i++)
		device_destroy(&cls, MKDEV(8, i));
	class_unregister(&cls);
	// An error pointer from a failed creation is ignored.
	class_destroy(static_cast<struct class_ *>(ERR_PTR(-ENOMEM)));
}

namespace {
int online_calls, offline_calls;
int bus_online(struct device *)
{
	online_calls++;
	return 0;
}
int bus_offline(struct device *)
{
	offline_calls++;
	return 0;
}
struct bus_type hot_bus = {.name = "hotbus", .online = bus_online, .offline = bus_offline};
} // namespace

OVTEST(device, online_file_follows_the_bus_and_children)
{
	ready();
	ASSERT_EQ(bus_register(&hot_bus), 0);
	struct device *p = tdevice_new("hp");
	struct device *c = tdevice_new("hc", p);
	p->bus = &hot_bus;
	c->bus = &hot_bus;
	ASSERT_EQ(device_add(p), 0);
	ASSERT_EQ(device_add(c), 0);
	static char buf[16];
	EXPECT_EQ(read(&p->kobj, "online", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "1\n");
	// A child still online keeps the parent online.
	EXPECT_EQ(write(&p->kobj, "online", "0"), -EBUSY);
	EXPECT_EQ(write(&c->kobj, "online", "0"), 1);
	EXPECT_TRUE(c->offline);
	uevent_log_clear();
	EXPECT_EQ(write(&p->kobj, "online", "0"), 1);
	EXPECT_NE(find_event(&p->kobj, KOBJ_OFFLINE), -1);
	EXPECT_EQ(read(&p->kobj, "online", buf, sizeof buf), 2);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_EQ(write(&p->kobj, "online", "1"), 1);
	EXPECT_EQ(online_calls, 1);
	// Already online: the whole count, no call, no event.
	uevent_log_clear();
	EXPECT_EQ(write(&p->kobj, "online", "1"), 1);
	EXPECT_EQ(online_calls, 1);
	EXPECT_EQ(uevent_log_count(), 0);
	p->offline_disabled = true;
	EXPECT_EQ(device_offline(p), -EPERM);
	device_unregister(c);
	device_unregister(p);
	bus_unregister(&hot_bus);
}

namespace {
struct device *shut_order[4];
int nshut;
void record_shutdown(struct device *dev)
{
	if (nshut < 4)
		shut_order[nshut] = dev;
	nshut++;
}
struct bus_type shut_bus = {.name = "shutbus", .shutdown = record_shutdown};
} // namespace

// Shutdown runs the device list backwards: children, added after their
// parents, go first.  The other devices of the image are set aside so that
// only these two are shut down.
OVTEST(device, shutdown_takes_children_before_parents)
{
	ready();
	ASSERT_EQ(bus_register(&shut_bus), 0);
	struct device *p = tdevice_new("sp");
	struct device *c = tdevice_new("sc", p);
	p->bus = &shut_bus;
	c->bus = &shut_bus;
	ASSERT_EQ(device_add(p), 0);
	ASSERT_EQ(device_add(c), 0);

	LIST_HEAD(others);
	{
		ovrin::spin_lock_guard g(devices_kset->list_lock);
		list_splice_init(&devices_kset->list, &others);
		list_move_tail(&p->kobj.entry, &devices_kset->list);
		list_move_tail(&c->kobj.entry, &devices_kset->list);
	}
	nshut = 0;
	device_shutdown();
	device_unblock_probing();
	{
		ovrin::spin_lock_guard g(devices_kset->list_lock);
		list_splice(&others, &devices_kset->list);
	}
	EXPECT_EQ(nshut, 2);
	EXPECT_TRUE(shut_order[0] == c);
	EXPECT_TRUE(shut_order[1] == p);
	device_unregister(c);
	device_unregister(p);
	bus_unregister(&shut_bus);
}

namespace {
unsigned int owner_of(struct kobject *dir, const char *path)
{
	struct kernfs_node *kn = node(dir, path);
	return kn && kn->iattr ? kn->iattr->ia_uid.val : 0;
}
} // namespace

// Renaming moves the class link with the device; a new owner reaches the
// directory, its files and the class link.
OVTEST(device, rename_and_change_owner_of_a_class_device)
{
	ready();
	static struct class_ cls = {.name = "owncls"};
	ASSERT_EQ(class_register(&cls), 0);
	struct device *dev = device_create(&cls, nullptr, MKDEV(9, 1), nullptr, "own0");
	ASSERT_TRUE(!IS_ERR(dev));
	struct kobject *classdir = &cls.p->subsys.kobj;
	uevent_log_clear();
	EXPECT_EQ(device_rename(dev, "own1"), 0);
	EXPECT_FALSE(exists(classdir, "own0"));
	EXPECT_TRUE(exists(classdir, "own1"));
	int ev = find_event(&dev->kobj, KOBJ_MOVE);
	ASSERT_NE(ev, -1);
	EXPECT_STREQ(uevent_log_var(ev, "DEVPATH_OLD"), "/devices/virtual/owncls/own0");

	EXPECT_EQ(device_change_owner(dev, kuid_t{1000}, kgid_t{100}), 0);
	EXPECT_EQ(owner_of(&dev->kobj, ""), 1000u);
	EXPECT_EQ(owner_of(&dev->kobj, "uevent"), 1000u);
	EXPECT_EQ(owner_of(classdir, "own1"), 1000u);
	EXPECT_EQ(device_change_owner(nullptr, kuid_t{0}, kgid_t{0}), -EINVAL);
	device_destroy(&cls, MKDEV(9, 1));
	class_unregister(&cls);
}

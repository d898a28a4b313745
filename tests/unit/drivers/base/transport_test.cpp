// Transport classes over attribute containers: a device's class devices
// through set-up, add, configure, remove and destroy; a failure of the
// second container's add undoes the first's; a container with class
// devices cannot go; an anonymous class runs its steps with none.
#include "dm_fixture.h"

#include <ovrin/attribute_container.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/transport_class.h>

using namespace dmtest;

namespace {

struct device *target; // the one device the containers accept

int match_target(struct attribute_container *, struct device *dev)
{
	return dev == target;
}

struct step_log {
	int setups, configures, removes;
	struct device *last_cdev;
} steps;

int on_setup(struct transport_container *, struct device *, struct device *cdev)
{
	steps.setups++;
	steps.last_cdev = cdev;
	return 0;
}

int on_configure(struct transport_container *, struct device *, struct device *cdev)
{
	steps.configures++;
	steps.last_cdev = cdev;
	return 0;
}

int on_remove(struct transport_container *, struct device *, struct device *)
{
	steps.removes++;
	return 0;
}

ssize_t speed_show(struct device *, struct device_attribute *, char *buf)
{
	strcpy(buf, "1000\n");
	return 5;
}

struct device_attribute dev_attr_speed = __ATTR(speed, 0444, speed_show, nullptr);
struct attribute *speed_attrs[] = {&dev_attr_speed.attr, nullptr};
const struct attribute_group speed_group = {.attrs = speed_attrs};
// A statistics group that clashes with the container's own attribute.
const struct attribute_group clashing_stats = {.attrs = speed_attrs};

struct transport_class tclass1 = {
	.class_ = {.name = "tport_a"}, .setup = on_setup, .configure = on_configure, .remove = on_remove};
struct transport_class tclass2 = {
	.class_ = {.name = "tport_b"}, .setup = on_setup, .configure = on_configure, .remove = on_remove};

struct transport_container tc1, tc2;

void make_container(struct transport_container *tc, struct transport_class *tclass, const struct attribute_group *stats)
{
	*tc = {};
	tc->ac.class_ = &tclass->class_;
	tc->ac.grp = &speed_group;
	tc->ac.match = match_target;
	tc->statistics = stats;
}

void fixture(const char *name, const struct attribute_group *second_stats)
{
	ready();
	static bool registered;
	if (!registered) {
		registered = true;
		BUG_ON(transport_class_register(&tclass1) || transport_class_register(&tclass2));
	}
	steps = {};
	target = tdevice_new(name);
	BUG_ON(!target || device_add(target));
	make_container(&tc1, &tclass1, nullptr);
	make_container(&tc2, &tclass2, second_stats);
	attribute_container_register(&tc1.ac);
	attribute_container_register(&tc2.ac);
}

void tear_down()
{
	BUG_ON(attribute_container_unregister(&tc1.ac) || attribute_container_unregister(&tc2.ac));
	device_unregister(target);
}

} // namespace

OVTEST(transport, a_device_through_its_five_steps)
{
	fixture("tp0", nullptr);
	transport_setup_device(target);
	EXPECT_EQ(steps.setups, 2);
	// Set up, not shown yet; named like the device.
	EXPECT_FALSE(exists(nullptr, "class/tport_a/tp0"));
	struct device *cdev = attribute_container_find_class_device(&tc1.ac, target);
	ASSERT_TRUE(cdev != nullptr);
	EXPECT_STREQ(dev_name(cdev), "tp0");
	EXPECT_TRUE(attribute_container_classdev_to_container(cdev) == &tc1.ac);

	EXPECT_EQ(transport_add_device(target), 0);
	char buf[16];
	EXPECT_EQ(read(&cdev->kobj, "speed", buf, sizeof buf), 5);
	EXPECT_TRUE(exists(nullptr, "class/tport_a/tp0"));
	EXPECT_TRUE(exists(nullptr, "class/tport_b/tp0"));
	EXPECT_EQ(attribute_container_unregister(&tc1.ac), -EBUSY);

	transport_configure_device(target);
	EXPECT_EQ(steps.configures, 2);
	transport_remove_device(target);
	EXPECT_EQ(steps.removes, 2);
	EXPECT_FALSE(exists(nullptr, "class/tport_a/tp0"));
	transport_destroy_device(target);
	EXPECT_TRUE(attribute_container_find_class_device(&tc1.ac, target) == nullptr);
	tear_down();
}

OVTEST(transport, a_failed_add_undoes_the_containers_before)
{
	fixture("tp1", &clashing_stats);
	transport_setup_device(target);
	EXPECT_NE(transport_add_device(target), 0);
	// The first container's class device is gone again, its remove step run.
	EXPECT_FALSE(exists(nullptr, "class/tport_a/tp1"));
	EXPECT_EQ(steps.removes, 1);
	// So is the failing one's: nothing stays shown for the device.
	EXPECT_FALSE(exists(nullptr, "class/tport_b/tp1"));
	transport_destroy_device(target);
	tear_down();
}

OVTEST(transport, an_anonymous_class_has_no_class_devices)
{
	ready();
	steps = {};
	static struct anon_transport_class anon = {};
	anon.tclass.class_.name = "tport_anon";
	anon.tclass.configure = on_configure;
	anon.container.match = match_target;
	ASSERT_EQ(anon_transport_class_register(&anon), 0);
	target = tdevice_new("tp2");
	ASSERT_EQ(device_add(target), 0);
	transport_setup_device(target);
	EXPECT_EQ(transport_add_device(target), 0);
	transport_configure_device(target);
	EXPECT_EQ(steps.configures, 1);
	EXPECT_TRUE(steps.last_cdev == nullptr);
	transport_remove_device(target);
	transport_destroy_device(target);
	EXPECT_TRUE(attribute_container_find_class_device(&anon.container, target) == nullptr);
	anon_transport_class_unregister(&anon);
	device_unregister(target);
}

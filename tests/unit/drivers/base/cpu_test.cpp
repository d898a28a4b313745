// Driver-model start-up and the system devices: the directories
// driver_init makes, the CPU subsystem's root files, a CPU device with its
// crash-note and topology files, and no cache directory on this platform.
#include "dm_fixture.h"

#include <ovrin/cpu_device.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>

using namespace dmtest;

OVTEST(driver_init, directories_in_order)
{
	ready();
	static const char *const dirs[] = {
		"devices",
		"dev/char",
		"dev/block",
		"bus",
		"devices/system",
		"class",
		"firmware/devicetree",
		"bus/platform",
		"devices/platform",
		"devices/system/cpu",
		"devices/system/container",
	};
	for (const char *d : dirs) {
		t->context = d;
		EXPECT_TRUE(exists(nullptr, d));
	}
	t->context = nullptr;
}

OVTEST(driver_init, cpu_subsystem_and_cpu0)
{
	ready();
	struct device *dev = cpu0();
	ASSERT_TRUE(dev != nullptr);
	EXPECT_STREQ(dev_name(dev), "cpu0");
	EXPECT_TRUE(get_cpu_device(1) == nullptr);
	EXPECT_FALSE(cpu_is_hotpluggable(0));
	EXPECT_TRUE(dev->offline_disabled);

	struct kobject *root = &cpu_subsys.dev_root->kobj;
	static const struct {
		const char *path;
		const char *text;
		umode_t mode;
	} files[] = {
		{"online", "0\n", 0444},
		{"possible", "0\n", 0444},
		{"present", "0\n", 0444},
		{"kernel_max", "0\n", 0444},
		{"offline", "\n", 0444},
		{"isolated", "\n", 0444},
		{"cpu0/crash_notes_size", "180\n", 0400},
		{"cpu0/topology/physical_package_id", "-1\n", 0444},
		{"cpu0/topology/die_id", "-1\n", 0444},
		{"cpu0/topology/core_id", "0\n", 0444},
		{"cpu0/topology/thread_siblings", "1\n", 0444},
		{"cpu0/topology/package_cpus_list", "0\n", 0444},
	};
	ASSERT_EQ(topology_sysfs_init(), 0);
	static char buf[128];
	for (const auto &f : files) {
		t->context = f.path;
		EXPECT_GT(read(root, f.path, buf, sizeof buf), 0);
		EXPECT_STREQ(buf, f.text);
		struct kernfs_node *kn = node(root, f.path);
		EXPECT_EQ(kn ? kn->mode & 0777 : 0, f.mode);
	}
	t->context = nullptr;
	EXPECT_GT(read(root, "cpu0/crash_notes", buf, sizeof buf), 1);
	EXPECT_GT(read(root, "modalias", buf, sizeof buf), 0);
	EXPECT_EQ(strncmp(buf, "cpu:type:", 9), 0);
	EXPECT_TRUE(strstr(buf, ":feature:") != nullptr);

	// The CPU's modalias reaches its uevents.
	uevent_log_clear();
	EXPECT_EQ(kobject_uevent(&dev->kobj, KOBJ_CHANGE), 0);
	const char *alias = uevent_log_var(0, "MODALIAS");
	EXPECT_TRUE(alias && !strncmp(alias, "cpu:type:", 9));

	// The architecture describes no caches: no directory, and the
	// registration reports why.
	EXPECT_EQ(cacheinfo_sysfs_init(), -ENOENT);
	EXPECT_FALSE(exists(root, "cpu0/cache"));
}

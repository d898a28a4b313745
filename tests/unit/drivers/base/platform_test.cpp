// The platform bus: device names and automatic ids, resources claimed or
// refused, interrupt look-ups, the match order and its files.
#include "dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/irq.h>
#include <ovrin/of.h>
#include <ovrin/sprintf.h>

using namespace dmtest;

OVTEST(platform, names_and_automatic_ids)
{
	ready();
	// Automatic numbers are shared by every name, and devices that stay
	// registered for good (the alarm timer's) may hold the lowest: the
	// name carries the number the device was given.
	auto auto_name = [](struct platform_device *pdev) {
		static char name[32];
		snprintf(name, sizeof name, "serial.%d.auto", pdev->id);
		return name;
	};
	struct row {
		int id;
		const char *name;
	} rows[] = {{PLATFORM_DEVID_NONE, "serial"}, {3, "serial.3"}, {PLATFORM_DEVID_AUTO, nullptr}};
	for (const row &r : rows) {
		struct platform_device *pdev = platform_device_alloc("serial", r.id);
		ASSERT_TRUE(pdev);
		ASSERT_EQ(platform_device_add(pdev), 0);
		const char *name = r.name ? r.name : auto_name(pdev);
		if (!r.name)
			EXPECT_GE(pdev->id, 0);
		EXPECT_STREQ(dev_name(&pdev->dev), name);
		EXPECT_TRUE(exists(&platform_bus.kobj, name));
		EXPECT_TRUE(pdev->dev.parent == &platform_bus);
		platform_device_unregister(pdev);
	}
	// An automatic number comes back when its device goes: the lowest
	// free one is given.
	struct platform_device *a = platform_device_alloc("serial", PLATFORM_DEVID_AUTO);
	struct platform_device *b = platform_device_alloc("serial", PLATFORM_DEVID_AUTO);
	ASSERT_EQ(platform_device_add(a), 0);
	ASSERT_EQ(platform_device_add(b), 0);
	const int first = a->id;
	EXPECT_GT(b->id, first);
	EXPECT_STREQ(dev_name(&b->dev), auto_name(b));
	platform_device_unregister(a);
	struct platform_device *c = platform_device_alloc("serial", PLATFORM_DEVID_AUTO);
	ASSERT_EQ(platform_device_add(c), 0);
	EXPECT_EQ(c->id, first);
	EXPECT_STREQ(dev_name(&c->dev), auto_name(c));
	platform_device_unregister(b);
	platform_device_unregister(c);
}

OVTEST(platform, a_refused_resource_leaves_nothing_claimed)
{
	ready();
	static const struct resource busy[] = {
		{.start = 0xf5100000, .end = 0xf51000ff, .name = "holder", .flags = IORES_TYPE_MEM},
	};
	struct platform_device *holder = platform_device_register_simple("holder", -1, busy, 1);
	ASSERT_TRUE(!(IS_ERR(holder)));

	const struct resource res[] = {
		{.start = 0xf5000000, .end = 0xf50000ff, .flags = IORES_TYPE_MEM},
		{.start = 0xf5100080, .end = 0xf510017f, .flags = IORES_TYPE_MEM}, // overlaps the holder's
		{.start = 40, .end = 40, .flags = IORES_TYPE_IRQ},
	};
	struct platform_device *pdev = platform_device_alloc("clash", PLATFORM_DEVID_AUTO);
	ASSERT_TRUE(pdev);
	ASSERT_EQ(platform_device_add_resources(pdev, res, 3), 0);
	ovtest_capture_start();
	EXPECT_NE(platform_device_add(pdev), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("failed to claim resource 1: [mem 0xf5100080-0xf510017f]");
	EXPECT_TRUE(pdev->resource[0].parent == nullptr);
	EXPECT_TRUE(pdev->resource[1].parent == nullptr);
	EXPECT_EQ(pdev->id, PLATFORM_DEVID_AUTO);
	EXPECT_FALSE(pdev->id_auto);
	EXPECT_TRUE(pdev->dev.kobj.sd == nullptr);
	// The first range is free again for anyone.
	struct resource *again = request_mem_region(0xf5000000, 0x100, "again");
	EXPECT_TRUE(again != nullptr);
	if (again)
		release_mem_region(0xf5000000, 0x100);
	platform_device_put(pdev);

	// Look-ups by type and index, and by name.
	EXPECT_TRUE(platform_get_resource(holder, IORES_TYPE_MEM, 0) == &holder->resource[0]);
	EXPECT_TRUE(platform_get_resource(holder, IORES_TYPE_MEM, 1) == nullptr);
	EXPECT_TRUE(platform_get_resource_byname(holder, IORES_TYPE_MEM, "holder") == &holder->resource[0]);
	EXPECT_TRUE(platform_get_resource_byname(holder, IORES_TYPE_IRQ, "holder") == nullptr);
	platform_device_unregister(holder);
	EXPECT_TRUE(request_mem_region(0xf5100000, 0x100, "free") != nullptr);
	release_mem_region(0xf5100000, 0x100);
}

OVTEST(platform, interrupt_lookups)
{
	ready();
	const struct resource res[] = {
		{.start = 33, .end = 33, .name = "tx", .flags = IORES_TYPE_IRQ},
		{.start = 0, .end = 0, .name = "zero", .flags = IORES_TYPE_IRQ},
	};
	struct platform_device *pdev = platform_device_register_simple("irqs", -1, res, 2);
	ASSERT_TRUE(!(IS_ERR(pdev)));
	EXPECT_EQ(platform_get_irq(pdev, 0), 33);
	EXPECT_EQ(platform_get_irq_byname(pdev, "tx"), 33);
	ovtest_capture_start();
	EXPECT_EQ(platform_get_irq(pdev, 1), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("0 is an invalid IRQ number");
	ovtest_capture_start();
	EXPECT_EQ(platform_get_irq(pdev, 2), -ENXIO);
	EXPECT_EQ(platform_get_irq_optional(pdev, 3), -ENXIO);
	EXPECT_EQ(platform_get_irq_byname(pdev, "rx"), -ENXIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("irqs: IRQ index 2 not found");
	EXPECT_FALSE(ovtest_captured_contains("IRQ index 3"));
	EXPECT_LOGGED("irqs: IRQ rx not found");
	ovtest_capture_start();
	EXPECT_EQ(platform_irq_count(pdev), 2);
	ovtest_capture_stop();
	platform_device_unregister(pdev);
}

namespace {
int plat_probes;
struct platform_device *plat_last;
int plat_probe(struct platform_device *pdev)
{
	plat_probes++;
	plat_last = pdev;
	return 0;
}

const struct platform_device_id ids[] = {{"uart-a", 1}, {"uart-b", 2}, {""}};

struct property compat_prop = {const_cast<char *>("compatible"), 9, const_cast<char *>("acme,dev"), nullptr};
const struct of_device_id of_ids[] = {{.compatible = "acme,dev"}, {}};
} // namespace

OVTEST(platform, override_then_device_tree_then_id_table_then_name)
{
	ready();
	static struct platform_driver by_table = {.probe = plat_probe, .driver = {.name = "uart-a"}, .id_table = ids};
	static struct platform_driver by_name = {.probe = plat_probe, .driver = {.name = "plain"}};
	static struct platform_driver by_of = {.probe = plat_probe,
					       .driver = {.name = "ofdrv", .of_match_table = of_ids}};
	ASSERT_EQ(platform_driver_register(&by_table), 0);
	ASSERT_EQ(platform_driver_register(&by_name), 0);
	ASSERT_EQ(platform_driver_register(&by_of), 0);

	struct platform_device *b = platform_device_register_simple("uart-b", -1, nullptr, 0);
	ASSERT_TRUE(!(IS_ERR(b)));
	EXPECT_TRUE(b->dev.driver == &by_table.driver);
	EXPECT_EQ(b->id_entry->driver_data, 2ul);
	struct platform_device *plain = platform_device_register_simple("plain", 7, nullptr, 0);
	EXPECT_TRUE(plain->dev.driver == &by_name.driver);

	// A driver with a table never matches by its own name.
	static struct platform_driver named_table = {
		.probe = plat_probe, .driver = {.name = "tabled"}, .id_table = ids};
	ASSERT_EQ(platform_driver_register(&named_table), 0);
	struct platform_device *tabled = platform_device_register_simple("tabled", -1, nullptr, 0);
	EXPECT_TRUE(tabled->dev.driver == nullptr);

	// A device-tree node matches the table; an override beats it.
	static struct device_node node = {.name = "dev", .full_name = "dev@0", .properties = &compat_prop};
	struct platform_device *ofdev = platform_device_alloc("ofdev", -1);
	ofdev->dev.of_node = &node;
	ofdev->driver_override = kstrdup("plain", GFP_KERNEL);
	ASSERT_EQ(platform_device_add(ofdev), 0);
	EXPECT_TRUE(ofdev->dev.driver == &by_name.driver);
	static char buf[32];
	EXPECT_EQ(read(&ofdev->dev.kobj, "driver_override", buf, sizeof buf), 6);
	EXPECT_STREQ(buf, "plain\n");
	EXPECT_EQ(write(&ofdev->dev.kobj, "driver_override", "\n"), 1);
	EXPECT_EQ(read(&ofdev->dev.kobj, "driver_override", buf, sizeof buf), 7);
	EXPECT_STREQ(buf, "(null)\n");
	device_release_driver(&ofdev->dev);
	EXPECT_EQ(device_attach(&ofdev->dev), 1);
	EXPECT_TRUE(ofdev->dev.driver == &by_of.driver);

	// The modalias, the hidden node file, the uevent variable.
	EXPECT_EQ(read(&plain->dev.kobj, "modalias", buf, sizeof buf), 15);
	EXPECT_STREQ(buf, "platform:plain\n");
	EXPECT_FALSE(exists(&plain->dev.kobj, "numa_node"));
	uevent_log_clear();
	EXPECT_EQ(kobject_uevent(&plain->dev.kobj, KOBJ_CHANGE), 0);
	EXPECT_STREQ(uevent_log_var(0, "MODALIAS"), "platform:plain");
	EXPECT_STREQ(uevent_log_var(0, "DRIVER"), "plain");

	platform_device_unregister(ofdev);
	platform_device_unregister(tabled);
	platform_device_unregister(plain);
	platform_device_unregister(b);
	platform_driver_unregister(&named_table);
	platform_driver_unregister(&by_of);
	platform_driver_unregister(&by_name);
	platform_driver_unregister(&by_table);
}

OVTEST(platform, probing_a_fixed_set_once)
{
	ready();
	static struct platform_driver once = {.driver = {.name = "once"}};
	EXPECT_EQ(__platform_driver_probe(&once, plat_probe, nullptr), -ENODEV);
	EXPECT_TRUE(driver_find("once", &platform_bus_type) == nullptr);

	struct platform_device *pdev = platform_device_register_simple("once", -1, nullptr, 0);
	plat_probes = 0;
	EXPECT_EQ(__platform_driver_probe(&once, plat_probe, nullptr), 0);
	EXPECT_EQ(plat_probes, 1);
	EXPECT_TRUE(pdev->dev.driver == &once.driver);
	// Devices added later are never bound to it.
	struct platform_device *later = platform_device_register_simple("once", 1, nullptr, 0);
	EXPECT_TRUE(later->dev.driver == nullptr);
	EXPECT_FALSE(exists(&bus_get_kset(&platform_bus_type)->kobj, "drivers/once/bind"));
	platform_device_unregister(later);
	platform_device_unregister(pdev);
	platform_driver_unregister(&once);
}

// Devices made from the device tree over of-platform.dts: names from the
// translated address, resources, the disabled and non-bus subtrees, a
// second populate, module aliases and uevent variables, removal, DMA
// set-up; and the tree's own view in sysfs.
#include "ovtest.h"

#include "../base/dm_fixture.h"
#include "of_test.h"

#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of_device.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace dmtest;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

int count_platform(struct device *, void *n)
{
	++*static_cast<int *>(n);
	return 0;
}

int platform_devices()
{
	int n = 0;
	bus_for_each_dev(&platform_bus_type, nullptr, &n, count_platform);
	return n;
}

// The fixture's tree, populated with a domain for its interrupt controller;
// every device made from it is removed at the end.
struct populated {
	struct irq_domain *domain = nullptr;
	int before = 0;
	int result = 0;

	populated()
	{
		ready();
		oftest::live_tree(oftest::platform_dtb().begin);
		domain = irq_domain_add_linear(node("/intc@1000"), 8, &irq_domain_simple_ops, nullptr);
		before = platform_devices();
		result = of_platform_default_populate(nullptr, nullptr, nullptr);
	}
	~populated()
	{
		struct device_node *np;
		for_each_of_allnodes(np) {
			struct platform_device *pdev = of_find_device_by_node(np);
			if (!pdev)
				continue;
			put_device(&pdev->dev);
			of_platform_device_destroy(&pdev->dev, nullptr);
		}
		for (unsigned int hw = 0; hw < 8; hw++)
			irq_dispose_mapping(irq_find_mapping(domain, hw));
		irq_domain_remove(domain);
	}
	populated(const populated &) = delete;
	populated &operator=(const populated &) = delete;
};

// The name of the device made for the node at path, or "none".
const char *device_name_of(const char *path)
{
	struct platform_device *pdev = of_find_device_by_node(node(path));
	if (!pdev)
		return "none";
	put_device(&pdev->dev);
	return dev_name(&pdev->dev);
}

} // namespace

OVTEST(of_platform, devices_named_from_translated_addresses)
{
	populated p;
	ASSERT_EQ(p.result, 0);

	static const struct {
		const char *path;
		const char *name;
	} cases[] = {
		{"/intc@1000", "1000.intc"},
		{"/soc@f1000000", "soc@f1000000"},
		{"/soc@f1000000/uart@12000", "f1012000.uart"},
		{"/soc@f1000000/ocp@14000", "f1014000.ocp"},
		// No "reg": named after the first ancestor whose address translates.
		{"/soc@f1000000/ocp@14000/foo", "f1014000.ocp:foo"},
		{"/soc@f1000000/serial@15000", "f1015000.serial"},
		// Disabled: neither it nor its children.
		{"/soc@f1000000/off@13000", "none"},
		{"/soc@f1000000/off@13000/child@13100", "none"},
		// No compatible.
		{"/soc@f1000000/nocompat@16000", "none"},
		{"/plain", "plain"},
		// Not a bus: its children are not walked.
		{"/plain/clash", "none"},
		{"/aliases", "none"},
	};
	for (const auto &c : cases) {
		t->context = c.path;
		EXPECT_STREQ(device_name_of(c.path), c.name);
	}
	t->context = nullptr;
	EXPECT_EQ(platform_devices() - p.before, 7);
	EXPECT_TRUE(of_node_check_flag(node("/soc@f1000000"), OF_POPULATED_BUS));
	EXPECT_FALSE(of_node_check_flag(node("/plain"), OF_POPULATED_BUS));

	// The same walk again finds every node populated.
	EXPECT_EQ(of_platform_default_populate(nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(platform_devices() - p.before, 7);

	// Two "reg" entries and three interrupts: five resources, memory first.
	struct platform_device *uart = of_find_device_by_node(node("/soc@f1000000/uart@12000"));
	ASSERT_TRUE(uart != nullptr);
	put_device(&uart->dev);
	ASSERT_EQ(uart->num_resources, 5u);
	EXPECT_EQ(uart->resource[0].start, 0xf1012000u);
	EXPECT_EQ(uart->resource[0].end, 0xf10120ffu);
	EXPECT_EQ(uart->resource[1].start, 0xf1012100u);
	EXPECT_EQ(resource_type(&uart->resource[1]), (unsigned long)IORES_TYPE_MEM);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(resource_type(&uart->resource[2 + i]), (unsigned long)IORES_TYPE_IRQ);
		EXPECT_EQ(uart->resource[2 + i].start, (resource_size_t)irq_find_mapping(p.domain, u32(i + 1)));
	}
	EXPECT_EQ(platform_get_irq(uart, 1), int(irq_find_mapping(p.domain, 2)));
	EXPECT_TRUE(uart->dev.parent == &of_find_device_by_node(node("/soc@f1000000"))->dev);
	put_device(uart->dev.parent);
	EXPECT_EQ(*uart->dev.dma_mask, 0xffffffffULL);
}

OVTEST(of_platform, module_alias_and_uevent_variables)
{
	populated p;
	struct platform_device *uart = of_find_device_by_node(node("/soc@f1000000/uart@12000"));
	struct platform_device *serial = of_find_device_by_node(node("/soc@f1000000/serial@15000"));
	ASSERT_TRUE(uart && serial);
	put_device(&uart->dev);
	put_device(&serial->dev);

	static char buf[96];
	EXPECT_EQ(read(&uart->dev.kobj, "modalias", buf, sizeof buf), 20);
	EXPECT_STREQ(buf, "of:NuartT(null)CaCb\n");
	EXPECT_EQ(read(&serial->dev.kobj, "modalias", buf, sizeof buf), 45);
	EXPECT_STREQ(buf, "of:NserialTserialCns16550aCvendor,with_space\n");

	// Too small: the length it needs, and -ENOMEM for the attribute form.
	EXPECT_EQ(of_device_get_modalias(&uart->dev, buf, 8), 19);
	EXPECT_EQ(of_device_modalias(&uart->dev, buf, 12), -ENOMEM);
	EXPECT_EQ(of_device_get_modalias(&uart->dev, nullptr, 0), 19);

	uevent_log_clear();
	EXPECT_EQ(kobject_uevent(&uart->dev.kobj, KOBJ_CHANGE), 0);
	static const struct {
		const char *key;
		const char *value;
	} vars[] = {
		{"OF_NAME", "uart"},
		{"OF_FULLNAME", "/soc@f1000000/uart@12000"},
		{"OF_COMPATIBLE_0", "a"},
		{"OF_COMPATIBLE_1", "b"},
		{"OF_COMPATIBLE_N", "2"},
		{"OF_ALIAS_0", "serial0"},
		{"MODALIAS", "of:NuartT(null)CaCb"},
	};
	for (const auto &v : vars) {
		t->context = v.key;
		const char *got = uevent_log_var(0, v.key);
		EXPECT_STREQ(got ? got : "(missing)", v.value);
	}
	t->context = nullptr;
	EXPECT_TRUE(uevent_log_var(0, "OF_TYPE") == nullptr);
	uevent_log_clear();
	EXPECT_EQ(kobject_uevent(&serial->dev.kobj, KOBJ_CHANGE), 0);
	EXPECT_STREQ(uevent_log_var(0, "OF_TYPE"), "serial");
	EXPECT_TRUE(uevent_log_var(0, "OF_ALIAS_0") == nullptr);
}

OVTEST(of_platform, destroy_clears_the_flags_and_children_first)
{
	populated p;
	struct device_node *soc = node("/soc@f1000000");
	struct platform_device *bus = of_find_device_by_node(soc);
	ASSERT_TRUE(bus != nullptr);
	put_device(&bus->dev);
	int before = platform_devices();
	EXPECT_EQ(of_platform_device_destroy(&bus->dev, nullptr), 0);
	EXPECT_EQ(before - platform_devices(), 5);
	EXPECT_FALSE(of_node_check_flag(soc, OF_POPULATED));
	EXPECT_FALSE(of_node_check_flag(soc, OF_POPULATED_BUS));
	EXPECT_FALSE(of_node_check_flag(node("/soc@f1000000/uart@12000"), OF_POPULATED));
	EXPECT_TRUE(of_find_device_by_node(node("/soc@f1000000/ocp@14000/foo")) == nullptr);

	// Populated again, the bus gets its devices back.
	EXPECT_EQ(of_platform_default_populate(nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(platform_devices(), before);
}

OVTEST(of_platform, board_names_and_data_from_the_auxdata)
{
	populated p;
	static int pdata;
	// Only the "reg" start selects among entries of one compatible.
	static const struct of_dev_auxdata lookup[] = {
		OF_DEV_AUXDATA("ns16550a", 0xf1099000, "wrong", nullptr),
		OF_DEV_AUXDATA("ns16550a", 0xf1015000, "board-serial", &pdata),
		{},
	};
	struct device_node *np = node("/soc@f1000000/serial@15000");
	struct platform_device *bus = of_find_device_by_node(node("/soc@f1000000"));
	ASSERT_TRUE(bus != nullptr);
	put_device(&bus->dev);
	of_platform_device_destroy(&bus->dev, nullptr);
	EXPECT_EQ(of_platform_populate(nullptr, of_default_bus_match_table, lookup, nullptr), 0);
	EXPECT_STREQ(device_name_of("/soc@f1000000/serial@15000"), "board-serial");
	struct platform_device *pdev = of_find_device_by_node(np);
	ASSERT_TRUE(pdev != nullptr);
	put_device(&pdev->dev);
	EXPECT_TRUE(dev_get_platdata(&pdev->dev) == &pdata);
}

OVTEST(of_platform, dma_configured_from_the_bus_windows)
{
	populated p;
	struct platform_device *uart = of_find_device_by_node(node("/soc@f1000000/uart@12000"));
	ASSERT_TRUE(uart != nullptr);
	put_device(&uart->dev);
	// A window of size 0xffffffff is a mask given as a size: 4 GiB.
	uart->dev.coherent_dma_mask = ~0ULL;
	ovtest_capture_start();
	EXPECT_EQ(of_dma_configure_id(&uart->dev, uart->dev.of_node, true, nullptr), 0);
	EXPECT_LOGGED("Invalid size 0xffffffff for dma-range(s)");
	EXPECT_EQ(uart->dev.coherent_dma_mask, 0xffffffffULL);
	EXPECT_EQ(uart->dev.bus_dma_limit, 0xffffffffULL);
	EXPECT_TRUE(uart->dev.dma_range_map != nullptr);
	kfree(uart->dev.dma_range_map);
	uart->dev.dma_range_map = nullptr;
	// No windows and not forced: nothing to do.
	EXPECT_EQ(of_dma_configure_id(&uart->dev, node("/intc@1000"), false, nullptr), 0);
}

OVTEST(of_sysfs, directories_and_files_of_the_tree)
{
	populated p;
	static char buf[64];
	struct kobject *base = &of_root->kobj;
	EXPECT_TRUE(of_node_is_attached(of_root));
	EXPECT_TRUE(exists(base, "soc@f1000000/uart@12000"));
	// The name file holds the node name and its NUL.
	EXPECT_EQ(read(base, "soc@f1000000/uart@12000/name", buf, sizeof buf), 5);
	EXPECT_EQ(memcmp(buf, "uart", 5), 0);
	// A child whose name a property file took gets the next free name.
	EXPECT_TRUE(exists(base, "plain/clash#1/compatible"));
	EXPECT_EQ(read(base, "plain/clash", buf, sizeof buf), 9);

	// Security labels: owner-only, size not told, same read.
	struct kernfs_node *kn = node(base, "soc@f1000000/uart@12000/security-label");
	ASSERT_TRUE(kn != nullptr);
	EXPECT_EQ(kn->mode & 0777, 0400);
	EXPECT_EQ(kn->attr.size, 0);
	kn = node(base, "soc@f1000000/uart@12000/compatible");
	EXPECT_EQ(kn->mode & 0777, 0444);
	EXPECT_EQ(kn->attr.size, 4);
	EXPECT_EQ(read(base, "soc@f1000000/uart@12000/security-label", buf, sizeof buf), 7);

	// Reads at an offset stop at the value's end.
	struct property *pp = of_find_property(node("/soc@f1000000/uart@12000"), "compatible", nullptr);
	EXPECT_EQ(pp->attr.read(nullptr, nullptr, &pp->attr, buf, 2, 60), 2);
	EXPECT_EQ(pp->attr.read(nullptr, nullptr, &pp->attr, buf, 4, 60), 0);

	// Property changes follow in sysfs.
	static char v[] = "new";
	static struct property added = {const_cast<char *>("added"), 4, v, nullptr};
	struct device_node *plain = node("/plain");
	ASSERT_EQ(of_add_property(plain, &added), 0);
	EXPECT_TRUE(exists(base, "plain/added"));
	EXPECT_EQ(of_remove_property(plain, &added), 0);
	EXPECT_FALSE(exists(base, "plain/added"));

	// Devices link to their node.
	struct platform_device *uart = of_find_device_by_node(node("/soc@f1000000/uart@12000"));
	ASSERT_TRUE(uart != nullptr);
	put_device(&uart->dev);
	kn = node(&uart->dev.kobj, "of_node");
	ASSERT_TRUE(kn != nullptr);
	EXPECT_EQ(kernfs_type(kn), KERNFS_LINK);
}

// MSI domains from the device tree over of-irq.dts: requester ids mapped
// through the first usable "msi-map" from a device up (a malformed one
// passed over), the controller that map names and its domain for a bus
// token, the "msi-parent" list read with each controller's "#msi-cells",
// and the domain a device made from the tree is given.
#include "ovtest.h"

#include "../base/dm_fixture.h"
#include "of_test.h"

#include <ovrin/device.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of_irq.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>

using namespace oftest;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

// msi_a's domain serves platform devices, msi_b's PCI functions.
struct msi_domains {
	struct irq_domain *a, *b;

	msi_domains()
	{
		a = irq_domain_add_linear(node("/msi@7000"), 8, &irq_domain_simple_ops, nullptr);
		b = irq_domain_add_linear(node("/msi@8000"), 8, &irq_domain_simple_ops, nullptr);
		if (a)
			irq_domain_update_bus_token(a, DOMAIN_BUS_PLATFORM_MSI);
		if (b)
			irq_domain_update_bus_token(b, DOMAIN_BUS_PCI_MSI);
	}
	~msi_domains()
	{
		if (a)
			irq_domain_remove(a);
		if (b)
			irq_domain_remove(b);
	}
	msi_domains(const msi_domains &) = delete;
	msi_domains &operator=(const msi_domains &) = delete;
};

} // namespace

OVTEST(of_msi, ids_and_domains_through_the_first_usable_map_up)
{
	ASSERT_TRUE(live_tree(irq_dtb().begin) != nullptr);
	struct device_node *msi_a = node("/msi@7000"), *msi_b = node("/msi@8000");
	ASSERT_TRUE(msi_a && msi_b);
	msi_domains doms;
	ASSERT_TRUE(doms.a && doms.b);

	// A function below the bus: its own node's map is malformed, its
	// bus's maps, and the bridge above has no node at all.
	struct device bridge = {}, bus = {}, fn = {};
	bus.parent = &bridge;
	bus.of_node = node("/msi-bus");
	fn.parent = &bus;
	fn.of_node = node("/msi-bus/bad");
	ASSERT_TRUE(bus.of_node && fn.of_node);

	static const struct {
		const char *what;
		bool toward_a; // the controller asked for, else any
		u32 id, mapped;
		enum irq_domain_bus_token token;
		bool domain_a, domain_b;
	} rows[] = {
		{"to msi_a from 0", false, 0x1ff, 0xff, DOMAIN_BUS_PLATFORM_MSI, true, false},
		{"high bits masked off", false, 0x11ff, 0xff, DOMAIN_BUS_PLATFORM_MSI, true, false},
		{"to msi_b from 0x20", false, 0x205, 0x25, DOMAIN_BUS_PCI_MSI, false, true},
		{"msi_b has no platform domain", false, 0x205, 0x25, DOMAIN_BUS_PLATFORM_MSI, false, false},
		{"msi_b's entry is not msi_a's", true, 0x205, 0x205, DOMAIN_BUS_ANY, false, false},
		{"no entry: unchanged, no controller", false, 0x300, 0x300, DOMAIN_BUS_ANY, false, false},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		ovtest_capture_start();
		EXPECT_EQ(of_msi_map_id(&fn, r.toward_a ? msi_a : nullptr, r.id), r.mapped);
		if (!r.toward_a) {
			struct irq_domain *d = of_msi_map_get_device_domain(&fn, r.id, r.token);
			EXPECT_TRUE(d == (r.domain_a ? doms.a : r.domain_b ? doms.b : nullptr));
		}
		ovtest_capture_stop();
	}
	t->context = nullptr;

	// No node anywhere up: the id as it came.
	EXPECT_EQ(of_msi_map_id(&bridge, nullptr, 0x1ff), 0x1ffu);
	EXPECT_TRUE(of_msi_map_get_device_domain(&bridge, 0x1ff, DOMAIN_BUS_ANY) == nullptr);
}

OVTEST(of_msi, msi_parent_list_and_the_domain_of_a_device_made_from_the_tree)
{
	dmtest::ready();
	ASSERT_TRUE(live_tree(irq_dtb().begin) != nullptr);
	struct device_node *np = node("/msi-dev");
	ASSERT_TRUE(np != nullptr);
	msi_domains doms;
	ASSERT_TRUE(doms.a && doms.b);

	// msi_b (no cells) has no platform domain; the next entry is msi_a,
	// found only when msi_b's entry was read as the one cell it is.
	EXPECT_TRUE(of_msi_get_domain(nullptr, np, DOMAIN_BUS_PLATFORM_MSI) == doms.a);
	EXPECT_TRUE(of_msi_get_domain(nullptr, np, DOMAIN_BUS_PCI_MSI) == doms.b);
	EXPECT_TRUE(of_msi_get_domain(nullptr, np, DOMAIN_BUS_WIRED) == nullptr);
	EXPECT_TRUE(of_msi_get_domain(nullptr, node("/msi-bus"), DOMAIN_BUS_ANY) == nullptr);

	struct platform_device *pdev = of_platform_device_create(np, nullptr, nullptr);
	ASSERT_TRUE(pdev != nullptr);
	EXPECT_TRUE(dev_get_msi_domain(&pdev->dev) == doms.a);
	of_platform_device_destroy(&pdev->dev, nullptr);

	// A device whose node names no MSI controller gets none.
	struct device dev = {};
	dev_set_msi_domain(&dev, doms.b);
	of_msi_configure(&dev, node("/msi-bus"));
	EXPECT_TRUE(dev_get_msi_domain(&dev) == nullptr);
}

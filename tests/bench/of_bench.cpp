// Device-tree benchmarks: a "reg" entry made into a resource through three
// levels of buses, a node's interrupt parsed and mapped, directly to its
// controller and through an interrupt-map, and the simulator board's
// platform devices made from its tree.
#include "bench.h"
#include "../unit/drivers/of/of_test.h"

#include <ovrin/ioport.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of_address.h>
#include <ovrin/of_irq.h>
#include <ovrin/of_platform.h>
#include <ovrin/platform_device.h>

namespace {

constexpr unsigned rounds = 256;

} // namespace

OVTEST(bench, of_address_to_resource)
{
	ASSERT_TRUE(oftest::live_tree(oftest::address_dtb().begin) != nullptr);
	struct device_node *dev = of_find_node_by_path("/bus-a@10000000/bus-b@100000/bus-c@1,0/dev@200");
	ASSERT_TRUE(dev != nullptr);
	struct resource r;

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		of_address_to_resource(dev, 0, &r);
	ovbench_stop("of.address_to_resource_three_levels", rounds, "call");
	ovbench_keep(r.start);
	EXPECT_EQ(r.start, 0x10100200u);
}

OVTEST(bench, irq_of_parse_and_map)
{
	ASSERT_TRUE(oftest::live_tree(oftest::irq_dtb().begin) != nullptr);
	struct device_node *intc = of_find_node_by_path("/intc@1000");
	struct device_node *direct = of_find_node_by_path("/intc@2000");
	struct device_node *mapped = of_find_node_by_path("/nexus@6000/dev@801");
	ASSERT_TRUE(intc && direct && mapped);
	struct irq_domain *d = irq_domain_add_linear(intc, 32, &irq_domain_simple_ops, nullptr);
	ASSERT_NE(d, nullptr);
	// The first call makes the mapping; the rounds find it.
	const struct {
		const char *figure;
		struct device_node *np;
		unsigned long hwirq;
	} cases[] = {
		{"of.irq_of_parse_and_map", direct, 5},
		{"of.irq_of_parse_and_map_interrupt_map", mapped, 10},
	};
	for (const auto &c : cases) {
		unsigned int virq = irq_of_parse_and_map(c.np, 0);
		ASSERT_NE(virq, 0u);
		ovbench_start();
		for (unsigned i = 0; i < rounds; i++)
			virq = irq_of_parse_and_map(c.np, 0);
		ovbench_stop(c.figure, rounds, "call");
		ovbench_keep(virq);
		EXPECT_EQ(virq, irq_find_mapping(d, c.hwirq));
	}

	irq_dispose_mapping(irq_find_mapping(d, 5));
	irq_dispose_mapping(irq_find_mapping(d, 10));
	irq_domain_remove(d);
}

namespace {

int count_device(struct device *, void *n)
{
	++*static_cast<int *>(n);
	return 0;
}

int destroy_device(struct device *dev, void *)
{
	return of_platform_device_destroy(dev, nullptr);
}

} // namespace

OVTEST(bench, of_platform_default_populate)
{
	ovbench_driver_model();
	ASSERT_TRUE(oftest::live_tree(oftest::sim_dtb().begin) != nullptr);
	// The last of a few rounds is the figure: the caches the first ones
	// fill (slab, kernfs) are warm by then, and they have counted the
	// devices it makes.
	constexpr unsigned populates = 3;
	int made = 0;
	for (unsigned i = 0; i < populates; i++) {
		int before = 0, after = 0;
		bus_for_each_dev(&platform_bus_type, nullptr, &before, count_device);
		if (i == populates - 1)
			ovbench_start();
		int rc = of_platform_default_populate(nullptr, nullptr, nullptr);
		if (i == populates - 1)
			ovbench_stop("of.platform_default_populate_sim_tree", unsigned(made), "device");
		bus_for_each_dev(&platform_bus_type, nullptr, &after, count_device);
		EXPECT_EQ(rc, 0);
		made = after - before;
		// Children first, then the top-level devices, for the next round.
		device_for_each_child_reverse(&platform_bus, nullptr, destroy_device);
		of_node_clear_flag(of_root, OF_POPULATED_BUS);
	}
	// Every node with a compatible on the board's buses: the interrupt
	// controllers too, as nothing started them here.
	EXPECT_EQ(made, 24);
}

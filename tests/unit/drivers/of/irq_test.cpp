// Device-tree interrupts over of-irq.dts: specifiers through a masked
// interrupt-map (a disabled controller never chosen), the 16-cell limits
// of specifiers and match arrays, "interrupts-extended" first, deferral
// before a controller has its domain, resources, and controllers started
// parents first by of_irq_init.
#include "ovtest.h"

#include "of_test.h"

#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/irq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/of_irq.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

using namespace oftest;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

// Linear domains for intc (one cell) and intc2 (two cells, 32 lines),
// removed with their mappings at the end of the test.
struct domains {
	struct irq_domain *d[2] = {};

	domains()
	{
		d[0] = irq_domain_add_linear(node("/intc@1000"), 32, &irq_domain_simple_ops, nullptr);
		d[1] = irq_domain_add_linear(node("/intc@2000"), 32, &irq_domain_simple_ops, nullptr);
	}
	~domains()
	{
		for (struct irq_domain *dom : d) {
			if (!dom)
				continue;
			for (unsigned int hw = 0; hw < 32; hw++)
				irq_dispose_mapping(irq_find_mapping(dom, hw));
			irq_domain_remove(dom);
		}
	}
	domains(const domains &) = delete;
	domains &operator=(const domains &) = delete;
};

} // namespace

OVTEST(of_irq, specifiers_through_parents_and_maps)
{
	ASSERT_TRUE(live_tree(irq_dtb().begin) != nullptr);

	static const struct {
		const char *name;
		const char *path;
		int index;
		int result;
		const char *controller;
		int count;
		u32 args[2];
	} cases[] = {
		{"masked address, disabled entry skipped", "/nexus@6000/dev@801", 0, 0, "/intc@1000", 1, {10}},
		{"map entry to a two-cell controller", "/nexus@6000/dev@801", 1, 0, "/intc@2000", 2, {11, 4}},
		{"no entry for the pin", "/nexus@6000/dev@801", 2, -EINVAL},
		{"another slot", "/nexus@6000/dev@1000", 0, 0, "/intc@1000", 1, {12}},
		{"no entry for the slot", "/nexus@6000/dev@1800", 0, -EINVAL},
		{"16 cells: address past reg's third cell is zero", "/nexus16/dev@11", 0, 0, "/intc@1000", 1, {20}},
		{"extended first", "/consumers/both", 0, 0, "/intc@2000", 2, {6, 1}},
		{"extended second", "/consumers/both", 1, 0, "/intc@1000", 1, {7}},
		{"17-cell controller", "/consumers/on-wide", 0, -EINVAL},
		{"no interrupt parent", "/consumers/orphan", 0, -EINVAL},
		{"interrupt parent is itself", "/consumers/looping", 0, -EINVAL},
		{"a controller's own line", "/intc@2000", 0, 0, "/intc@1000", 1, {5}},
		{"negative index", "/intc@2000", -1, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		struct device_node *np = node(c.path);
		ASSERT_TRUE(np != nullptr);
		struct of_phandle_args out;
		memset(&out, 0xa5, sizeof(out));
		ovtest_capture_start();
		EXPECT_EQ(of_irq_parse_one(np, c.index, &out), c.result);
		ovtest_capture_stop();
		if (c.result)
			continue;
		EXPECT_EQ(out.np, node(c.controller));
		EXPECT_EQ(out.args_count, c.count);
		for (int i = 0; i < c.count; i++)
			EXPECT_EQ(out.args[i], c.args[i]);
	}
	t->context = nullptr;

	// Address and specifier cells that a 16-cell match cannot hold.
	struct of_phandle_args out;
	ovtest_capture_start();
	EXPECT_EQ(of_irq_parse_one(node("/nexus17/dev@0"), 0, &out), -EFAULT);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");

	ovtest_capture_start();
	of_irq_parse_one(node("/consumers/looping"), 0, &out);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: /consumers/looping: interrupt-parent chain too long or looping");

	// A map walk with no address to match gives up on a nexus with address cells.
	out = {};
	out.np = node("/nexus@6000");
	out.args_count = 1;
	out.args[0] = 1;
	EXPECT_EQ(of_irq_parse_raw(nullptr, &out), -EINVAL);
	// A specifier whose size is not the controller's.
	out.np = node("/intc@2000");
	EXPECT_EQ(of_irq_parse_raw(nullptr, &out), -EINVAL);

	EXPECT_EQ(of_irq_count(node("/nexus@6000/dev@801")), 2);
	EXPECT_EQ(of_irq_count(node("/consumers/both")), 2);
	EXPECT_EQ(of_irq_count(node("/consumers/orphan")), 0);
}

OVTEST(of_irq, numbers_resources_and_deferral)
{
	ASSERT_TRUE(live_tree(irq_dtb().begin) != nullptr);
	struct device_node *both = node("/consumers/both");

	// No domain yet: the probe must be retried later.
	EXPECT_EQ(of_irq_get(both, 0), -EPROBE_DEFER);
	EXPECT_EQ(of_irq_get(node("/consumers/on-late"), 0), -517);
	ovtest_capture_start();
	EXPECT_EQ(irq_of_parse_and_map(node("/consumers/on-late"), 0), 0u);
	ovtest_capture_stop();
	// Parse errors come through unchanged.
	EXPECT_EQ(of_irq_get(node("/consumers/on-wide"), 0), -EINVAL);

	domains doms;
	ASSERT_TRUE(doms.d[0] != nullptr && doms.d[1] != nullptr);

	const unsigned int first = irq_of_parse_and_map(both, 0);
	ASSERT_NE(first, 0u);
	EXPECT_EQ(irq_get_irq_data(first)->hwirq, 6ul);
	EXPECT_EQ(irq_get_irq_data(first)->domain, doms.d[1]);
	EXPECT_EQ(of_irq_get(both, 0), static_cast<int>(first));
	EXPECT_EQ(of_irq_get_byname(both, "second"), static_cast<int>(irq_find_mapping(doms.d[0], 7)));
	EXPECT_EQ(of_irq_get_byname(both, "third"), -ENODATA);
	EXPECT_EQ(of_irq_get_byname(both, nullptr), -EINVAL);
	EXPECT_EQ(of_irq_get(node("/consumers/on-late"), 0), -EPROBE_DEFER);

	struct resource r;
	EXPECT_EQ(of_irq_to_resource(both, 0, &r), static_cast<int>(first));
	EXPECT_EQ(r.start, first);
	EXPECT_EQ(r.end, first);
	EXPECT_EQ(r.flags, static_cast<unsigned long>(IORES_TYPE_IRQ | IRQ_TYPE_EDGE_RISING));
	EXPECT_STREQ(r.name, "first");
	EXPECT_EQ(of_irq_to_resource(node("/nexus@6000/dev@1000"), 0, &r), static_cast<int>(r.start));
	EXPECT_STREQ(r.name, "dev@1000");

	// The second of three cannot be mapped: intc2 has 32 lines.
	struct resource table[3];
	ovtest_capture_start();
	EXPECT_EQ(of_irq_to_resource_table(node("/consumers/three"), table, 3), 1);
	ovtest_capture_stop();
	EXPECT_EQ(table[0].start, irq_find_mapping(doms.d[0], 8));
}

namespace {

char init_order[16];
unsigned int init_count;
const char *init_fails; // the node name whose start-up fails
struct device_node *parent_seen[8];

int record_init(struct device_node *np, struct device_node *parent)
{
	const char *name = kbasename(np->full_name);
	if (init_count < 8)
		parent_seen[init_count] = parent;
	// One letter per controller: intc@a, child-b, grandchild-c, intc@d.
	const char letter = name[0] == 'i' ? name[5] : name[0] == 'c' ? 'b' : 'c';
	if (init_count < sizeof(init_order) - 1)
		init_order[init_count++] = letter;
	if (init_fails && !strcmp(name, init_fails))
		return -ENODEV;
	// A controller that started is populated while its init runs and after.
	return of_node_check_flag(np, OF_POPULATED) ? 0 : -EIO;
}

const struct of_device_id chain_table[] = {
	{.compatible = "ovtest,chain", .data = reinterpret_cast<const void *>(record_init)},
	{.compatible = "ovtest,chain-noinit"},
	{},
};

void run_init(const char *fails)
{
	memset(init_order, 0, sizeof(init_order));
	memset(parent_seen, 0, sizeof(parent_seen));
	init_count = 0;
	init_fails = fails;
	of_irq_init(chain_table);
}

} // namespace

OVTEST(of_irq, controllers_start_parents_first)
{
	ASSERT_TRUE(live_tree(irq_dtb().begin) != nullptr);

	// Both roots in the first pass, then each root's children in the
	// order the parents started: grandchild-c is found first but waits.
	ovtest_capture_start();
	run_init(nullptr);
	ovtest_capture_stop();
	EXPECT_STREQ(init_order, "adbc");
	EXPECT_TRUE(parent_seen[0] == nullptr && parent_seen[1] == nullptr);
	EXPECT_EQ(parent_seen[2], node("/chain/intc@a"));
	EXPECT_EQ(parent_seen[3], node("/chain/child-b"));
	EXPECT_LOGGED("of_irq_init: no init function for ovtest,chain-noinit");
	EXPECT_FALSE(ovtest_captured_contains("children remain"));
	EXPECT_TRUE(of_node_check_flag(node("/chain/grandchild-c"), OF_POPULATED));
	EXPECT_FALSE(of_node_check_flag(node("/chain/disabled"), OF_POPULATED));

	// A parent that fails leaves its children unstarted.
	ASSERT_TRUE(live_tree(irq_dtb().begin) != nullptr);
	ovtest_capture_start();
	run_init("child-b");
	ovtest_capture_stop();
	EXPECT_STREQ(init_order, "adb");
	EXPECT_LOGGED("OF: of_irq_init: children remain, but no parents\n");
	EXPECT_FALSE(of_node_check_flag(node("/chain/child-b"), OF_POPULATED));
	EXPECT_FALSE(of_node_check_flag(node("/chain/grandchild-c"), OF_POPULATED));
}

// The simulator's board: the devices' lines on the main controller
// (through the internal-registers bus's "interrupt-parent"), the timer's
// on the bridge controller, and the controllers started main first.
OVTEST(of_irq, simulator_board)
{
	ASSERT_TRUE(sim_tree() != nullptr);
	const char *const ocp = "/mbus@f1000000/ocp@f001000000000000";
	char path[96];

	static const struct {
		const char *node;
		int index;
		const char *controller;
		u32 line;
	} cases[] = {
		{"serial@12000", 0, "interrupt-controller@20200", 33},
		{"gpio@10140", 2, "interrupt-controller@20200", 41},
		{"bridge-interrupt-ctrl@20110", 0, "interrupt-controller@20200", 1},
		{"timer@20300", 1, "bridge-interrupt-ctrl@20110", 2},
		{"xor@60900/xor11", 0, "interrupt-controller@20200", 8},
	};
	for (const auto &c : cases) {
		t->context = c.node;
		snprintf(path, sizeof(path), "%s/%s", ocp, c.node);
		struct of_phandle_args out;
		ASSERT_EQ(of_irq_parse_one(node(path), c.index, &out), 0);
		snprintf(path, sizeof(path), "%s/%s", ocp, c.controller);
		EXPECT_EQ(out.np, node(path));
		EXPECT_EQ(out.args_count, 1);
		EXPECT_EQ(out.args[0], c.line);
	}
	t->context = nullptr;
	snprintf(path, sizeof(path), "%s/timer@20300", ocp);
	EXPECT_EQ(of_irq_count(node(path)), 2);

	static const struct of_device_id orion_controllers[] = {
		{.compatible = "marvell,orion-intc", .data = reinterpret_cast<const void *>(record_init)},
		{.compatible = "marvell,orion-bridge-intc", .data = reinterpret_cast<const void *>(record_init)},
		{.compatible = "marvell,orion-gpio", .data = reinterpret_cast<const void *>(record_init)},
		{},
	};
	memset(init_order, 0, sizeof(init_order));
	init_count = 0;
	init_fails = nullptr;
	of_irq_init(orion_controllers);
	EXPECT_EQ(init_count, 4u);
	EXPECT_TRUE(parent_seen[0] == nullptr);
	snprintf(path, sizeof(path), "%s/interrupt-controller@20200", ocp);
	for (unsigned int i = 1; i < 4; i++)
		EXPECT_EQ(parent_seen[i], node(path));
	snprintf(path, sizeof(path), "%s/bridge-interrupt-ctrl@20110", ocp);
	EXPECT_TRUE(of_node_check_flag(node(path), OF_POPULATED));
}

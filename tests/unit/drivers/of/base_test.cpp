// Live-tree lookups: paths with aliases and options, compatible scores and
// match tables, availability, phandles and their cache, the alias list,
// walks, cell counts, property changes, CPU and cache nodes, and the order
// of the two device-tree locks.
#include "ovtest.h"

#include "of_test.h"

#include <ovrin/cpu_device.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "../../../../drivers/of/of_private.h"

using namespace oftest;

namespace {

struct device_node *node(const char *path)
{
	return of_find_node_by_path(path);
}

} // namespace

OVTEST(of_path, lookups_with_aliases_and_options)
{
	static const struct {
		const char *path;
		const char *node;    // full path of the expected node, or null
		const char *options; // expected options, or null
	} cases[] = {
		{"/", "/", nullptr},
		{"/soc/serial@1000", "/soc/serial@1000", nullptr},
		{"/soc/serial", "/soc/serial", nullptr}, // the node written without a unit address
		{"/soc/serial@1000:opts", "/soc/serial@1000", "opts"},
		{"serial0:115200n8", "/soc/serial@1000", "115200n8"},
		{"serial0", "/soc/serial@1000", nullptr},
		{"i2c10", "/soc/i2c@6000", nullptr},
		{"eth/", nullptr, nullptr},
		{"/soc/serial@1000/x:a/b", nullptr, "a/b"},
		{"/soc/", nullptr, nullptr},
		{"/soc//serial@1000", nullptr, nullptr},
		{"/nosuch", nullptr, nullptr},
		{"nosuch", nullptr, nullptr},
		{"serial3", nullptr, nullptr}, // alias of a missing node
		{"loop", nullptr, nullptr},    // alias naming itself
	};
	ASSERT_TRUE(edge_tree() != nullptr);
	for (const auto &c : cases) {
		t->context = c.path;
		const char *opts = "unset";
		struct device_node *np = of_find_node_opts_by_path(c.path, &opts);
		if (c.node) {
			ASSERT_TRUE(np != nullptr);
			char path[64];
			snprintf(path, sizeof(path), "%pOF", np);
			EXPECT_STREQ(path, c.node);
		} else {
			EXPECT_EQ(np, nullptr);
		}
		if (c.options)
			EXPECT_STREQ(opts, c.options);
		else
			EXPECT_EQ(opts, nullptr);
		EXPECT_EQ(of_find_node_by_path(c.path), np);
	}
	t->context = nullptr;
}

OVTEST(of_path, anchors_after_the_alias_scan)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	EXPECT_EQ(of_chosen, node("/chosen@0"));
	EXPECT_EQ(of_aliases, node("/aliases"));
	EXPECT_EQ(of_stdout, node("/soc/serial@1000")); // from "ovrin,stdout-path"
	ASSERT_TRUE(of_stdout_options != nullptr);
	EXPECT_STREQ(of_stdout_options, "115200n8");

	ASSERT_TRUE(sim_tree() != nullptr);
	EXPECT_EQ(of_chosen, node("/chosen"));
	EXPECT_EQ(of_stdout, node("/mbus@f1000000/ocp@f001000000000000/serial@12000"));
	EXPECT_STREQ(of_stdout_options, "115200n8");
}

OVTEST(of_alias, ids_and_stems)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *uart = node("/soc/serial@1000");
	struct device_node *soc = node("/soc");
	EXPECT_EQ(of_alias_get_id(uart, "serial"), 0);
	EXPECT_EQ(of_alias_get_id(node("/soc/i2c@6000"), "i2c"), 10);
	EXPECT_EQ(of_alias_get_id(uart, "eth"), -ENODEV); // no trailing digits
	EXPECT_EQ(of_alias_get_id(soc, ""), 123);	  // digits only: empty stem
	EXPECT_EQ(of_alias_get_id(soc, "big"), -ENODEV);  // id too large
	EXPECT_EQ(of_alias_get_id(uart, "i2c"), -ENODEV);
	EXPECT_EQ(of_alias_get_highest_id("serial"), 0);
	EXPECT_EQ(of_alias_get_highest_id("spi"), -ENODEV);

	int n = 0;
	for (struct alias_prop *ap = aliases_lookup; ap; ap = ap->next, n++)
		EXPECT_TRUE(in_area(ap, sizeof(*ap) + strlen(ap->stem) + 1));
	EXPECT_EQ(n, 3); // serial0, i2c10, 123

	ASSERT_TRUE(sim_tree() != nullptr);
	EXPECT_EQ(of_alias_get_id(node("/mbus@f1000000/ocp@f001000000000000/serial@12100"), "serial"), 1);
	EXPECT_EQ(of_alias_get_highest_id("gpio"), 1);
}

OVTEST(of_alias, alias_list_bitmap)
{
	static const struct of_device_id i2c_match[] = {{"", "", "test,i2c", nullptr}, {}};
	static const struct of_device_id uart_match[] = {{"", "", "test,uart", nullptr}, {}};
	unsigned long bitmap[2] = {~0UL, ~0UL};
	ASSERT_TRUE(edge_tree() != nullptr);

	EXPECT_EQ(of_alias_get_alias_list(i2c_match, "i2c", bitmap, 64), 0);
	EXPECT_EQ(bitmap[0], 1UL << 10);
	EXPECT_EQ(bitmap[1], 0UL);

	bitmap[0] = bitmap[1] = ~0UL;
	ovtest_capture_start();
	EXPECT_EQ(of_alias_get_alias_list(i2c_match, "i2c", bitmap, 8), -EOVERFLOW);
	ovtest_capture_stop();
	EXPECT_LOGGED("OF: of_alias_get_alias_list: ID 10 >= than bitmap field 8");
	EXPECT_EQ(bitmap[0], 0UL);  // cleared in whole words
	EXPECT_EQ(bitmap[1], ~0UL); // beyond nbits: untouched

	EXPECT_EQ(of_alias_get_alias_list(uart_match, "serial", bitmap, 32), 0);
	EXPECT_EQ(bitmap[0], 1UL);
	EXPECT_EQ(of_alias_get_alias_list(i2c_match, "serial", bitmap, 32), 0);
	EXPECT_EQ(bitmap[0], 0UL);
}

OVTEST(of_match, compatible_scores)
{
	static const struct {
		const char *path, *compat, *type, *name;
		int score;
	} cases[] = {
		{"/soc/serial@1000", "test,uart-v2", nullptr, nullptr, 0x3fffffff}, // written in capitals
		{"/soc/serial@1000", "test,uart", nullptr, nullptr, 0x3fffffff - 4},
		{"/soc/serial@1000", "test,uart", "serial", nullptr, 0x3fffffff - 4 + 2},
		{"/soc/serial@1000", "test,uart", "serial", "serial", 0x3fffffff - 4 + 3},
		{"/soc/serial@1000", "test,uart", "uart", nullptr, 0},
		{"/soc/serial@1000", "test,uart", nullptr, "seria", 0},
		{"/soc/serial@1000", nullptr, nullptr, "serial", 1},
		{"/soc/serial@1000", "", "", "", 0},
		{"/soc/serial@1000", "test,ua", nullptr, nullptr, 0},
		{"/soc/i2c@6000", "test,uart", nullptr, nullptr, 0},
		{"/soc/plain@8000", "test,uart", nullptr, nullptr, 0}, // no "compatible"
	};
	ASSERT_TRUE(edge_tree() != nullptr);
	for (const auto &c : cases) {
		t->context = c.compat ? c.compat : c.path;
		EXPECT_EQ(__of_device_is_compatible(node(c.path), c.compat, c.type, c.name), c.score);
	}
	t->context = nullptr;
	EXPECT_EQ(of_machine_is_compatible("test,edge"), 0x3fffffff - 4);
	static const char *const list[] = {"test,i2c", "test,uart", "test,uart-v2", nullptr};
	EXPECT_EQ(of_device_compatible_match(node("/soc/serial@1000"), list), 0x3fffffff);
	EXPECT_EQ(of_device_compatible_match(node("/soc/serial@1000"), nullptr), 0);
}

OVTEST(of_match, best_table_entry)
{
	static const struct of_device_id by_name_first[] = {
		{"serial", "", "", nullptr}, {"", "", "test,uart", nullptr}, {}};
	static const struct of_device_id ties[] = {
		{"", "", "test,uart", &ties[0]}, {"", "", "TEST,UART", &ties[1]}, {}};
	static const struct of_device_id none[] = {{"", "", "test,i2c", nullptr}, {}};
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *uart = node("/soc/serial@4000");
	EXPECT_EQ(of_match_node(by_name_first, uart), &by_name_first[1]);
	EXPECT_EQ(of_match_node(ties, uart), &ties[0]);
	EXPECT_EQ(of_match_node(none, uart), nullptr);
	EXPECT_EQ(of_match_node(nullptr, uart), nullptr);

	const struct of_device_id *m = &none[0];
	EXPECT_EQ(of_find_matching_node_and_match(nullptr, none, &m), node("/soc/i2c@6000"));
	EXPECT_EQ(m, &none[0]);
	m = &none[0];
	EXPECT_EQ(of_find_matching_node_and_match(node("/soc/i2c@6000"), none, &m), nullptr);
	EXPECT_EQ(m, nullptr);
}

OVTEST(of_match, availability_from_status)
{
	static const struct {
		const char *path;
		bool available;
	} cases[] = {
		{"/soc/serial@1000", true},  // "ok"
		{"/soc/serial@2000", false}, // "okay" and a space
		{"/soc/serial@3000", false}, // empty
		{"/soc/serial@4000", false}, // "disabled"
		{"/soc/serial", true},	     // no "status"
	};
	ASSERT_TRUE(edge_tree() != nullptr);
	for (const auto &c : cases) {
		t->context = c.path;
		EXPECT_EQ(of_device_is_available(node(c.path)), c.available);
	}
	t->context = nullptr;
	EXPECT_FALSE(of_device_is_available(nullptr));

	// The available children of /soc skip the three unavailable serials.
	static const char *const expected[] = {"serial@1000", "serial", "i2c@6000", "controller@7000"};
	struct device_node *child = nullptr;
	for (const char *name : expected) {
		child = of_get_next_available_child(node("/soc"), child);
		ASSERT_TRUE(child != nullptr);
		EXPECT_STREQ(child->full_name, name);
	}
}

OVTEST(of_phandle, lookups_and_the_cache)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *a = node("/soc/hash-a");
	struct device_node *b = node("/soc/hash-b");
	ASSERT_TRUE(a != nullptr && b != nullptr);
	ASSERT_EQ(of_phandle_cache_hash(20), of_phandle_cache_hash(109));
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(of_find_node_by_phandle(20), a);
		EXPECT_EQ(phandle_cache[of_phandle_cache_hash(20)], a);
		EXPECT_EQ(of_find_node_by_phandle(109), b);
		EXPECT_EQ(phandle_cache[of_phandle_cache_hash(20)], b);
	}
	EXPECT_EQ(of_find_node_by_phandle(0), nullptr);
	EXPECT_EQ(of_find_node_by_phandle(12345), nullptr);
	EXPECT_EQ(of_find_node_by_phandle(77), node("/soc/both-phandles"));
}

OVTEST(of_walk, searches_continue_in_pre_order)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	// Pre-order: a node's children before its next sibling.
	static const char *const order[] = {"",	    "aliases", "chosen@0",    "memory@0",
					    "cpus", "cpu@0",   "idle-states", "cache-a"};
	struct device_node *np = nullptr;
	for (const char *name : order) {
		np = of_find_all_nodes(np);
		ASSERT_TRUE(np != nullptr);
		EXPECT_STREQ(np->full_name, name);
	}

	int uarts = 0;
	for_each_compatible_node(np, nullptr, "test,uart")
		uarts++;
	EXPECT_EQ(uarts, 5);
	EXPECT_EQ(of_find_compatible_node(nullptr, "serial", "test,uart"), node("/soc/serial@1000"));
	EXPECT_EQ(of_find_node_by_type(nullptr, "cpu"), node("/cpus/cpu@0"));
	EXPECT_EQ(of_find_node_by_type(node("/cpus/cpu@0"), "cpu"), nullptr);
	EXPECT_EQ(of_find_node_by_name(nullptr, "serial"), node("/soc/serial@1000"));
	EXPECT_EQ(of_find_node_by_name(node("/soc/serial@4000"), "serial"), node("/soc/serial"));
	EXPECT_EQ(of_find_node_with_property(nullptr, "ibm,phandle"), node("/soc/both-phandles"));
	EXPECT_EQ(of_get_child_by_name(node("/soc"), "i2c"), node("/soc/i2c@6000"));
	EXPECT_EQ(of_get_compatible_child(node("/soc"), "test,i2c"), node("/soc/i2c@6000"));
	EXPECT_EQ(of_get_parent(node("/soc")), of_root);
	EXPECT_EQ(of_get_parent(of_root), nullptr);
	EXPECT_EQ(of_get_next_child(nullptr, nullptr), nullptr);
}

OVTEST(of_walk, names_and_cells)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *uart = node("/soc/serial@1000");
	EXPECT_TRUE(of_node_name_eq(uart, "serial"));
	EXPECT_FALSE(of_node_name_eq(uart, "seria"));
	EXPECT_FALSE(of_node_name_eq(uart, "serial@1000"));
	EXPECT_FALSE(of_node_name_eq(nullptr, "serial"));
	EXPECT_TRUE(of_node_name_prefix(uart, "serial@1"));
	EXPECT_FALSE(of_node_name_prefix(nullptr, ""));

	struct device_node *cpu = node("/cpus/cpu@0");
	EXPECT_EQ(of_n_addr_cells(cpu), 1);
	EXPECT_EQ(of_n_size_cells(cpu), 0);
	EXPECT_EQ(of_bus_n_size_cells(node("/soc/consumer")), 1);
	EXPECT_EQ(of_n_addr_cells(of_root), 1);

	char modalias[16];
	EXPECT_EQ(of_modalias_node(uart, modalias, sizeof(modalias)), 0);
	EXPECT_STREQ(modalias, "UART-V2");
	EXPECT_EQ(of_modalias_node(node("/soc/plain@8000"), modalias, sizeof(modalias)), -ENODEV);
}

OVTEST(of_walk, cpu_and_cache_nodes)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	unsigned int thread = 99;
	EXPECT_EQ(of_get_cpu_node(0, &thread), node("/cpus/cpu@0"));
	EXPECT_EQ(thread, 0u);
	EXPECT_EQ(of_get_cpu_node(1, nullptr), nullptr);
	EXPECT_EQ(of_find_next_cache_node(node("/cpus/cpu@0")), node("/cache-a"));

	// cache-a and cache-b name each other as the next level.
	ovtest_capture_start();
	EXPECT_EQ(of_find_last_cache_level(0), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("cache nodes refer to each other in a loop");

	struct device_node *cpu = node("/cpus/cpu@0");
	EXPECT_EQ(of_cpu_node_to_id(cpu), 0);
	EXPECT_EQ(of_cpu_node_to_id(node("/cpus")), -ENODEV);
	// Without a node of its own, a CPU device another suite registered
	// (with a node of the tree that was live then) gives this tree's; with
	// one, its own.
	struct device *cpu_dev = get_cpu_device(0);
	struct device_node *saved_node = cpu_dev ? cpu_dev->of_node : nullptr;
	if (cpu_dev)
		cpu_dev->of_node = nullptr;
	EXPECT_EQ(of_cpu_device_node_get(0), cpu);
	if (cpu_dev) {
		cpu_dev->of_node = node("/cpus");
		EXPECT_EQ(of_cpu_device_node_get(0), node("/cpus"));
		cpu_dev->of_node = saved_node;
	}
	EXPECT_EQ(of_get_cpu_state_node(cpu, 0), node("/idle-states"));
	EXPECT_EQ(of_get_cpu_state_node(cpu, 1), nullptr);

	ASSERT_TRUE(sim_tree() != nullptr);
	EXPECT_EQ(of_get_cpu_node(0, nullptr), node("/cpus/cpu@0"));
	EXPECT_EQ(of_find_last_cache_level(0), 0); // no cache nodes
}

OVTEST(of_property, changes)
{
	static char name_a[] = "added", name_b[] = "added", name_c[] = "u32s";
	static u32 one = 1, two = 2;
	static struct property a = {name_a, 4, &one, nullptr};
	static struct property dup = {name_b, 4, &two, nullptr};
	static struct property repl = {name_c, 4, &two, nullptr};
	ASSERT_TRUE(edge_tree() != nullptr);
	struct device_node *np = node("/soc/consumer");

	EXPECT_EQ(of_add_property(np, &a), 0);
	EXPECT_EQ(of_get_property(np, "added", nullptr), &one);
	EXPECT_EQ(of_add_property(np, &dup), -EEXIST);
	EXPECT_EQ(of_remove_property(np, &dup), -ENODEV);
	EXPECT_EQ(of_remove_property(np, nullptr), -ENODEV);
	EXPECT_EQ(of_remove_property(np, &a), 0);
	EXPECT_EQ(of_find_property(np, "added", nullptr), nullptr);
	EXPECT_EQ(np->deadprops, &a);

	struct property *old = of_find_property(np, "u32s", nullptr);
	EXPECT_EQ(of_update_property(np, &repl), 0);
	EXPECT_EQ(of_find_property(np, "u32s", nullptr), &repl);
	EXPECT_EQ(np->deadprops, old);
	EXPECT_EQ(of_update_property(np, &dup), 0); // appended: none of that name
	EXPECT_EQ(of_get_property(np, "added", nullptr), &two);
}

OVTEST(of_lock, of_mutex_is_never_taken_inside_the_tree_lock)
{
	ASSERT_TRUE(edge_tree() != nullptr);
	ovtest_capture_start();
	{
		devtree_guard guard;
		of_alias_get_id(of_root, "serial");
	}
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING: CPU: 0 PID: 0 at ");

	ovtest_capture_start();
	of_alias_get_id(of_root, "serial");
	ovtest_capture_stop();
	EXPECT_STREQ(ovtest_captured(), "");
}

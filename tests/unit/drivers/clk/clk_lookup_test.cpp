// Finding clocks: the lookup table's scores, device-tree specifiers
// through "clock-names" and "clock-ranges", provider translations, parent
// names, the start-up scan's order, and the fixed-rate binding.
#include "ovtest.h"
#include "clk_fixture.h"

#include <ovrin/clkdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>

using namespace clk_test;

OVTEST(clk_lookup, table_scores)
{
	clocks c;
	struct test_clk *dev_only = c.add("t-l-dev", &rate_ops, 1);
	struct test_clk *con_only = c.add("t-l-con", &rate_ops, 2);
	struct test_clk *both = c.add("t-l-both", &rate_ops, 3);
	struct test_clk *both_again = c.add("t-l-both2", &rate_ops, 4);
	struct test_clk *long_name = c.add("t-l-long", &rate_ops, 5);
	ASSERT_TRUE(dev_only && con_only && both && both_again && long_name);
	struct clk_lookup *entries[] = {
		clkdev_hw_create(&dev_only->hw, nullptr, "uart0"),
		clkdev_hw_create(&con_only->hw, "tclk", nullptr),
		clkdev_hw_create(&both->hw, "tclk", "%s", "uart0"),
		clkdev_hw_create(&both_again->hw, "tclk", "uart0"),
		// 25 characters, kept as 19.
		clkdev_hw_create(&long_name->hw, nullptr, "abcdefghijklmnopqrstuvwxy"),
	};
	const struct {
		const char *dev;
		const char *con;
		struct test_clk *want; // null: -ENOENT
	} rows[] = {
		{"uart0", "tclk", both},
		{"uart0", "baud", dev_only},
		{"spi", "tclk", con_only},
		{"spi", nullptr, nullptr},
		{"abcdefghijklmnopqrstuvwxy", nullptr, nullptr},
		{"abcdefghijklmnopqrs", nullptr, long_name},
	};
	for (const auto &r : rows) {
		t->context = r.dev;
		struct clk *clk = clk_get_sys(r.dev, r.con);
		if (!r.want) {
			EXPECT_EQ(PTR_ERR(clk), -ENOENT);
			continue;
		}
		ASSERT_TRUE(!(IS_ERR(clk)));
		EXPECT_TRUE(__clk_get_hw(clk) == &r.want->hw);
		clk_put(clk);
	}
	// A catch-all entry matches what nothing named does.
	struct clk_lookup *any = clkdev_hw_create(&con_only->hw, nullptr, nullptr);
	struct clk *clk = clk_get_sys("spi", nullptr);
	EXPECT_TRUE(__clk_get_hw(clk) == &con_only->hw);
	clk_put(clk);
	clkdev_drop(any);
	for (struct clk_lookup *cl : entries)
		clkdev_drop(cl);
	EXPECT_EQ(PTR_ERR(clk_get_sys("uart0", "tclk")), -ENOENT);
	EXPECT_EQ(clk_register_clkdev(static_cast<struct clk *>(ERR_PTR(-EIO)), "x", nullptr), -EIO);
}

OVTEST(clk_lookup, device_tree_specifiers)
{
	clk_tree tree;
	static bool osc_started;
	if (!osc_started) {
		of_fixed_clk_setup(clk_tree::node("/osc"));
		osc_started = true;
	}
	const struct {
		const char *path;
		const char *name;
		int err; // 0: the oscillator
	} rows[] = {
		{"/bus-with-ranges/child-plain", nullptr, 0},
		{"/bus-with-ranges/child-named", "bus", 0},
		// Named in the child, but its entry does not parse: the child's error.
		{"/bus-with-ranges/child-broken", "bus", -EINVAL},
		{"/bus-without-ranges/child", nullptr, -ENOENT},
		// The provider has not registered: wait for it.
		{"/bus-with-ranges/child-named", "own", -EPROBE_DEFER},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		struct clk *clk = of_clk_get_by_name(clk_tree::node(r.path), r.name);
		if (r.err) {
			EXPECT_EQ(PTR_ERR(clk), r.err);
			continue;
		}
		ASSERT_TRUE(!(IS_ERR(clk)));
		EXPECT_STREQ(__clk_get_name(clk), "t-osc");
		EXPECT_EQ(clk_get_rate(clk), 25000000ul);
		clk_put(clk);
	}
	EXPECT_EQ(PTR_ERR(of_clk_get_by_name(nullptr, "x")), -ENOENT);

	// A fixed clock without a rate registers nothing.
	of_fixed_clk_setup(clk_tree::node("/no-freq"));
	EXPECT_TRUE(__clk_lookup("no-freq") == nullptr);
}

OVTEST(clk_lookup, providers_translate_specifiers)
{
	clk_tree tree;
	clocks c;
	struct test_clk *one = c.add("t-cell1", &rate_ops, 11);
	struct test_clk *lone = c.add("t-lone", &rate_ops, 12);
	ASSERT_TRUE(one && lone);
	struct clk *cells[2] = {nullptr, one->hw.clk};
	struct clk_onecell_data data = {.clks = cells, .clk_num = 2};
	struct device_node *consumer = clk_tree::node("/consumer");

	// Before the provider registers, its consumers wait.
	EXPECT_EQ(PTR_ERR(of_clk_get(consumer, 0)), -EPROBE_DEFER);
	ASSERT_EQ(of_clk_add_provider(clk_tree::node("/many"), of_clk_src_onecell_get, &data), 0);
	ASSERT_EQ(of_clk_add_hw_provider(clk_tree::node("/lone-provider"), of_clk_hw_simple_get, &lone->hw), 0);

	struct clk *clk = of_clk_get(consumer, 0);
	ASSERT_TRUE(!(IS_ERR(clk)));
	EXPECT_TRUE(__clk_get_hw(clk) == &one->hw);
	clk_put(clk);
	ovtest_capture_start();
	EXPECT_EQ(PTR_ERR(of_clk_get(consumer, 1)), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("of_clk_src_onecell_get: invalid clock index 7");
	clk = of_clk_get(consumer, 2);
	EXPECT_STREQ(__clk_get_name(clk), "t-lone");
	clk_put(clk);
	EXPECT_EQ(of_clk_get_parent_count(consumer), 5u);
	EXPECT_EQ(of_clk_get_parent_count(clk_tree::node("/osc")), 0u);

	// Parent names: the registered clock's, the provider node's own name
	// when nothing is registered for it, none for an unknown index.
	EXPECT_STREQ(of_clk_get_parent_name(consumer, 0), "t-cell1");
	of_clk_del_provider(clk_tree::node("/lone-provider"));
	EXPECT_STREQ(of_clk_get_parent_name(consumer, 2), "lone-provider");
	EXPECT_TRUE(of_clk_get_parent_name(consumer, 1) == nullptr);
	EXPECT_EQ(PTR_ERR(of_clk_get(consumer, 2)), -EPROBE_DEFER);
	of_clk_del_provider(clk_tree::node("/many"));
	EXPECT_EQ(PTR_ERR(of_clk_get(consumer, 0)), -EPROBE_DEFER);
}

OVTEST(clk_lookup, clk_get_prefers_the_tree)
{
	clk_tree tree;
	clocks c;
	struct test_clk *table_clk = c.add("t-table", &rate_ops, 21);
	ASSERT_TRUE(table_clk != nullptr);
	struct clk_lookup *cl = clkdev_hw_create(&table_clk->hw, nullptr, "t-dev");
	struct device dev = {};
	dev.init_name = "t-dev";

	// No node: the table.
	struct clk *clk = clk_get(&dev, nullptr);
	EXPECT_TRUE(__clk_get_hw(clk) == &table_clk->hw);
	clk_put(clk);
	// A node without "clocks": the table too.
	dev.of_node = clk_tree::node("/osc");
	clk = clk_get(&dev, nullptr);
	EXPECT_TRUE(__clk_get_hw(clk) == &table_clk->hw);
	clk_put(clk);
	// A node whose provider is not there yet: wait, the table is not asked.
	dev.of_node = clk_tree::node("/consumer");
	EXPECT_EQ(PTR_ERR(clk_get(&dev, nullptr)), -EPROBE_DEFER);
	// Optional clocks: nothing found is no clock.
	dev.of_node = nullptr;
	dev.init_name = "t-nobody";
	EXPECT_TRUE(clk_get_optional(&dev, nullptr) == nullptr);
	clkdev_drop(cl);
}

namespace {

const char *scan_order[4];
int scanned;

void scan_init(struct device_node *np)
{
	scan_order[scanned++] = np->name;
	struct clk *clk = clk_register_fixed_rate(nullptr, np->full_name, nullptr, 0, 1000);
	of_clk_add_provider(np, of_clk_src_simple_get, clk);
}

const struct of_device_id scan_matches[] = {
	{.compatible = "ovrin,test-scan-clock", .data = reinterpret_cast<const void *>(scan_init)},
	{},
};

} // namespace

OVTEST(clk_lookup, startup_scan_initialises_parents_first)
{
	clk_tree tree;
	static bool done;
	if (done)
		return; // the providers stay registered for good
	done = true;
	scanned = 0;
	of_clk_init(scan_matches);
	// b before a (a waits for b); c, whose parent never comes, last once
	// a pass got nowhere.
	ASSERT_EQ(scanned, 3);
	EXPECT_STREQ(scan_order[0], "scan-b");
	EXPECT_STREQ(scan_order[1], "scan-a");
	EXPECT_STREQ(scan_order[2], "scan-c");
	EXPECT_TRUE(of_node_check_flag(clk_tree::node("/scan-a"), OF_POPULATED));
}

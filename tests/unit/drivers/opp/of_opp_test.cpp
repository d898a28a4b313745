// Operating points read from the device tree (tests/unit/drivers/of/
// of-opp.dts): flat lists and their malformed forms, level-only entries,
// rates above 32 bits, supply windows and currents, suspend and turbo
// points, shared and exclusive tables, and the hardware-version filter.
#include "ovtest.h"
#include "../of/of_test.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/pm_opp.h>
#include <ovrin/sprintf.h>

namespace {

// A device on a node of the fixture; it gives its static points back.
struct dt_dev {
	struct device dev = {};
	explicit dt_dev(const char *name)
	{
		dev.init_name = name + 1;
		dev.of_node = of_find_node_by_path(name);
	}
	~dt_dev() { dev_pm_opp_of_remove_table(&dev); }
	dt_dev(const dt_dev &) = delete;
	dt_dev &operator=(const dt_dev &) = delete;

	// "rate/level/uV/min/max," for every point in list order.
	void points(char *buf, size_t len)
	{
		buf[0] = 0;
		struct opp_table *t = _find_opp_table(&dev);
		if (IS_ERR(t))
			return;
		size_t n = 0;
		struct dev_pm_opp *pos;
		list_for_each_entry(pos, &t->opp_list, node)
			n += static_cast<size_t>(snprintf(buf + n, len - n, "%lu/%u/%lu/%lu/%lu,", pos->rate,
							  pos->level, pos->supplies[0].u_volt,
							  pos->supplies[0].u_volt_min, pos->supplies[0].u_volt_max));
		dev_pm_opp_put_opp_table(t);
	}
};

bool has_table(struct device *dev)
{
	struct opp_table *t = _find_opp_table(dev);
	if (IS_ERR(t))
		return false;
	dev_pm_opp_put_opp_table(t);
	return true;
}

void load_tree()
{
	oftest::live_tree(oftest::opp_dtb().begin);
}

} // namespace

OVTEST(opp_of, flat_lists)
{
	load_tree();
	static const struct {
		const char *node;
		int ret;
		const char *points;
		const char *log;
	} cases[] = {
		// Sorted, the window widened by the 10 % tolerance.
		{"/v1-dev", 0, "800000000/0/1000000/900000/1100000,1200000000/0/1100000/990000/1210000,", nullptr},
		{"/v1-odd", -EINVAL, "", "v1-odd: _of_add_opp_table_v1: Invalid OPP table\n"},
		{"/v1-clash", -EEXIST, "", "v1-clash: _of_add_opp_table_v1: Failed to add OPP 800000000 (-17)\n"},
		{"/v1-same", 0, "800000000/0/1000000/1000000/1000000,", nullptr},
		{"/excl-a", 0, "100000000/0/0/0/0,", nullptr}, // a table node wins over the flat list
	};
	for (const auto &c : cases) {
		dt_dev d(c.node);
		ASSERT_TRUE(d.dev.of_node != nullptr);
		ovtest_capture_start();
		int ret = dev_pm_opp_of_add_table(&d.dev);
		ovtest_capture_stop();
		EXPECT_EQ(ret, c.ret);
		if (c.log)
			EXPECT_LOGGED(c.log);
		char buf[160];
		d.points(buf, sizeof buf);
		EXPECT_STREQ(buf, c.points);
		// A failed parse leaves no table behind.
		EXPECT_EQ(has_table(&d.dev), c.ret == 0);
	}
	dt_dev v1("/v1-dev");
	ASSERT_TRUE(dev_pm_opp_of_add_table(&v1.dev) == 0);
	EXPECT_EQ(dev_pm_opp_get_max_clock_latency(&v1.dev), 300000ul);
	dt_dev none("/level-table/opp-a"); // a node with neither binding
	EXPECT_EQ(dev_pm_opp_of_add_table(&none.dev), -ENODEV);
	EXPECT_FALSE(has_table(&none.dev));
}

OVTEST(opp_of, table_nodes)
{
	load_tree();
	char buf[200];
	{
		// Entries without a rate go to the front as they come: last first.
		dt_dev d("/level-dev");
		ASSERT_TRUE(dev_pm_opp_of_add_table(&d.dev) == 0);
		d.points(buf, sizeof buf);
		EXPECT_STREQ(buf, "0/20/0/0/0,0/10/0/0/0,");
	}
	dt_dev a("/shared-a");
	ASSERT_TRUE(dev_pm_opp_of_add_table(&a.dev) == 0);
	// 5 GHz keeps its low 32 bits; the disabled child is no point.
	a.points(buf, sizeof buf);
	EXPECT_STREQ(buf, "705032704/0/1000000/950000/1050000,1000000000/0/900000/900000/900000,");
	// The higher of the two suspend points wins, whatever the order.
	EXPECT_EQ(dev_pm_opp_get_suspend_opp_freq(&a.dev), 1000000000ul);
	EXPECT_EQ(dev_pm_opp_get_max_clock_latency(&a.dev), 5000ul);
	struct dev_pm_opp *top = dev_pm_opp_find_freq_exact(&a.dev, 1000000000, true);
	ASSERT_TRUE(!IS_ERR(top));
	EXPECT_TRUE(dev_pm_opp_is_turbo(top));
	EXPECT_EQ(top->supplies[0].u_amp, 70000ul);
	EXPECT_TRUE(top->np == of_find_node_by_path("/main-table/opp-1g"));
	dev_pm_opp_put(top);

	// A second user of a shared node joins the table and its points.
	dt_dev b("/shared-b");
	ASSERT_TRUE(dev_pm_opp_of_add_table(&b.dev) == 0);
	struct opp_table *ta = _find_opp_table(&a.dev), *tb = _find_opp_table(&b.dev);
	EXPECT_TRUE(ta == tb);
	EXPECT_EQ(ta->parsed_static_opps, 2u);
	dev_pm_opp_put_opp_table(ta);
	dev_pm_opp_put_opp_table(tb);
	// The first user leaving keeps the points for the second.
	dev_pm_opp_of_remove_table(&a.dev);
	EXPECT_EQ(dev_pm_opp_get_opp_count(&b.dev), 2);

	// Without "opp-shared" each device parses its own table.
	dt_dev ea("/excl-a"), eb("/excl-b");
	ASSERT_TRUE(dev_pm_opp_of_add_table(&ea.dev) == 0);
	ASSERT_TRUE(dev_pm_opp_of_add_table(&eb.dev) == 0);
	ta = _find_opp_table(&ea.dev);
	tb = _find_opp_table(&eb.dev);
	EXPECT_TRUE(ta != tb);
	EXPECT_TRUE(ta->np == tb->np);
	dev_pm_opp_put_opp_table(ta);
	dev_pm_opp_put_opp_table(tb);
}

OVTEST(opp_of, refused_entries)
{
	load_tree();
	char buf[160];
	{
		// Versions <0x4 0x1> and <0x1 0x2> against masks <0x1 0x2>: the
		// second matches; <0x4 0x2> matches in one level only.
		dt_dev d("/hw-masked");
		struct opp_table *tbl = dev_pm_opp_get_opp_table(&d.dev);
		ASSERT_TRUE(!IS_ERR(tbl));
		static unsigned int masks[] = {0x1, 0x2};
		tbl->supported_hw = masks;
		tbl->supported_hw_count = 2;
		EXPECT_EQ(dev_pm_opp_of_add_table(&d.dev), 0);
		d.points(buf, sizeof buf);
		EXPECT_STREQ(buf, "100000000/0/0/0/0,");
		dev_pm_opp_of_remove_table(&d.dev);
		tbl->supported_hw = nullptr;
		tbl->supported_hw_count = 0;
		dev_pm_opp_put_opp_table(tbl);
		EXPECT_FALSE(has_table(&d.dev));
	}
	static const struct {
		const char *node;
		int ret;
		const char *log;
	} cases[] = {
		// No version masks: every entry naming versions is skipped.
		{"/hw-unmasked", -ENOENT, "hw-unmasked: _of_add_opp_table_v2: no supported OPPs"},
		// Two values for one supply are neither a voltage nor a window.
		{"/pair-dev", -EINVAL,
		 "pair-dev: opp_parse_supplies: Invalid number of elements in opp-microvolt property (2) with "
		 "supplies (1)\n"},
	};
	for (const auto &c : cases) {
		dt_dev d(c.node);
		ovtest_capture_start();
		EXPECT_EQ(dev_pm_opp_of_add_table(&d.dev), c.ret);
		ovtest_capture_stop();
		EXPECT_LOGGED(c.log);
		EXPECT_FALSE(has_table(&d.dev));
	}
}

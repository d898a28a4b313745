// Managed, bulk and assigned clocks: getters that undo everything on a
// failure and release in kind, bulk arrays that stop and roll back at the
// first failing element (a deferral silently), and a node's assigned
// parents and rates applied position by position, its own clocks only
// when it registers as their provider.
#include "ovtest.h"
#include "clk_fixture.h"

#include <tests/fixtures/power/clk_mux.h>

#include <ovrin/clkdev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>

using namespace clk_test;

namespace {

// A device that is never added, named for the clock lookup table.
struct bare_dev {
	struct device dev = {};
	explicit bare_dev(const char *name, struct device_node *np = nullptr)
	{
		device_initialize(&dev);
		dev.init_name = name;
		dev.of_node = np;
	}
	~bare_dev() { devres_release_all(&dev); }
	bool has_resources() const { return !list_empty(&dev.devres_head); }
};

// Lookup entries for the device, dropped at the end.
struct lookups {
	struct clk_lookup *cl[4] = {};
	int n = 0;
	void add(struct test_clk *tc, const char *con, const char *dev)
	{
		cl[n++] = clkdev_hw_create(&tc->hw, con, dev);
	}
	~lookups()
	{
		while (n)
			clkdev_drop(cl[--n]);
	}
};

// The handles a clock has; the lookup table's entries hold none of them.
unsigned int consumers(struct test_clk *tc)
{
	return list_count_nodes(&core_of(tc)->clks);
}

} // namespace

OVTEST(clk_managed, getters_undo_on_failure_and_release_in_kind)
{
	clocks c;
	struct test_clk *a = c.add("t-mg-a", &gate_ops, 100);
	struct test_clk *bad = c.add("t-mg-bad", &gate_ops, 100);
	ASSERT_TRUE(a && bad);
	bad->fail_enable = -EIO;
	const unsigned int base = consumers(a);
	lookups l;
	l.add(a, "a", "t-mg-dev");
	l.add(bad, "bad", "t-mg-dev");
	{
		bare_dev d("t-mg-dev");
		struct clk *clk = devm_clk_get_enabled(&d.dev, "bad");
		EXPECT_EQ(PTR_ERR(clk), -EIO);
		EXPECT_FALSE(d.has_resources());
		EXPECT_EQ(consumers(bad), base);
		EXPECT_EQ(core_of(bad)->prepare_count, 0u);
		EXPECT_EQ(PTR_ERR(devm_clk_get(&d.dev, "none")), -ENOENT);
		EXPECT_FALSE(d.has_resources());

		// An absent optional clock still takes a resource, harmless to release.
		EXPECT_EQ(devm_clk_get_optional(&d.dev, "none"), nullptr);
		EXPECT_EQ(devm_clk_get_optional_enabled(&d.dev, "none"), nullptr);
		EXPECT_TRUE(d.has_resources());

		struct clk *en = devm_clk_get_enabled(&d.dev, "a");
		struct clk *pr = devm_clk_get_prepared(&d.dev, "a");
		struct clk *plain = devm_clk_get(&d.dev, "a");
		ASSERT_TRUE(!IS_ERR(en) && !IS_ERR(pr) && !IS_ERR(plain));
		EXPECT_EQ(core_of(a)->prepare_count, 2u);
		EXPECT_EQ(core_of(a)->enable_count, 1u);
		// Releasing one by its handle runs its own action only.
		devm_clk_put(&d.dev, pr);
		EXPECT_EQ(core_of(a)->prepare_count, 1u);
		EXPECT_EQ(core_of(a)->enable_count, 1u);
	}
	EXPECT_EQ(core_of(a)->prepare_count, 0u);
	EXPECT_EQ(core_of(a)->enable_count, 0u);
	EXPECT_EQ(consumers(a), base);
}

OVTEST(clk_managed, bulk_gets_stop_and_roll_back)
{
	clocks c;
	struct test_clk *b = c.add("t-bk-b", &gate_ops, 100);
	struct test_clk *cc = c.add("t-bk-c", &gate_ops, 100);
	ASSERT_TRUE(b && cc);
	const unsigned int base = consumers(b);
	lookups l;
	l.add(b, "b", "t-bk-dev");
	l.add(cc, "c", "t-bk-dev");
	bare_dev d("t-bk-dev");

	struct clk_bulk_data opt[] = {{"a", nullptr}, {"b", nullptr}};
	EXPECT_EQ(clk_bulk_get_optional(&d.dev, 2, opt), 0);
	EXPECT_EQ(opt[0].clk, nullptr);
	EXPECT_TRUE(__clk_get_hw(opt[1].clk) == &b->hw);
	clk_bulk_put(2, opt);
	EXPECT_EQ(opt[1].clk, nullptr);

	// "b" is taken, then given back when "a" fails; "c" is never asked.
	struct clk_bulk_data req[] = {{"b", nullptr}, {"a", nullptr}, {"c", nullptr}};
	ovtest_capture_start();
	EXPECT_EQ(clk_bulk_get(&d.dev, 3, req), -ENOENT);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to get clk 'a': -2");
	for (const auto &e : req)
		EXPECT_EQ(e.clk, nullptr);
	EXPECT_EQ(consumers(b), base);
	EXPECT_EQ(consumers(cc), base);

	// The managed form leaves nothing behind on failure, and puts on release.
	EXPECT_EQ(devm_clk_bulk_get(&d.dev, 3, req), -ENOENT);
	EXPECT_FALSE(d.has_resources());
	EXPECT_EQ(devm_clk_bulk_get_optional(&d.dev, 3, req), 0);
	EXPECT_TRUE(d.has_resources());
	EXPECT_EQ(consumers(cc), base + 1);
	devres_release_all(&d.dev);
	EXPECT_EQ(consumers(b), base);
	EXPECT_EQ(consumers(cc), base);

	// A provider not there yet defers without a word.
	clk_tree tree;
	bare_dev early("t-bk-early", clk_tree::node("/scan-c"));
	struct clk_bulk_data one[] = {{nullptr, nullptr}};
	ovtest_capture_start();
	EXPECT_EQ(clk_bulk_get(&early.dev, 1, one), -EPROBE_DEFER);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("Failed to get clk"));
}

OVTEST(clk_managed, bulk_gating_undoes_the_elements_done)
{
	clocks c;
	struct test_clk *g[3];
	const char *const names[] = {"t-bg-0", "t-bg-1", "t-bg-2"};
	for (int i = 0; i < 3; i++) {
		g[i] = c.add(names[i], &gate_ops, 100);
		ASSERT_TRUE(g[i] != nullptr);
	}
	struct clk_bulk_data clks[3];
	const char *const ids[] = {"one", "two", "three"};
	for (int i = 0; i < 3; i++)
		clks[i] = {ids[i], clk_hw_create_clk(nullptr, &g[i]->hw, nullptr, nullptr)};

	ASSERT_EQ(clk_bulk_prepare(3, clks), 0);
	g[1]->fail_enable = -EIO;
	ovtest_capture_start();
	EXPECT_EQ(clk_bulk_enable(3, clks), -EIO);
	ovtest_capture_stop();
	EXPECT_LOGGED("Failed to enable clk 'two': -5");
	EXPECT_EQ(g[0]->enables, 1);
	EXPECT_EQ(g[0]->disables, 1);
	EXPECT_EQ(g[2]->enables, 0);
	clk_bulk_unprepare(3, clks);
	for (struct test_clk *tc : g)
		EXPECT_EQ(core_of(tc)->prepare_count, 0u);

	// The combined call unprepares everything when an enable fails.
	EXPECT_EQ(clk_bulk_prepare_enable(3, clks), -EIO);
	for (struct test_clk *tc : g)
		EXPECT_EQ(core_of(tc)->prepare_count, 0u);
	g[1]->fail_enable = 0;
	ASSERT_EQ(clk_bulk_prepare_enable(3, clks), 0);
	EXPECT_EQ(core_of(g[2])->enable_count, 1u);
	clk_bulk_disable_unprepare(3, clks);
	EXPECT_EQ(core_of(g[2])->enable_count + core_of(g[2])->prepare_count, 0u);
	for (auto &e : clks)
		clk_put(e.clk);
}

OVTEST(clk_managed, bulk_get_all_reads_the_node)
{
	clocks c;
	struct test_clk *lone = c.add("t-ga-lone", &gate_ops, 100);
	ASSERT_TRUE(lone != nullptr);
	const unsigned int base = consumers(lone);
	clk_tree tree;
	ASSERT_EQ(of_clk_add_hw_provider(clk_tree::node("/lone-provider"), of_clk_hw_simple_get, &lone->hw), 0);
	{
		bare_dev d("t-ga-dev", clk_tree::node("/bulk-user"));
		struct clk_bulk_data *clks = nullptr;
		EXPECT_EQ(devm_clk_bulk_get_all(&d.dev, &clks), 2);
		ASSERT_TRUE(clks != nullptr);
		EXPECT_STREQ(clks[0].id, "first");
		EXPECT_EQ(clks[1].id, nullptr);
		EXPECT_TRUE(__clk_get_hw(clks[1].clk) == &lone->hw);

		// A failing index puts what came before it.
		bare_dev broken("t-ga-broken", clk_tree::node("/scan-c"));
		ovtest_capture_start();
		EXPECT_EQ(clk_bulk_get_all(&broken.dev, &clks), -EPROBE_DEFER);
		ovtest_capture_stop();
		EXPECT_LOGGED("Failed to get clk index: 0 ret: -517");
		// No node: nothing, and nothing tied to the device.
		bare_dev none("t-ga-none");
		EXPECT_EQ(devm_clk_bulk_get_all(&none.dev, &clks), 0);
		EXPECT_FALSE(none.has_resources());
		clk_bulk_put_all(0, nullptr);
	}
	EXPECT_EQ(consumers(lone), base);
	of_clk_del_provider(clk_tree::node("/lone-provider"));
}

namespace {

// Clocks behind "assigned-provider": two multiplexers over two parents,
// and two rate clocks.
struct assigned_clocks {
	clocks c;
	clkmux::mux m0 = {}, m1 = {};
	struct test_clk *p0, *p1, *r2, *r5;
	struct clk_hw_onecell_data *data;
	struct clk *h2 = nullptr, *h5 = nullptr;
	int err;
	assigned_clocks()
	{
		p0 = c.add("t-as-p0", &gate_ops, 100);
		p1 = c.add("t-as-p1", &gate_ops, 300);
		r2 = c.add("t-as-r2", &rate_ops, 10);
		r5 = c.add("t-as-r5", &rate_ops, 50);
		static const char *const two[] = {"t-as-p0", "t-as-p1"};
		err = clkmux::add(&m0, "t-as-m0", two) | clkmux::add(&m1, "t-as-m1", two);
		data = static_cast<struct clk_hw_onecell_data *>(
			kzalloc(sizeof(*data) + 6 * sizeof(struct clk_hw *), GFP_KERNEL));
		data->num = 6;
		struct clk_hw *hws[] = {&m0.hw, &m1.hw, &r2->hw, &p0->hw, &p1->hw, &r5->hw};
		for (int i = 0; i < 6; i++)
			data->hws[i] = hws[i];
		if (r2 && r5) {
			h2 = clk_hw_create_clk(nullptr, &r2->hw, nullptr, nullptr);
			h5 = clk_hw_create_clk(nullptr, &r5->hw, nullptr, nullptr);
		}
	}
	// Back to the rates the rows start from, through the framework so
	// that its cached rates follow.
	void reset()
	{
		clk_set_rate(h2, 10);
		clk_set_rate(h5, 50);
	}
	~assigned_clocks()
	{
		clk_put(h2);
		clk_put(h5);
		of_clk_del_provider(clk_tree::node("/assigned-provider"));
		kfree(data);
		clk_hw_unregister(&m0.hw);
		clk_hw_unregister(&m1.hw);
	}
};

} // namespace

OVTEST(clk_managed, assigned_parents_and_rates_by_position)
{
	clk_tree tree;
	assigned_clocks a;
	ASSERT_TRUE(a.p0 && a.p1 && a.r2 && a.r5 && !a.err);
	struct device_node *provider = clk_tree::node("/assigned-provider");
	// The provider's registration applies its own assignment.
	ASSERT_EQ(of_clk_add_hw_provider(provider, of_clk_hw_onecell_get, a.data), 0);
	EXPECT_EQ(a.r2->rate, 4242ul);

	// Its own clocks are not touched when it is probed as a consumer.
	a.reset();
	EXPECT_EQ(of_clk_set_defaults(provider, false), 0);
	EXPECT_EQ(a.r2->rate, 10ul);
	EXPECT_EQ(of_clk_set_defaults(provider, true), 0);
	EXPECT_EQ(a.r2->rate, 4242ul);
	a.reset();

	// An empty parent leaves the first mux; the second goes to index 4.
	EXPECT_EQ(of_clk_set_defaults(clk_tree::node("/asg-parents"), false), 0);
	EXPECT_EQ(a.m0.switches, 0);
	EXPECT_EQ(a.m1.sel, 1);

	const struct {
		const char *path;
		int ret;
		unsigned long r2, r5;
	} rows[] = {
		{"/asg-rates", 0, 10, 100000000},
		// A skipped position keeps the rates at their own positions.
		{"/asg-skip", 0, 1, 3},
		// The first look-up failure ends the walk, a deferral silently.
		{"/asg-deferred", -EPROBE_DEFER, 10, 50},
	};
	for (const auto &r : rows) {
		t->context = r.path;
		a.reset();
		ovtest_capture_start();
		EXPECT_EQ(of_clk_set_defaults(clk_tree::node(r.path), false), r.ret);
		ovtest_capture_stop();
		EXPECT_FALSE(ovtest_captured_contains("couldn't get"));
		EXPECT_EQ(a.r2->rate, r.r2);
		EXPECT_EQ(a.r5->rate, r.r5);
	}
	EXPECT_EQ(of_clk_set_defaults(nullptr, false), 0);
}

// Gating and rate changes: counts that propagate to the parent once,
// misuse reported without touching the counts, rate changes announced to
// notifiers that can veto them, rate protection, ranges, multiplexer
// choices and the unused-clock shutdown.
#include "ovtest.h"
#include "clk_fixture.h"
#include "../../kernel/actors.h"

#include <ovrin/errno.h>
#include <ovrin/notifier.h>

using namespace clk_test;

OVTEST(clk_rate, gating_counts_reach_the_parent_once)
{
	clocks c;
	struct test_clk *parent = c.add("t-g-parent", &gate_ops, 1000);
	static const char *const to_parent[] = {"t-g-parent"};
	struct test_clk *child = c.add("t-g-child", &gate_ops, 0, to_parent);
	ASSERT_TRUE(parent && child);
	struct clk *h = clk_hw_create_clk(nullptr, &child->hw, nullptr, nullptr);

	// Enabling before preparing warns and changes nothing.
	ovtest_capture_start();
	EXPECT_EQ(clk_enable(h), -ESHUTDOWN);
	ovtest_capture_stop();
	EXPECT_LOGGED("Enabling unprepared t-g-child");
	EXPECT_EQ(core_of(child)->enable_count, 0u);

	ASSERT_EQ(clk_prepare_enable(h), 0);
	ASSERT_EQ(clk_prepare_enable(h), 0);
	EXPECT_EQ(core_of(child)->prepare_count, 2u);
	EXPECT_EQ(core_of(parent)->prepare_count, 1u);
	EXPECT_EQ(core_of(parent)->enable_count, 1u);
	EXPECT_EQ(parent->prepares + parent->enables, 2);
	clk_disable_unprepare(h);
	EXPECT_EQ(parent->disables + parent->unprepares, 0);
	clk_disable_unprepare(h);
	EXPECT_EQ(parent->disables, 1);
	EXPECT_EQ(parent->unprepares, 1);
	EXPECT_EQ(core_of(parent)->prepare_count, 0u);

	ovtest_capture_start();
	clk_disable(h);
	clk_unprepare(h);
	ovtest_capture_stop();
	EXPECT_LOGGED("t-g-child already disabled");
	EXPECT_LOGGED("t-g-child already unprepared");

	// A provider's failing enable undoes the parent's.
	child->fail_enable = -EIO;
	EXPECT_EQ(clk_prepare_enable(h), -EIO);
	EXPECT_EQ(core_of(parent)->enable_count, 0u);
	EXPECT_EQ(core_of(parent)->prepare_count, 0u);
	EXPECT_EQ(core_of(child)->prepare_count, 0u);
	clk_put(h);
}

OVTEST(clk_rate, rate_gate_freezes_the_rate_while_prepared)
{
	clocks c;
	struct test_clk *tc = c.add("t-rategate", &rate_ops, 1000, CLK_SET_RATE_GATE);
	ASSERT_TRUE(tc != nullptr);
	struct clk *h = clk_hw_create_clk(nullptr, &tc->hw, nullptr, nullptr);
	ASSERT_EQ(clk_prepare(h), 0);
	EXPECT_EQ(clk_set_rate(h, 2000), -EBUSY);
	// A request that rounds to the current rate calls nothing.
	EXPECT_EQ(clk_set_rate(h, 1000), 0);
	EXPECT_EQ(tc->set_rates, 0);
	clk_unprepare(h);
	EXPECT_EQ(clk_set_rate(h, 2000), 0);
	EXPECT_EQ(clk_get_rate(h), 2000ul);
	EXPECT_EQ(core_of(tc)->req_rate, 2000ul);
	clk_put(h);
}

namespace {

struct recorder {
	struct notifier_block nb;
	int veto_msg; // answered with the stop bit
	int msgs[4];
	unsigned long old_rate, new_rate;
	int n;
};

int record(struct notifier_block *nb, unsigned long msg, void *data)
{
	auto *r = container_of(nb, struct recorder, nb);
	auto *cnd = static_cast<struct clk_notifier_data *>(data);
	if (r->n < 4)
		r->msgs[r->n++] = static_cast<int>(msg);
	r->old_rate = cnd->old_rate;
	r->new_rate = cnd->new_rate;
	return static_cast<int>(msg) == r->veto_msg ? NOTIFY_BAD : NOTIFY_OK;
}

} // namespace

namespace {

// Removing a notifier waits for the chain's readers: an actor does it, as
// the test body may not sleep.
struct notifier_scene {
	struct clk *hp, *hc;
	recorder on_pll, on_child;
	int ret[4];
} ns;

} // namespace

OVTEST(clk_rate, notifiers_see_a_change_and_can_veto_it)
{
	actors::scene s;
	clocks c;
	struct test_clk *pll = c.add("t-n-pll", &rate_ops, 1000);
	static const char *const to_pll[] = {"t-n-pll"};
	// A pass-through child that follows its parent's rate.
	struct test_clk *child = c.add("t-n-child", &gate_ops, 0, to_pll, CLK_SET_RATE_PARENT);
	ASSERT_TRUE(pll && child);
	ns = {};
	ns.hp = clk_hw_create_clk(nullptr, &pll->hw, nullptr, nullptr);
	ns.hc = clk_hw_create_clk(nullptr, &child->hw, nullptr, nullptr);
	ns.on_pll.nb.notifier_call = record;
	ns.on_child.nb.notifier_call = record;
	ASSERT_EQ(clk_notifier_register(ns.hp, &ns.on_pll.nb), 0);
	ASSERT_EQ(clk_notifier_register(ns.hc, &ns.on_child.nb), 0);
	EXPECT_EQ(clk_notifier_register(nullptr, &ns.on_pll.nb), -EINVAL);

	// The child vetoes: both are told (1), then both learn it is off (4).
	ns.on_child.veto_msg = PRE_RATE_CHANGE;
	EXPECT_EQ(clk_set_rate(ns.hc, 3000), -EBUSY);
	EXPECT_EQ(ns.on_pll.n, 2);
	EXPECT_EQ(ns.on_pll.msgs[0], PRE_RATE_CHANGE);
	EXPECT_EQ(ns.on_pll.msgs[1], ABORT_RATE_CHANGE);
	EXPECT_EQ(ns.on_child.n, 2);
	EXPECT_EQ(ns.on_child.msgs[1], ABORT_RATE_CHANGE);
	EXPECT_EQ(clk_get_rate(ns.hc), 1000ul);
	EXPECT_EQ(pll->set_rates, 0);

	// Allowed, the child's request sets the parent's rate.
	ns.on_child.n = 0;
	ns.on_child.veto_msg = 0;
	EXPECT_EQ(clk_set_rate(ns.hc, 3000), 0);
	EXPECT_EQ(ns.on_child.n, 2);
	EXPECT_EQ(ns.on_child.msgs[0], PRE_RATE_CHANGE);
	EXPECT_EQ(ns.on_child.msgs[1], POST_RATE_CHANGE);
	EXPECT_EQ(ns.on_child.old_rate, 1000ul);
	EXPECT_EQ(ns.on_child.new_rate, 3000ul);
	EXPECT_EQ(clk_get_rate(ns.hp), 3000ul);

	s.run(s.A, [] {
		ns.ret[0] = clk_notifier_unregister(ns.hp, &ns.on_pll.nb);
		ns.ret[1] = clk_notifier_unregister(ns.hp, &ns.on_pll.nb);
		ns.ret[2] = clk_notifier_unregister(ns.hc, &ns.on_child.nb);
	});
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(ns.ret[0], 0);
	EXPECT_EQ(ns.ret[1], -ENOENT);
	EXPECT_EQ(ns.ret[2], 0);
	EXPECT_EQ(core_of(pll)->notifier_count, 0u);
	EXPECT_EQ(core_of(child)->notifier_count, 0u);
	clk_put(ns.hp);
	clk_put(ns.hc);
}

OVTEST(clk_rate, pass_through_clocks_need_rate_parent)
{
	clocks c;
	struct test_clk *pll = c.add("t-p-pll", &rate_ops, 1000);
	static const char *const to_pll[] = {"t-p-pll"};
	struct test_clk *gate = c.add("t-p-gate", &gate_ops, 0, to_pll);
	ASSERT_TRUE(pll && gate);
	struct clk *h = clk_hw_create_clk(nullptr, &gate->hw, nullptr, nullptr);
	// It can only answer its current rate, so the request changes nothing.
	EXPECT_EQ(clk_round_rate(h, 2000), 1000);
	EXPECT_EQ(clk_set_rate(h, 2000), 0);
	EXPECT_EQ(clk_get_rate(h), 1000ul);
	EXPECT_EQ(core_of(gate)->req_rate, 1000ul);
	EXPECT_EQ(pll->set_rates, 0);
	clk_put(h);
}

OVTEST(clk_rate, multiplexer_parent_choice)
{
	clocks c;
	ASSERT_TRUE(c.add("t-m100", &rate_ops, 100) && c.add("t-m300", &rate_ops, 300) &&
		    c.add("t-m250", &rate_ops, 250));
	static const char *const two[] = {"t-m100", "t-m300"};
	static const char *const lone[] = {"t-m250"};
	struct test_clk *mux = c.add("t-mux", &mux_ops, 0, two);
	struct test_clk *lone_mux = c.add("t-mux-lone", &mux_ops, 0, lone);
	ASSERT_TRUE(mux && lone_mux);
	const struct {
		struct test_clk *mux;
		unsigned long flags;
		unsigned long asked;
		int ret;
		unsigned long rate;
	} rows[] = {
		{mux, CLK_MUX_ROUND_CLOSEST, 190, 0, 100},
		{mux, CLK_MUX_ROUND_CLOSEST, 210, 0, 300},
		// A lone parent is the closest there is.
		{lone_mux, CLK_MUX_ROUND_CLOSEST, 100, 0, 250},
		{mux, 0, 50, -EINVAL, 0},
		{mux, 0, 299, 0, 100},
		{mux, 0, 1000, 0, 300},
	};
	for (const auto &r : rows) {
		t->context = r.flags ? "closest" : "not above";
		struct clk_rate_request req = {.rate = r.asked, .max_rate = ~0ul};
		clkcore::prepare_guard lock;
		EXPECT_EQ(clk_mux_determine_rate_flags(&r.mux->hw, &req, r.flags), r.ret);
		if (!r.ret) {
			EXPECT_EQ(req.rate, r.rate);
			EXPECT_EQ(clk_hw_get_rate(req.best_parent_hw), r.rate);
		}
	}
	// A rate change that picks the other parent switches the mux.
	struct clk *h = clk_hw_create_clk(nullptr, &mux->hw, nullptr, nullptr);
	EXPECT_EQ(clk_set_rate(h, 300), 0);
	EXPECT_EQ(mux->parent, 1);
	EXPECT_EQ(clk_get_rate(h), 300ul);
	EXPECT_STREQ(__clk_get_name(clk_get_parent(h)), "t-m300");
	clk_put(h);
}

OVTEST(clk_rate, consumer_ranges)
{
	clocks c;
	struct test_clk *tc = c.add("t-range", &rate_ops, 150);
	ASSERT_TRUE(tc != nullptr);
	struct clk *a = clk_hw_create_clk(nullptr, &tc->hw, "dev-a", "con-a");
	struct clk *b = clk_hw_create_clk(nullptr, &tc->hw, "dev-b", "con-b");

	ovtest_capture_start();
	EXPECT_EQ(clk_set_rate_range(a, 200, 100), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("clk_set_rate_range: clk t-range dev dev-a con con-a: invalid range [200, 100]");

	EXPECT_EQ(clk_set_rate_range(a, 200, 300), 0);
	EXPECT_EQ(clk_get_rate(a), 200ul);
	// Disjoint from the other consumer's: refused, the old range stays.
	EXPECT_EQ(clk_set_rate_range(b, 50, 100), -EINVAL);
	EXPECT_EQ(b->min_rate, 0ul);
	EXPECT_EQ(b->max_rate, ~0ul);
	// Beyond a's range: refused.
	EXPECT_EQ(clk_set_rate(b, 500), -EINVAL);
	EXPECT_EQ(clk_get_rate(b), 200ul);
	EXPECT_EQ(clk_set_rate_range(a, 0, ~0ul), 0);
	EXPECT_EQ(clk_set_rate_range(b, 50, 100), 0);
	EXPECT_EQ(clk_get_rate(b), 100ul);
	clk_put(a);
	clk_put(b);
}

OVTEST(clk_rate, exclusive_use)
{
	clocks c;
	struct test_clk *tc = c.add("t-excl", &rate_ops, 100);
	ASSERT_TRUE(tc != nullptr);
	struct clk *a = clk_hw_create_clk(nullptr, &tc->hw, nullptr, nullptr);
	struct clk *b = clk_hw_create_clk(nullptr, &tc->hw, nullptr, nullptr);
	EXPECT_EQ(clk_set_rate_exclusive(a, 200), 0);
	EXPECT_EQ(clk_set_rate(b, 300), -EBUSY);
	// The holder's own claim does not stop it.
	EXPECT_EQ(clk_set_rate(a, 300), 0);
	EXPECT_EQ(clk_set_rate_exclusive(a, 400), -EBUSY);
	clk_rate_exclusive_put(a);
	EXPECT_EQ(core_of(tc)->protect_count, 0u);
	ovtest_capture_start();
	clk_rate_exclusive_put(a);
	ovtest_capture_stop();
	EXPECT_EQ(core_of(tc)->protect_count, 0u);
	// A handle put with a claim gives it back.
	EXPECT_EQ(clk_rate_exclusive_get(b), 0);
	EXPECT_EQ(core_of(tc)->protect_count, 1u);
	ovtest_capture_start();
	clk_put(b);
	ovtest_capture_stop();
	EXPECT_EQ(core_of(tc)->protect_count, 0u);
	clk_put(a);
}

OVTEST(clk_rate, unused_clocks_are_gated)
{
	clocks c;
	struct test_clk *left_on = c.add("t-u-left-on", &gate_ops, 10);
	struct test_clk *ignored = c.add("t-u-ignored", &gate_ops, 10, CLK_IGNORE_UNUSED);
	struct test_clk *off = c.add("t-u-off", &gate_ops, 10);
	struct test_clk *used = c.add("t-u-used", &gate_ops, 10);
	ASSERT_TRUE(left_on && ignored && off && used);
	left_on->hw_enabled = ignored->hw_enabled = true;
	struct clk *h = clk_hw_create_clk(nullptr, &used->hw, nullptr, nullptr);
	ASSERT_EQ(clk_prepare_enable(h), 0);
	used->enables = 0;

	clk_ignore_unused = true;
	ovtest_capture_start();
	EXPECT_EQ(clk_disable_unused(), 0);
	ovtest_capture_stop();
	clk_ignore_unused = false;
	EXPECT_LOGGED("clk: Not disabling unused clocks");
	EXPECT_TRUE(left_on->hw_enabled);

	ovtest_capture_start();
	EXPECT_EQ(clk_disable_unused(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("clk: Disabling unused clocks");
	const struct {
		struct test_clk *tc;
		bool on;
		int disables;
	} rows[] = {{left_on, false, 1}, {ignored, true, 0}, {off, false, 0}, {used, true, 0}};
	for (const auto &r : rows) {
		t->context = clk_hw_get_name(&r.tc->hw);
		EXPECT_EQ(r.tc->hw_enabled, r.on);
		EXPECT_EQ(r.tc->disables, r.disables);
	}
	EXPECT_EQ(core_of(used)->enable_count, 1u);
	clk_disable_unprepare(h);
	clk_put(h);
}

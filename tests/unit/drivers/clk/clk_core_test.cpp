// The clock tree: orphans waiting for their parent and adopted when it
// registers, registration refusals that leave the tree as it was,
// unregistration that orphans the children and touches nothing of a freed
// node, and consumer handles.
#include "ovtest.h"
#include "clk_fixture.h"
#include "../../mm/slab_fixture.h"

#include <ovrin/errno.h>

using namespace clk_test;

OVTEST(clk_core, orphans_are_adopted_when_their_parent_registers)
{
	clocks c;
	static const char *const to_pll[] = {"t-pll"};
	static const char *const to_child[] = {"t-child"};
	struct test_clk *child = c.add("t-child", &gate_ops, 0, to_pll);
	struct test_clk *grandchild = c.add("t-grandchild", &gate_ops, 0, to_child);
	ASSERT_TRUE(child && grandchild);
	EXPECT_TRUE(core_of(child)->orphan);
	EXPECT_TRUE(core_of(grandchild)->orphan);
	EXPECT_EQ(clk_hw_get_rate(&child->hw), 0ul);
	EXPECT_TRUE(clk_hw_get_parent(&grandchild->hw) == &child->hw);

	struct test_clk *pll = c.add("t-pll", &rate_ops, 300000000);
	ASSERT_TRUE(pll != nullptr);
	EXPECT_TRUE(clk_hw_get_parent(&child->hw) == &pll->hw);
	EXPECT_FALSE(core_of(child)->orphan);
	EXPECT_FALSE(core_of(grandchild)->orphan);
	EXPECT_EQ(clk_hw_get_rate(&grandchild->hw), 300000000ul);
	EXPECT_EQ(core_of(child)->req_rate, 300000000ul);

	// Unregistering the parent orphans its subtree; a new clock of the
	// same name adopts it again.
	clocks::remove(pll);
	EXPECT_TRUE(core_of(child)->orphan);
	EXPECT_TRUE(core_of(grandchild)->orphan);
	EXPECT_TRUE(clk_hw_get_parent(&child->hw) == nullptr);
	struct test_clk *pll2 = c.add("t-pll", &rate_ops, 100000000);
	ASSERT_TRUE(pll2 != nullptr);
	EXPECT_TRUE(clk_hw_get_parent(&child->hw) == &pll2->hw);
	EXPECT_EQ(clk_hw_get_rate(&grandchild->hw), 100000000ul);
}

OVTEST(clk_core, refused_registrations_leave_the_tree_alone)
{
	clocks c;
	struct test_clk *first = c.add("t-taken", &rate_ops, 1000);
	ASSERT_TRUE(first != nullptr);

	static const struct clk_ops set_rate_without_round = {.recalc_rate = tc_recalc, .set_rate = tc_set_rate};
	static const struct clk_ops set_parent_without_get = {.set_parent = tc_set_parent};
	static const struct clk_ops no_get_parent = {.recalc_rate = tc_recalc};
	static const char *const two[] = {"t-a", "t-b"};
	static const char *const with_null[] = {"t-a", nullptr};
	const struct {
		const char *row;
		const char *name;
		const struct clk_ops *ops;
		const char *const *parents;
		u8 n;
		int err;
		const char *log;
	} rows[] = {
		{"name taken", "t-taken", &rate_ops, nullptr, 0, -EEXIST, nullptr},
		{"set_rate without rounding", "t-x1", &set_rate_without_round, nullptr, 0, -EINVAL,
		 "__clk_core_init: t-x1 must implement .round_rate or .determine_rate in addition to .recalc_rate"},
		{"set_parent without get_parent", "t-x2", &set_parent_without_get, two, 2, -EINVAL,
		 "__clk_core_init: t-x2 must implement .get_parent & .set_parent"},
		{"two parents without get_parent", "t-x3", &no_get_parent, two, 2, -EINVAL,
		 "__clk_core_init: t-x3 must implement .get_parent as it has multi parents"},
		{"NULL parent name", "t-x4", &mux_ops, with_null, 2, -EINVAL,
		 "clk_core_populate_parent_map: invalid NULL in t-x4's .parent_names"},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		ovtest_capture_start();
		EXPECT_TRUE(c.add(r.name, r.ops, 5, r.parents, r.n, 0, 0) == nullptr);
		ovtest_capture_stop();
		EXPECT_EQ(c.err, r.err);
		if (r.log)
			EXPECT_LOGGED(r.log);
		EXPECT_TRUE(__clk_lookup(r.name) == (r.err == -EEXIST ? first->hw.clk : nullptr));
	}
	EXPECT_EQ(clk_hw_get_rate(&first->hw), 1000ul);
}

OVTEST(clk_core, a_child_that_refuses_to_leave_is_orphaned)
{
	clocks c;
	struct test_clk *parent = c.add("t-leaving", &rate_ops, 1000);
	static const char *const to_parent[] = {"t-leaving"};
	// A prepared child that may change parent only while unprepared.
	struct test_clk *child = c.add("t-stuck", &gate_ops, 0, to_parent, CLK_SET_PARENT_GATE);
	ASSERT_TRUE(parent && child);
	struct clk *h = clk_hw_create_clk(nullptr, &child->hw, "dev", "con");
	ASSERT_EQ(clk_prepare(h), 0);

	ovtest_capture_start();
	clocks::remove(parent);
	ovtest_capture_stop();
	EXPECT_LOGGED("clk_unregister: unregistering prepared clock: t-leaving");
	EXPECT_TRUE(clk_hw_get_parent(&child->hw) == nullptr);
	EXPECT_TRUE(core_of(child)->orphan);
	EXPECT_FALSE(list_empty(&core_of(child)->child_node));
	// The orphan list holds it, not the freed node's children.
	bool on_orphans = false;
	struct clk_core *o;
	list_for_each_entry(o, &clkcore::clk_orphan_list, child_node)
		on_orphans |= o == core_of(child);
	EXPECT_TRUE(on_orphans);
	clk_unprepare(h);
	clk_put(h);
}

OVTEST(clk_core, handles_and_matching)
{
	clocks c;
	struct test_clk *a = c.add("t-match", &rate_ops, 1000);
	static const char *const parents[] = {"t-match", "t-other"};
	struct test_clk *mux = c.add("t-match-mux", &mux_ops, 0, parents);
	ASSERT_TRUE(a && mux);
	struct clk *h1 = clk_hw_create_clk(nullptr, &a->hw, "dev", "con");
	struct clk *h2 = clk_hw_create_clk(nullptr, &a->hw, nullptr, nullptr);
	struct clk *hm = clk_hw_create_clk(nullptr, &mux->hw, nullptr, nullptr);
	EXPECT_TRUE(h1 != h2);
	EXPECT_TRUE(clk_is_match(h1, h2));
	EXPECT_FALSE(clk_is_match(h1, hm));
	EXPECT_FALSE(clk_is_match(h1, nullptr));
	EXPECT_TRUE(clk_is_match(nullptr, nullptr));
	EXPECT_TRUE(clk_has_parent(hm, h1));
	EXPECT_FALSE(clk_has_parent(h1, hm));
	EXPECT_STREQ(__clk_get_name(h1), "t-match");
	EXPECT_TRUE(clk_get_parent(hm) == a->hw.clk);
	// A handle holds the node: the registration's reference plus three.
	EXPECT_EQ(kref_read(&core_of(a)->ref), 3u);
	clk_put(h1);
	clk_put(h2);
	clk_put(hm);
	EXPECT_EQ(kref_read(&core_of(a)->ref), 1u);
	// Nothing (and an error pointer, once warned) is put harmlessly.
	clk_put(nullptr);
	EXPECT_TRUE(clk_hw_create_clk(nullptr, nullptr, nullptr, nullptr) == nullptr);
}

OVTEST(clk_core, save_context_stops_at_the_first_failure)
{
	static int saved;
	static const struct clk_ops ok_ops = {
		.save_context =
			[](struct clk_hw *) {
				saved++;
				return 0;
			},
		.recalc_rate = tc_recalc,
	};
	static const struct clk_ops failing_ops = {
		.save_context = [](struct clk_hw *) { return -EIO; },
		.recalc_rate = tc_recalc,
	};
	clocks c;
	static const char *const to_root[] = {"t-ctx-root"};
	ASSERT_TRUE(c.add("t-ctx-root", &failing_ops, 5) != nullptr);
	ASSERT_TRUE(c.add("t-ctx-child", &ok_ops, 0, to_root) != nullptr);
	saved = 0;
	EXPECT_EQ(clk_save_context(), -EIO);
	// Children are saved before their parent.
	EXPECT_EQ(saved, 1);
}

// A clock's node goes with its last reference: unregistering reads nothing
// of it afterwards, and the provider's handle is cleared (the node's cache
// clears what is freed while the case runs, as init_on_free would).
OVTEST(clk_core, unregistering_reads_nothing_of_the_freed_node)
{
	clocks c;
	struct test_clk *tc = c.add("t-gone", &rate_ops, 1000);
	ASSERT_TRUE(tc != nullptr);
	struct kmem_cache *s = slabtest::cache_of(core_of(tc));
	const bool saved = init_on_free;
	init_on_free = true;
	set_init_plan(s);
	init_on_free = saved;
	clocks::remove(tc);
	set_init_plan(s);
	EXPECT_TRUE(tc->hw.clk == nullptr);
}

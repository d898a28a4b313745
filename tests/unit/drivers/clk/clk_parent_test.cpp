// Parent switches, phase and duty cycle: a switch carries the gating
// counts over to the new parent with both parents running while the
// hardware changes, refusals and vetoes leave the tree alone, a NULL
// parent orphans the subtree, and the phase and duty cycle reach the
// provider normalised and checked.
#include "ovtest.h"
#include "clk_fixture.h"
#include "../../kernel/actors.h"

#include <tests/fixtures/power/clk_mux.h>

#include <ovrin/errno.h>
#include <ovrin/notifier.h>

using namespace clk_test;

namespace {

// The mux is unregistered before the parents' fixture goes, so it is never
// orphaned on the way out.
struct mux_guard {
	clkmux::mux m = {};
	struct clk *h = nullptr;
	int add(const char *name, const char *const (&parents)[2], unsigned long flags = 0, u8 sel = 0)
	{
		int ret = clkmux::add(&m, name, parents, flags, sel);
		if (!ret)
			h = clk_hw_create_clk(nullptr, &m.hw, nullptr, nullptr);
		return ret;
	}
	~mux_guard()
	{
		if (h)
			clk_put(h);
		if (m.hw.core)
			clk_hw_unregister(&m.hw);
	}
};

struct clk *handle(struct clk_hw *hw)
{
	return clk_hw_create_clk(nullptr, hw, nullptr, nullptr);
}

struct counts {
	unsigned int prepare, enable;
};

counts counts_of(struct test_clk *tc)
{
	return {core_of(tc)->prepare_count, core_of(tc)->enable_count};
}

} // namespace

OVTEST(clk_parent, a_switch_moves_the_counts_with_both_parents_on)
{
	clocks c;
	struct test_clk *p0 = c.add("t-sw-p0", &gate_ops, 100);
	struct test_clk *p1 = c.add("t-sw-p1", &gate_ops, 300);
	ASSERT_TRUE(p0 && p1);
	static const char *const two[] = {"t-sw-p0", "t-sw-p1"};
	mux_guard g;
	ASSERT_EQ(g.add("t-sw-mux", two), 0);
	struct clk *to0 = handle(&p0->hw);
	struct clk *to1 = handle(&p1->hw);

	ASSERT_EQ(clk_prepare_enable(g.h), 0);
	EXPECT_EQ(counts_of(p0).prepare, 1u);
	EXPECT_EQ(clk_set_parent(g.h, to1), 0);
	EXPECT_EQ(g.m.switches, 1);
	EXPECT_TRUE(g.m.both_on);
	EXPECT_EQ(counts_of(p1).prepare, 1u);
	EXPECT_EQ(counts_of(p1).enable, 1u);
	EXPECT_EQ(counts_of(p0).prepare, 0u);
	EXPECT_EQ(counts_of(p0).enable, 0u);
	EXPECT_FALSE(p0->hw_enabled);
	EXPECT_EQ(clk_get_rate(g.h), 300ul);
	EXPECT_EQ(core_of(p1)->children.next, &g.m.hw.core->child_node);

	// The current parent again: nothing is called at all.
	int gating = p0->prepares + p0->enables + p1->prepares + p1->enables;
	EXPECT_EQ(clk_set_parent(g.h, to1), 0);
	EXPECT_EQ(g.m.switches, 1);
	EXPECT_EQ(p0->prepares + p0->enables + p1->prepares + p1->enables, gating);

	// Unprepared, a switch touches no gating; with CLK_OPS_PARENT_ENABLE
	// both parents run only for the switch.
	clk_disable_unprepare(g.h);
	gating = p0->prepares + p0->enables + p1->prepares + p1->enables;
	EXPECT_EQ(clk_set_parent(g.h, to0), 0);
	EXPECT_FALSE(g.m.both_on);
	EXPECT_EQ(p0->prepares + p0->enables + p1->prepares + p1->enables, gating);
	g.m.hw.core->flags |= CLK_OPS_PARENT_ENABLE;
	EXPECT_EQ(clk_set_parent(g.h, to1), 0);
	EXPECT_TRUE(g.m.both_on);
	EXPECT_EQ(counts_of(p0).enable + counts_of(p1).enable, 0u);
	EXPECT_EQ(counts_of(p0).prepare + counts_of(p1).prepare, 0u);
	clk_put(to0);
	clk_put(to1);
}

OVTEST(clk_parent, refused_switches_leave_the_tree_alone)
{
	clocks c;
	struct test_clk *p0 = c.add("t-rf-p0", &gate_ops, 100);
	struct test_clk *p1 = c.add("t-rf-p1", &gate_ops, 300);
	struct test_clk *other = c.add("t-rf-other", &gate_ops, 500);
	static const char *const two[] = {"t-rf-p0", "t-rf-p1"};
	// Two parents, read but never chosen.
	static const struct clk_ops read_only_mux = {.recalc_rate = tc_recalc, .get_parent = tc_get_parent};
	struct test_clk *fixed_pick = c.add("t-rf-fixed", &read_only_mux, 0, two);
	ASSERT_TRUE(p0 && p1 && other && fixed_pick);
	mux_guard g;
	ASSERT_EQ(g.add("t-rf-mux", two, CLK_SET_PARENT_GATE), 0);
	struct clk *to1 = handle(&p1->hw);
	struct clk *to_other = handle(&other->hw);
	struct clk *hf = handle(&fixed_pick->hw);
	struct clk *second = clk_hw_create_clk(nullptr, &g.m.hw, nullptr, nullptr);

	EXPECT_EQ(clk_set_parent(hf, to1), -EPERM);
	EXPECT_EQ(clk_set_parent(g.h, to_other), -EINVAL);
	ASSERT_EQ(clk_prepare(g.h), 0);
	EXPECT_EQ(clk_set_parent(g.h, to1), -EBUSY);
	clk_unprepare(g.h);
	// Another handle's exclusive claim protects the rate.
	g.m.hw.core->flags &= ~CLK_SET_PARENT_GATE;
	ASSERT_EQ(clk_rate_exclusive_get(second), 0);
	EXPECT_EQ(clk_set_parent(g.h, to1), -EBUSY);
	// The claim's holder may switch.
	EXPECT_EQ(clk_set_parent(second, to1), 0);
	clk_rate_exclusive_put(second);
	EXPECT_EQ(g.m.switches, 1);
	EXPECT_EQ(g.m.sel, 1);

	// The hardware refuses: the node goes back, its counts with it.
	ASSERT_EQ(clk_prepare_enable(g.h), 0);
	g.m.fail_switch = -EIO;
	struct clk *to0 = handle(&p0->hw);
	EXPECT_EQ(clk_set_parent(g.h, to0), -EIO);
	EXPECT_EQ(g.m.hw.core->parent, core_of(p1));
	EXPECT_EQ(counts_of(p1).prepare, 1u);
	EXPECT_EQ(counts_of(p1).enable, 1u);
	EXPECT_EQ(counts_of(p0).prepare, 0u);
	EXPECT_EQ(counts_of(p0).enable, 0u);
	EXPECT_EQ(clk_get_rate(g.h), 300ul);
	clk_disable_unprepare(g.h);
	struct clk *const handles[] = {to0, to1, to_other, hf, second};
	for (struct clk *h : handles)
		clk_put(h);
}

namespace {

struct veto_scene {
	struct notifier_block nb;
	struct clk *h;
	unsigned long msgs;	// each message seen, as its bit
	unsigned long new_rate; // the rate announced
	int ret;
} vs;

int veto(struct notifier_block *, unsigned long msg, void *data)
{
	vs.msgs |= msg;
	vs.new_rate = static_cast<struct clk_notifier_data *>(data)->new_rate;
	return msg == PRE_RATE_CHANGE ? NOTIFY_BAD : NOTIFY_OK;
}

} // namespace

OVTEST(clk_parent, a_veto_of_the_child_returns_the_answer)
{
	actors::scene s;
	clocks c;
	struct test_clk *p0 = c.add("t-v-p0", &gate_ops, 100);
	struct test_clk *p1 = c.add("t-v-p1", &gate_ops, 300);
	ASSERT_TRUE(p0 && p1);
	static const char *const two[] = {"t-v-p0", "t-v-p1"};
	mux_guard g;
	ASSERT_EQ(g.add("t-v-mux", two), 0);
	static const char *const to_mux[] = {"t-v-mux"};
	struct test_clk *child = c.add("t-v-child", &gate_ops, 0, to_mux);
	ASSERT_TRUE(child != nullptr);
	vs = {};
	vs.nb.notifier_call = veto;
	vs.h = handle(&child->hw);
	ASSERT_EQ(clk_notifier_register(vs.h, &vs.nb), 0);
	struct clk *to1 = handle(&p1->hw);

	EXPECT_EQ(clk_set_parent(g.h, to1), NOTIFY_BAD);
	EXPECT_TRUE((NOTIFY_BAD & 0x8000) != 0);
	EXPECT_EQ(vs.msgs, static_cast<unsigned long>(PRE_RATE_CHANGE));
	EXPECT_EQ(vs.new_rate, 300ul);
	EXPECT_EQ(g.m.switches, 0);
	EXPECT_EQ(g.m.hw.core->parent, core_of(p0));
	EXPECT_EQ(clk_get_rate(vs.h), 100ul);

	s.run(s.A, [] { vs.ret = clk_notifier_unregister(vs.h, &vs.nb); });
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(vs.ret, 0);
	EXPECT_EQ(clk_set_parent(g.h, to1), 0);
	EXPECT_EQ(clk_get_rate(vs.h), 300ul);
	clk_put(to1);
	clk_put(vs.h);
}

OVTEST(clk_parent, no_parent_orphans_the_subtree)
{
	clocks c;
	struct test_clk *root = c.add("t-o-root", &gate_ops, 100);
	static const char *const to_root[] = {"t-o-root"};
	struct test_clk *mid = c.add("t-o-mid", &gate_ops, 0, to_root);
	static const char *const to_mid[] = {"t-o-mid"};
	struct test_clk *leaf = c.add("t-o-leaf", &gate_ops, 0, to_mid);
	ASSERT_TRUE(root && mid && leaf);
	struct clk *hm = handle(&mid->hw);
	struct clk *hr = handle(&root->hw);
	struct clk *hl = handle(&leaf->hw);

	EXPECT_EQ(clk_set_parent(hm, nullptr), 0);
	EXPECT_TRUE(core_of(mid)->orphan);
	EXPECT_TRUE(core_of(leaf)->orphan);
	EXPECT_EQ(core_of(mid)->parent, nullptr);
	EXPECT_EQ(core_of(leaf)->rate, 0ul);
	EXPECT_EQ(clk_get_parent(hm), nullptr);

	EXPECT_EQ(clk_set_parent(hm, hr), 0);
	EXPECT_FALSE(core_of(mid)->orphan);
	EXPECT_FALSE(core_of(leaf)->orphan);
	EXPECT_EQ(clk_get_rate(hl), 100ul);
	struct clk *const handles[] = {hm, hr, hl};
	for (struct clk *h : handles)
		clk_put(h);
}

OVTEST(clk_parent, phase_is_normalised_before_the_provider_sees_it)
{
	clocks c;
	ASSERT_TRUE(c.add("t-ph-p0", &gate_ops, 100) && c.add("t-ph-p1", &gate_ops, 300));
	static const char *const two[] = {"t-ph-p0", "t-ph-p1"};
	mux_guard g;
	ASSERT_EQ(g.add("t-ph-mux", two), 0);
	const struct {
		int asked, sent;
	} rows[] = {{-90, 270}, {720, 0}, {450, 90}, {-360, 0}, {-719, 1}, {359, 359}};
	for (const auto &r : rows) {
		t->context = "phase row";
		EXPECT_EQ(clk_set_phase(g.h, r.asked), 0);
		EXPECT_EQ(g.m.last_phase, r.sent);
		EXPECT_EQ(clk_get_phase(g.h), r.sent);
	}
	// The provider's own reading wins over the cache.
	g.m.phase = 45;
	EXPECT_EQ(clk_get_phase(g.h), 45);
	EXPECT_EQ(g.m.hw.core->phase, 45);

	struct clk *second = clk_hw_create_clk(nullptr, &g.m.hw, nullptr, nullptr);
	ASSERT_EQ(clk_rate_exclusive_get(second), 0);
	int before = g.m.set_phases;
	EXPECT_EQ(clk_set_phase(g.h, 10), -EBUSY);
	EXPECT_EQ(clk_set_phase(second, 10), 0);
	EXPECT_EQ(g.m.set_phases, before + 1);
	clk_rate_exclusive_put(second);
	clk_put(second);

	// No phase operations: set refused, read 0.
	struct clk *plain = handle(clk_hw_get_parent_by_index(&g.m.hw, 0));
	EXPECT_EQ(clk_set_phase(plain, 90), -EINVAL);
	EXPECT_EQ(clk_get_phase(plain), 0);
	EXPECT_EQ(clk_set_phase(nullptr, 90), 0);
	clk_put(plain);
}

OVTEST(clk_parent, duty_cycle_checks_passes_to_the_parent_and_scales)
{
	clocks c;
	ASSERT_TRUE(c.add("t-d-p0", &gate_ops, 100) && c.add("t-d-p1", &gate_ops, 300));
	static const char *const two[] = {"t-d-p0", "t-d-p1"};
	mux_guard g;
	ASSERT_EQ(g.add("t-d-mux", two), 0);
	static const char *const to_mux[] = {"t-d-mux"};
	struct test_clk *pass = c.add("t-d-pass", &gate_ops, 0, to_mux, CLK_SET_RATE_PARENT);
	struct test_clk *own = c.add("t-d-own", &gate_ops, 0, to_mux);
	ASSERT_TRUE(pass && own);
	struct clk *hp = handle(&pass->hw);
	struct clk *ho = handle(&own->hw);

	// Ratios the hardware cannot have are refused before anything runs.
	const struct {
		unsigned int num, den;
	} bad[] = {{3, 2}, {1, 0}, {0, 0}};
	for (const auto &b : bad) {
		t->context = "bad ratio";
		EXPECT_EQ(clk_set_duty_cycle(g.h, b.num, b.den), -EINVAL);
	}
	EXPECT_EQ(g.m.set_duties, 0);

	EXPECT_EQ(clk_set_duty_cycle(g.h, 1, 3), 0);
	EXPECT_EQ(clk_get_scaled_duty_cycle(g.h, 100000), 33333);
	// scale * num would overflow the word: 3/4 of 2e9.
	EXPECT_EQ(clk_set_duty_cycle(g.h, 3, 4), 0);
	EXPECT_EQ(clk_get_scaled_duty_cycle(g.h, 2000000000u), 1500000000);

	// A pass-through clock hands the request to its parent and takes its
	// duty; one without the parent flags keeps 1/2 and changes nothing.
	EXPECT_EQ(clk_set_duty_cycle(hp, 1, 5), 0);
	EXPECT_EQ(g.m.duty.num, 1u);
	EXPECT_EQ(g.m.duty.den, 5u);
	EXPECT_EQ(core_of(pass)->duty.den, 5u);
	int before = g.m.set_duties;
	EXPECT_EQ(clk_set_duty_cycle(ho, 1, 4), 0);
	EXPECT_EQ(g.m.set_duties, before);
	EXPECT_EQ(clk_get_scaled_duty_cycle(ho, 100), 50);

	// A provider's nonsense reads back as 1/2 with -EINVAL.
	g.m.duty = {0, 0};
	EXPECT_EQ(clk_get_scaled_duty_cycle(g.h, 100), -EINVAL);
	EXPECT_EQ(g.m.hw.core->duty.num, 1u);
	EXPECT_EQ(g.m.hw.core->duty.den, 2u);
	EXPECT_EQ(clk_set_duty_cycle(nullptr, 3, 2), 0);
	EXPECT_EQ(clk_get_scaled_duty_cycle(nullptr, 100), 0);
	clk_put(hp);
	clk_put(ho);
}

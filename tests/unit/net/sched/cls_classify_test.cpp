// What happens to a packet at a filter list and in an action list: the
// protocol match and the restart limit of classification, the verdicts
// that chain actions (next, repeat, skip, chain jumps) with their
// limits, the control verdicts an action may keep, qdisc events, and
// the action counters.
#include "tc_fixture.h"

#include <ovrin/act_api.h>
#include <ovrin/errno.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/skbuff.h>
#include <tests/fixtures/tc/tc_test.h>
#include <uapi/ovrin/if_ether.h>

using namespace tctest;

namespace {

// A filter object that answers a scripted run of verdicts (the last
// one for ever) and counts its calls.
struct scripted_tp {
	struct tcf_proto tp = {};
	int script[4] = {};
	int len = 1;
	int calls = 0;
	const struct tcf_proto *jump = nullptr;
};

int scripted_classify(struct sk_buff *, const struct tcf_proto *tp, struct tcf_result *res)
{
	auto *s = container_of(const_cast<struct tcf_proto *>(tp), struct scripted_tp, tp);
	int v = s->script[s->calls < s->len ? s->calls : s->len - 1];
	s->calls++;
	res->goto_tp = s->jump;
	return v;
}

// A block and chain of number 7 for the reclassify notice.
struct tcf_block fake_block = {.index = 7};
struct tcf_chain fake_chain = {.block = &fake_block};

// Answers first, then for ever then.
void setup(scripted_tp &s, u16 proto, int first, int then, scripted_tp *next = nullptr)
{
	s.tp.classify = scripted_classify;
	s.tp.protocol = htons(proto);
	s.tp.prio = 5U << 16;
	s.tp.chain = &fake_chain;
	s.tp.next = next ? &next->tp : nullptr;
	s.script[0] = first;
	s.script[1] = then;
	s.len = 2;
	s.calls = 0;
}

struct sk_buff *packet(u16 proto, u32 mark = 0)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put(skb, 60);
	skb->protocol = htons(proto);
	skb->mark = mark;
	return skb;
}

} // namespace

OVTEST(cls_classify, objects_see_their_protocol_or_every_protocol)
{
	const struct {
		const char *name;
		u16 first_proto;
		u16 packet_proto;
		bool vlan;
		int verdict;
		int first_calls;
	} rows[] = {
		{"one protocol, that one", ETH_P_IP, ETH_P_IP, false, 4, 1},
		{"one protocol, another", ETH_P_IP, ETH_P_ARP, false, 2, 0},
		{"every protocol", ETH_P_ALL, ETH_P_ARP, false, 4, 1},
		{"tag held out of band: its protocol", ETH_P_8021Q, ETH_P_IP, true, 4, 1},
		{"tag held out of band: not the inner one", ETH_P_IP, ETH_P_IP, true, 2, 0},
	};
	for (const auto &row : rows) {
		scripted_tp first, second;
		setup(second, ETH_P_ALL, TC_ACT_DROP, TC_ACT_DROP);
		setup(first, row.first_proto, TC_ACT_CONSUMED, TC_ACT_CONSUMED, &second);
		struct sk_buff *skb = packet(row.packet_proto);
		if (row.vlan) {
			skb->vlan_present = 1;
			skb->vlan_proto = htons(ETH_P_8021Q);
		}
		struct tcf_result res = {};
		EXPECT_EQ(tcf_classify(skb, &first.tp, &res, false), row.verdict);
		EXPECT_EQ(first.calls, row.first_calls);
		kfree_skb(skb);
	}
}

namespace {

// Restarts the given number of times, then answers end.
int restarts_left;
int restart_calls;

int restarting_classify(struct sk_buff *, const struct tcf_proto *, struct tcf_result *)
{
	restart_calls++;
	return restarts_left-- > 0 ? TC_ACT_RESTART : TC_ACT_ACCEPT;
}

} // namespace

OVTEST(cls_classify, sixteen_restarts_then_a_drop)
{
	const struct {
		int restarts;
		bool compat;
		int verdict;
		int calls;
	} rows[] = {
		{0, false, TC_ACT_ACCEPT, 1},
		{16, false, TC_ACT_ACCEPT, 17},
		{17, false, TC_ACT_DROP, 17},
		{1000, false, TC_ACT_DROP, 17},
		// The old mode takes a restart as the verdict.
		{5, true, TC_ACT_RESTART, 1},
	};
	for (const auto &row : rows) {
		scripted_tp tp;
		setup(tp, ETH_P_ALL, TC_ACT_NONE, TC_ACT_NONE);
		tp.tp.classify = restarting_classify;
		restarts_left = row.restarts;
		restart_calls = 0;
		struct sk_buff *skb = packet(ETH_P_IP);
		struct tcf_result res = {};
		ovtest_capture_start();
		EXPECT_EQ(tcf_classify(skb, &tp.tp, &res, row.compat), row.verdict);
		EXPECT_EQ(restart_calls, row.calls);
		if (row.verdict == TC_ACT_DROP)
			EXPECT_LOGGED("7: reclassify loop, rule prio 5, protocol 03");
		kfree_skb(skb);
	}
}

OVTEST(cls_classify, a_chain_verdict_continues_at_its_first_object)
{
	scripted_tp other, first;
	setup(other, ETH_P_ALL, TC_ACT_HELD, TC_ACT_HELD);
	setup(first, ETH_P_ALL, TC_ACT_CHAIN | 3, TC_ACT_DROP);
	first.jump = &other.tp;
	struct sk_buff *skb = packet(ETH_P_IP);
	struct tcf_result res = {};
	EXPECT_EQ(tcf_classify(skb, &first.tp, &res, false), TC_ACT_HELD);
	EXPECT_EQ(first.calls, 1);
	// A jump to an empty chain: nothing decides.
	first.calls = 0;
	first.jump = nullptr;
	EXPECT_EQ(tcf_classify(skb, &first.tp, &res, false), TC_ACT_NONE);
	kfree_skb(skb);
}

// ---------------------------------------------------------------------
// Action lists.

namespace {

struct scripted_action {
	struct tc_action a = {};
	int script[4] = {};
	int len = 0;
	int calls = 0;
};

int scripted_act(struct sk_buff *, const struct tc_action *a, struct tcf_result *)
{
	auto *s = container_of(const_cast<struct tc_action *>(a), struct scripted_action, a);
	int v = s->script[s->calls < s->len ? s->calls : s->len - 1];
	s->calls++;
	return v;
}

constexpr struct tc_action_ops scripted_ops = {.kind = "scripted", .act = scripted_act};

constexpr int SKIP = TC_ACT_SKIP;
constexpr int CHAIN = TC_ACT_CHAIN;
constexpr int R = TC_ACT_REPEAT;

} // namespace

OVTEST(cls_classify, action_lists_follow_their_verdicts_within_limits)
{
	const struct {
		const char *name;
		int n;
		int scripts[4][4];
		int verdict;
		int calls[4];
	} rows[] = {
		{"next, next: the last verdict", 2, {{TC_ACT_NEXT}, {TC_ACT_NEXT}}, TC_ACT_NEXT, {1, 1}},
		{"a final verdict stops", 3, {{TC_ACT_NEXT}, {TC_ACT_DROP}, {TC_ACT_ACCEPT}}, TC_ACT_DROP, {1, 1, 0}},
		{"skip 1 restarts past the first",
		 4,
		 {{TC_ACT_NEXT}, {SKIP | 1, TC_ACT_NEXT}, {TC_ACT_NEXT}, {TC_ACT_HELD}},
		 TC_ACT_HELD,
		 {1, 2, 1, 1}},
		{"skip 1 for ever: 31 restarts",
		 4,
		 {{TC_ACT_NEXT}, {SKIP | 1}, {TC_ACT_DROP}, {TC_ACT_DROP}},
		 TC_ACT_ACCEPT,
		 {1, 32, 0, 0}},
		{"skip 0", 2, {{SKIP}, {TC_ACT_DROP}}, TC_ACT_ACCEPT, {1, 0}},
		{"skip past the list", 2, {{SKIP | 3}, {TC_ACT_DROP}}, TC_ACT_ACCEPT, {1, 0}},
		{"skip the whole list", 2, {{SKIP | 2}, {TC_ACT_DROP}}, SKIP | 2, {1, 0}},
		{"skip counts the low nine bits", 2, {{SKIP | 0x201}, {TC_ACT_DROP, TC_ACT_SHOT}}, TC_ACT_DROP, {1, 1}},
		{"repeat twice", 2, {{R, R, TC_ACT_NEXT}, {TC_ACT_DROP}}, TC_ACT_DROP, {3, 1}},
		{"repeat for ever: 32 calls", 1, {{R}}, TC_ACT_ACCEPT, {32}},
		{"a goto without a chain drops", 2, {{CHAIN | 4}, {TC_ACT_ACCEPT}}, TC_ACT_DROP, {1, 0}},
	};
	ovtest_capture_start();
	for (const auto &row : rows) {
		scripted_action acts[4];
		struct tc_action *list[4] = {};
		for (int i = 0; i < row.n; i++) {
			acts[i].a.ops = &scripted_ops;
			for (int j = 0; j < 4 && row.scripts[i][j]; j++)
				acts[i].script[acts[i].len++] = row.scripts[i][j];
			if (!acts[i].len)
				acts[i].script[acts[i].len++] = 0;
			list[i] = &acts[i].a;
		}
		struct sk_buff *skb = packet(ETH_P_IP);
		struct tcf_result res = {};
		EXPECT_EQ(tcf_action_exec(skb, list, row.n, &res), row.verdict);
		for (int i = 0; i < row.n; i++)
			EXPECT_EQ(acts[i].calls, row.calls[i]);
		kfree_skb(skb);
	}
	EXPECT_LOGGED("TC_ACT_REPEAT abuse ?");
	EXPECT_LOGGED("can't go to NULL chain!");
}

OVTEST(cls_classify, a_packet_marked_to_skip_passes_once)
{
	scripted_action act;
	act.a.ops = &scripted_ops;
	act.script[act.len++] = TC_ACT_DROP;
	struct tc_action *list[] = {&act.a};
	struct sk_buff *skb = packet(ETH_P_IP);
	skb->tc_skip_classify = 1;
	struct tcf_result res = {};
	EXPECT_EQ(tcf_action_exec(skb, list, 1, &res), TC_ACT_ACCEPT);
	EXPECT_EQ(act.calls, 0);
	EXPECT_EQ(tcf_action_exec(skb, list, 1, &res), TC_ACT_DROP);
	EXPECT_EQ(act.calls, 1);
	kfree_skb(skb);
}

// ---------------------------------------------------------------------
// Control verdicts, qdisc events and counters, on a netsim whose root is
// a tcclass qdisc.

namespace {

constexpr u32 H1 = 0x10000;

struct class_sim : tc_sim {
	struct Qdisc *q = nullptr;
	class_sim()
	{
		tc_test::register_kinds();
		if (dev && add(TC_H_ROOT, H1, "tcclass") == 0)
			q = root();
	}
	~class_sim()
	{
		if (!q)
			return;
		tc_req req(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, H1);
		talk(req);
	}
	struct tcf_block *block() const { return tc_test::priv(q)->block; }
};

const char *text_of(const struct netlink_ext_ack &extack)
{
	return extack._msg ? extack._msg : "";
}

struct tcf_chain *find_chain(struct tcf_block *block, u32 index)
{
	struct tcf_chain *chain;
	list_for_each_entry(chain, &block->chain_list, list)
		if (chain->index == index)
			return chain;
	return nullptr;
}

} // namespace

OVTEST(cls_classify, control_verdicts_an_action_may_keep)
{
	const struct {
		int verdict;
		int err;
	} rows[] = {
		{TC_ACT_ACCEPT, 0},   {TC_ACT_TO_HOST, 0},   {9, -EINVAL},	    {TC_ACT_NONE, 0},
		{TC_ACT_SKIP | 3, 0}, {0x30000000, -EINVAL}, {0x70000001, -EINVAL}, {TC_ACT_CHAIN | 5, -EINVAL},
	};
	for (const auto &row : rows) {
		struct netlink_ext_ack extack = {};
		EXPECT_EQ(tcf_action_check_ctrlact(row.verdict, nullptr, nullptr, &extack), row.err);
		if (row.verdict == 9)
			EXPECT_STREQ(text_of(extack), "invalid control action");
		if (row.verdict == (TC_ACT_CHAIN | 5))
			EXPECT_STREQ(text_of(extack), "can't goto NULL proto/chain");
	}

	// A chain verdict holds its chain, made when missing, on behalf of
	// the action: the chain is no filter chain for user space.
	class_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	struct tcf_proto tp = {};
	struct tcf_chain *chain0 = tcf_chain_get(sim.block(), 0, true);
	tp.chain = chain0;
	struct tcf_chain *got = nullptr;
	ASSERT_EQ(tcf_action_check_ctrlact(TC_ACT_CHAIN | 5, &tp, &got, nullptr), 0);
	ASSERT_TRUE(got == find_chain(sim.block(), 5));
	EXPECT_EQ(got->action_refcnt, 1U);
	EXPECT_EQ(got->refcnt, 1U);

	struct tc_action a = {};
	EXPECT_TRUE(tcf_action_set_ctrlact(&a, TC_ACT_CHAIN | 5, got) == nullptr);
	EXPECT_EQ(a.tcfa_action, int(TC_ACT_CHAIN | 5));
	// A packet jumping there finds the chain empty.
	scripted_action act;
	act.a = a;
	act.a.ops = &scripted_ops;
	act.script[act.len++] = TC_ACT_CHAIN | 5;
	struct tc_action *list[] = {&act.a};
	struct sk_buff *skb = packet(ETH_P_IP);
	struct tcf_result res;
	res.goto_tp = &tp;
	EXPECT_EQ(tcf_action_exec(skb, list, 1, &res), int(TC_ACT_CHAIN | 5));
	EXPECT_TRUE(res.goto_tp == nullptr);
	kfree_skb(skb);
	// Changing the verdict hands the old chain back.
	EXPECT_TRUE(tcf_action_set_ctrlact(&act.a, TC_ACT_ACCEPT, nullptr) == got);
	tcf_chain_put_by_act(got);
	EXPECT_TRUE(find_chain(sim.block(), 5) == nullptr);
	tcf_chain_put(chain0);
}

OVTEST(cls_classify, qevents_take_a_nonzero_block_that_never_changes)
{
	class_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	alignas(4) u8 buf[2][NLA_HDRLEN + 4] = {};
	auto *zero = reinterpret_cast<struct nlattr *>(buf[0]);
	auto *nine = reinterpret_cast<struct nlattr *>(buf[1]);
	zero->nla_len = nine->nla_len = NLA_HDRLEN + 4;
	*static_cast<u32 *>(nla_data(nine)) = 9;

	struct tcf_qevent qe = {};
	struct netlink_ext_ack extack = {};
	ovrin::rtnl_guard rtnl;
	EXPECT_EQ(tcf_qevent_init(&qe, sim.q, FLOW_BLOCK_BINDER_TYPE_RED_EARLY_DROP, zero, &extack), -EINVAL);
	EXPECT_STREQ(text_of(extack), "Block number may not be zero");
	// Without the attribute: no event, and packets pass untouched.
	EXPECT_EQ(tcf_qevent_init(&qe, sim.q, FLOW_BLOCK_BINDER_TYPE_RED_EARLY_DROP, nullptr, nullptr), 0);
	struct sk_buff *to_free = nullptr;
	int ret = 77;
	struct sk_buff *skb = packet(ETH_P_IP);
	EXPECT_TRUE(tcf_qevent_handle(&qe, sim.q, skb, &to_free, &ret) == skb);
	EXPECT_EQ(ret, 77);

	ASSERT_EQ(tcf_qevent_init(&qe, sim.q, FLOW_BLOCK_BINDER_TYPE_RED_EARLY_DROP, nine, nullptr), 0);
	EXPECT_EQ(tcf_qevent_validate_change(&qe, nullptr, nullptr), 0);
	EXPECT_EQ(tcf_qevent_validate_change(&qe, nine, nullptr), 0);
	extack = {};
	EXPECT_EQ(tcf_qevent_validate_change(&qe, zero, &extack), -EINVAL);
	EXPECT_STREQ(text_of(extack), "Block number may not be zero");
	*static_cast<u32 *>(nla_data(zero)) = 10;
	extack = {};
	EXPECT_EQ(tcf_qevent_validate_change(&qe, zero, &extack), -EINVAL);
	EXPECT_STREQ(text_of(extack), "Change of blocks is not supported");

	// A filter object of the shared block that drops: the packet goes to
	// the list to free, counted as the qdisc's drop.
	scripted_tp dropper;
	setup(dropper, ETH_P_ALL, TC_ACT_DROP, TC_ACT_DROP);
	WRITE_ONCE(qe.filter_chain, &dropper.tp);
	u32 drops = sim.q->qstats.drops;
	EXPECT_TRUE(tcf_qevent_handle(&qe, sim.q, skb, &to_free, &ret) == nullptr);
	EXPECT_EQ(ret, __NET_XMIT_BYPASS);
	EXPECT_TRUE(to_free == skb);
	EXPECT_EQ(sim.q->qstats.drops, drops + 1);
	kfree_skb(skb);
	WRITE_ONCE(qe.filter_chain, static_cast<struct tcf_proto *>(nullptr));
	tcf_qevent_destroy(&qe, sim.q);
}

OVTEST(cls_classify, action_counters_with_and_without_per_cpu_records)
{
	for (int round = 0; round < 2; round++) {
		bool percpu = round == 1;
		struct tc_action a = {};
		spin_lock_init(&a.tcfa_lock);
		if (percpu) {
			a.cpu_bstats = alloc_percpu_gfp(struct gnet_stats_basic_cpu, GFP_KERNEL);
			a.cpu_bstats_hw = alloc_percpu_gfp(struct gnet_stats_basic_cpu, GFP_KERNEL);
			a.cpu_qstats = alloc_percpu_gfp(struct gnet_stats_queue, GFP_KERNEL);
		}
		tcf_action_update_stats(&a, 1000, 2, 1, false);
		tcf_action_update_stats(&a, 0x100000000ULL, 0x100000003ULL, 0x100000000ULL, true);
		const struct gnet_stats_basic_packed &b = percpu ? this_cpu_ptr(a.cpu_bstats)->bstats : a.tcfa_bstats;
		const struct gnet_stats_basic_packed &hw =
			percpu ? this_cpu_ptr(a.cpu_bstats_hw)->bstats : a.tcfa_bstats_hw;
		const struct gnet_stats_queue &qs = percpu ? *this_cpu_ptr(a.cpu_qstats) : a.tcfa_qstats;
		EXPECT_EQ(b.bytes, 0x100000000ULL + 1000);
		// Packets and drops count in 32 bits.
		EXPECT_EQ(b.packets, 5ULL);
		EXPECT_EQ(qs.drops, 1U);
		EXPECT_EQ(hw.bytes, 0x100000000ULL);
		EXPECT_EQ(hw.packets, 3ULL);
		free_percpu(a.cpu_bstats);
		free_percpu(a.cpu_bstats_hw);
		free_percpu(a.cpu_qstats);
	}
}

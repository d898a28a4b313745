// Filter blocks, chains and classifier kinds, with tc-test's classful
// qdisc as the block's owner: the kind registry and its loading on
// demand, priority allocation, the chain-0 head its owner follows,
// chains only actions hold, shared blocks by number, filter objects on
// their way out, and what a qdisc's deletion leaves.
#include "tc_fixture.h"
#include "../../image/image.h"

#include <ovrin/errno.h>
#include <ovrin/pkt_cls.h>
#include <tests/fixtures/tc/tc_test.h>

using namespace tctest;

namespace {

constexpr u32 H1 = 0x10000;

// A netsim whose root is a tcclass qdisc: its block and chain 0.
struct block_sim : tc_sim {
	struct Qdisc *q = nullptr;
	block_sim()
	{
		tc_test::register_kinds();
		if (dev && add(TC_H_ROOT, H1, "tcclass") == 0)
			q = root();
	}
	// The qdisc goes with its filters before the device does: a device's
	// teardown may finish later, in another case, whose listeners would
	// hear of the chains going.
	~block_sim()
	{
		if (!q)
			return;
		tc_req req(RTM_DELQDISC, 0, dev->ifindex, TC_H_ROOT, H1);
		talk(req);
	}
	struct tcf_block *block() const { return tc_test::priv(q)->block; }
	struct tcf_proto *head() const { return READ_ONCE(tc_test::priv(q)->filter_list); }
};

// A tccls object at prio in chain, inserted as a filter request would:
// the chain reference the request took passes to the object.
struct tcf_proto *insert(struct tcf_chain *chain, u32 prio, u32 protocol = 0x0300)
{
	struct tcf_chain *held = tcf_chain_get(chain->block, chain->index, true);
	struct tcf_proto *tp = tcf_proto_create("tccls", protocol, prio, held, true, nullptr);
	if (IS_ERR(tp)) {
		tcf_chain_put(held);
		return tp;
	}
	struct tcf_proto *got = tcf_chain_tp_insert_unique(held, tp, protocol, prio, true);
	if (!IS_ERR(got))
		tcf_proto_put(got, true, nullptr);
	return got;
}

// The priority a request with priority 0 would get, or the error.
long long allocated_prio(struct tcf_chain *chain)
{
	struct tcf_chain_info info;
	ovrin::mutex_guard lock(chain->filter_chain_lock);
	struct tcf_proto *tp = tcf_chain_tp_find(chain, &info, 0, TC_H_MAKE(0x80000000U, 0U), true);
	if (IS_ERR(tp))
		return PTR_ERR(tp);
	return tcf_auto_prio(READ_ONCE(*info.pprev));
}

void remove(struct tcf_chain *chain, struct tcf_proto *tp)
{
	tcf_chain_tp_delete_empty(chain, tp, true, nullptr);
}

struct tcf_proto_ops late_kind = {
	.kind = "tclate",
	.init = [](struct tcf_proto *) { return 0; },
	.destroy = [](struct tcf_proto *, bool, struct netlink_ext_ack *) {},
};

} // namespace

OVTEST(cls_block, kinds_register_once_and_load_by_module_name)
{
	tc_test::register_kinds();
	static struct tcf_proto_ops twin = {.kind = "tccls"};
	EXPECT_EQ(register_tcf_proto_ops(&twin), -EEXIST);
	EXPECT_EQ(unregister_tcf_proto_ops(&twin), -ENOENT);

	ovrin::rtnl_guard rtnl;
	char text[64] = "";
	struct netlink_ext_ack extack = {};
	unsigned int before = unit_module_request_count;
	EXPECT_EQ(PTR_ERR(tcf_proto_lookup_ops("tcnone", true, &extack)), -ENOENT);
	EXPECT_EQ(unit_module_request_count, before + 1);
	EXPECT_STREQ(unit_module_requests[before % 8], "cls_tcnone");
	strscpy(text, extack._msg ? extack._msg : "", sizeof text);
	EXPECT_STREQ(text, "TC classifier not found");
	EXPECT_TRUE(rtnl_is_locked());

	// The module registers its kind while the lock is let go: the
	// request is told to start over, and then finds it at once.
	unit_module_request_action = [](const char *) { BUG_ON(register_tcf_proto_ops(&late_kind)); };
	EXPECT_EQ(PTR_ERR(tcf_proto_lookup_ops("tclate", true, nullptr)), -EAGAIN);
	unit_module_request_action = nullptr;
	EXPECT_TRUE(rtnl_is_locked());
	before = unit_module_request_count;
	EXPECT_TRUE(tcf_proto_lookup_ops("tclate", true, nullptr) == &late_kind);
	EXPECT_EQ(unit_module_request_count, before);
}

OVTEST(cls_block, kind_names_hold_fifteen_characters)
{
	const struct {
		const char *name;
		bool too_long;
	} rows[] = {
		{"abcdefghijklmno", false},
		{"abcdefghijklmnop", true},
	};
	for (const auto &row : rows) {
		alignas(4) u8 attr[NLA_HDRLEN + 20] = {};
		auto *nla = reinterpret_cast<struct nlattr *>(attr);
		nla->nla_type = TCA_KIND;
		nla->nla_len = u16(NLA_HDRLEN + strlen(row.name) + 1);
		memcpy(attr + NLA_HDRLEN, row.name, strlen(row.name) + 1);
		char name[IFNAMSIZ];
		EXPECT_EQ(tcf_proto_check_kind(nla, name), row.too_long);
		if (!row.too_long)
			EXPECT_STREQ(name, row.name);
	}
	char name[IFNAMSIZ] = "x";
	EXPECT_FALSE(tcf_proto_check_kind(nullptr, name));
	EXPECT_STREQ(name, "");
}

OVTEST(cls_block, priority_allocation_takes_the_next_lower_major)
{
	const struct {
		u32 present[3];
		long long expected;
	} rows[] = {
		{{0x00010000, 0x80050000, 0xA0000000}, 0x80040000},
		{{0x00010000, 0x7FFF0000, 0}, 0xC0000000},
		{{}, 0xC0000000},
		{{0x80000000, 0xA0000000, 0}, -EINVAL},
	};
	for (const auto &row : rows) {
		block_sim sim;
		ASSERT_TRUE(sim.q != nullptr);
		ovrin::rtnl_guard rtnl;
		struct tcf_chain *chain = tcf_chain_get(sim.block(), 0, true);
		ASSERT_TRUE(chain != nullptr);
		for (u32 prio : row.present)
			if (prio)
				ASSERT_TRUE(!IS_ERR(insert(chain, prio)));
		EXPECT_EQ(allocated_prio(chain), row.expected);
		tcf_chain_put(chain);
	}
}

OVTEST(cls_block, the_owner_follows_the_head_of_chain_0)
{
	block_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	ovrin::rtnl_guard rtnl;
	struct tcf_chain *chain0 = tcf_chain_get(sim.block(), 0, true);
	struct tcf_chain *chain3 = tcf_chain_get(sim.block(), 3, true);
	ASSERT_TRUE(chain0 && chain3);
	EXPECT_TRUE(sim.head() == nullptr);
	struct tcf_proto *b = insert(chain0, 0x00050000);
	EXPECT_TRUE(sim.head() == b);
	struct tcf_proto *a = insert(chain0, 0x00020000);
	struct tcf_proto *c = insert(chain0, 0x00090000);
	EXPECT_TRUE(sim.head() == a);
	EXPECT_TRUE(a->next == b && b->next == c);
	// Another chain's head is not the owner's business.
	insert(chain3, 0x00010000);
	EXPECT_TRUE(sim.head() == a);

	// One object per priority; another protocol at a taken one is
	// refused, protocol 0 finds whatever is there.
	EXPECT_TRUE(insert(chain0, 0x00050000) == b);
	EXPECT_EQ(PTR_ERR(insert(chain0, 0x00050000, 0x0800)), -EINVAL);
	{
		struct tcf_chain_info info;
		ovrin::mutex_guard lock(chain0->filter_chain_lock);
		struct tcf_proto *found = tcf_chain_tp_find(chain0, &info, 0, 0x00050000, false);
		EXPECT_TRUE(found == b);
		if (!IS_ERR_OR_NULL(found))
			tcf_proto_put(found, true, nullptr);
	}

	remove(chain0, a);
	EXPECT_TRUE(sim.head() == b);
	remove(chain0, c);
	remove(chain0, b);
	EXPECT_TRUE(sim.head() == nullptr);
	tcf_chain_put(chain3);
	tcf_chain_put(chain0);
}

OVTEST(cls_block, iteration_goes_on_after_an_object_removed_meanwhile)
{
	block_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	ovrin::rtnl_guard rtnl;
	struct tcf_chain *chain = tcf_chain_get(sim.block(), 0, true);
	struct tcf_proto *a = insert(chain, 0x00010000);
	struct tcf_proto *b = insert(chain, 0x00020000);
	struct tcf_proto *c = insert(chain, 0x00030000);
	struct tcf_proto *tp = tcf_get_next_proto(chain, nullptr, true);
	EXPECT_TRUE(tp == a);
	tp = tcf_get_next_proto(chain, tp, true);
	EXPECT_TRUE(tp == b);
	// b leaves while the iteration holds it: the next step starts over
	// from the head past b's priority.
	remove(chain, b);
	EXPECT_TRUE(b->deleting);
	tp = tcf_get_next_proto(chain, tp, true);
	EXPECT_TRUE(tp == c);
	EXPECT_TRUE(tcf_get_next_proto(chain, tp, true) == nullptr);
	tcf_chain_put(chain);
}

OVTEST(cls_block, a_place_still_being_destroyed_is_retried)
{
	block_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	ovrin::rtnl_guard rtnl;
	struct tcf_chain *chain = tcf_chain_get(sim.block(), 0, true);
	struct tcf_proto *old = insert(chain, 0x00040000);
	tcf_proto_get(old);
	remove(chain, old);
	unsigned int destroys = tc_test::cls.destroys;
	// Same chain, priority and protocol while the old object lives on.
	EXPECT_EQ(PTR_ERR(insert(chain, 0x00040000)), -EAGAIN);
	EXPECT_EQ(tc_test::cls.destroys, destroys + 1);
	EXPECT_TRUE(sim.head() == nullptr);
	// Another protocol or priority is another place.
	struct tcf_proto *other = insert(chain, 0x00050000);
	EXPECT_FALSE(IS_ERR(other));
	tcf_proto_put(old, true, nullptr);
	struct tcf_proto *again = insert(chain, 0x00040000);
	EXPECT_FALSE(IS_ERR(again));
	EXPECT_TRUE(sim.head() == again);
	tcf_chain_put(chain);
}

OVTEST(cls_block, a_failed_init_leaves_nothing)
{
	block_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	ovrin::rtnl_guard rtnl;
	struct tcf_chain *chain = tcf_chain_get(sim.block(), 0, true);
	unsigned int inits = tc_test::cls.inits, destroys = tc_test::cls.destroys;
	tc_test::cls.init_error = -EDOM;
	EXPECT_EQ(PTR_ERR(insert(chain, 0x00010000)), -EDOM);
	EXPECT_EQ(tc_test::cls.inits, inits);
	EXPECT_EQ(tc_test::cls.destroys, destroys);
	EXPECT_TRUE(sim.head() == nullptr);
	EXPECT_EQ(chain->refcnt, 1u);
	tcf_chain_put(chain);
}

OVTEST(cls_block, chains_only_actions_hold_are_invisible)
{
	block_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	nl_sock listener(NETLINK_ROUTE, 1U << (RTNLGRP_TC - 1));
	ASSERT_TRUE(listener.ok());
	ovrin::rtnl_guard rtnl;
	struct tcf_block *block = sim.block();
	struct tcf_chain *jumped = tcf_chain_get_by_act(block, 7);
	ASSERT_TRUE(jumped != nullptr);
	EXPECT_TRUE(tcf_get_next_chain(block, nullptr) == nullptr);
	EXPECT_TRUE(__tcf_chain_get(block, 7, false, true) == jumped);
	tcf_chain_put_by_act(jumped);
	replies &heard = reply_buffer(1);
	heard.used = 0;
	heard.n = 0;
	EXPECT_EQ(heard.read(listener, false), 0);

	// A filter's reference makes it visible and announced; dropping that
	// reference hides it again.
	struct tcf_chain *held = tcf_chain_get(block, 7, false);
	EXPECT_TRUE(held == jumped);
	struct tcf_chain *it = tcf_get_next_chain(block, nullptr);
	EXPECT_TRUE(it == jumped);
	EXPECT_TRUE(tcf_get_next_chain(block, it) == nullptr);
	tcf_chain_put(held);
	EXPECT_TRUE(tcf_get_next_chain(block, nullptr) == nullptr);
	ASSERT_EQ(heard.read(listener, false), 2);
	EXPECT_EQ(heard.msg[0]->nlmsg_type, RTM_NEWCHAIN);
	EXPECT_EQ(heard.msg[0]->nlmsg_flags, u16(NLM_F_CREATE | NLM_F_EXCL));
	EXPECT_EQ(tcm_of(heard, 0)->tcm_ifindex, sim.dev->ifindex);
	EXPECT_EQ(tcm_of(heard, 0)->tcm_parent, H1);
	const struct nlattr *idx = heard.attr(0, sizeof(struct tcmsg), TCA_CHAIN);
	ASSERT_TRUE(idx != nullptr);
	EXPECT_EQ(nla_get_u32(idx), 7u);
	EXPECT_EQ(heard.msg[1]->nlmsg_type, RTM_DELCHAIN);
	EXPECT_EQ(jumped->refcnt, 1u);
	tcf_chain_put_by_act(jumped);
	// The buffer is shared: the next reader starts with an empty one.
	heard.used = 0;
	heard.n = 0;
}

OVTEST(cls_block, shared_blocks_are_found_by_number_while_owned)
{
	block_sim one, two;
	ASSERT_TRUE(one.q && two.q);
	ovrin::rtnl_guard rtnl;
	struct tcf_proto *head1 = nullptr, *head2 = nullptr;
	struct tcf_block_ext_info ei1 = {.chain_head_change_priv = &head1, .block_index = 21};
	struct tcf_block_ext_info ei2 = {.chain_head_change_priv = &head2, .block_index = 21};
	auto follow = [](struct tcf_proto *tp, void *priv) { *static_cast<struct tcf_proto **>(priv) = tp; };
	ei1.chain_head_change = follow;
	ei2.chain_head_change = follow;
	struct tcf_block *b1 = nullptr, *b2 = nullptr;
	ASSERT_EQ(tcf_block_get_ext(&b1, one.q, &ei1, nullptr), 0);
	struct tcf_chain *chain = tcf_chain_get(b1, 0, true);
	struct tcf_proto *tp = insert(chain, 0x00010000);
	// A later owner learns the current head as it attaches.
	ASSERT_EQ(tcf_block_get_ext(&b2, two.q, &ei2, nullptr), 0);
	EXPECT_TRUE(b1 == b2);
	EXPECT_TRUE(head1 == tp && head2 == tp);
	EXPECT_TRUE(b1->q == nullptr);
	struct tcf_block *found = tcf_block_refcnt_get(&init_net, 21);
	EXPECT_TRUE(found == b1);
	tcf_block_refcnt_put(found, true);
	EXPECT_TRUE(tcf_block_refcnt_get(&init_net, 22) == nullptr);

	// An owner that leaves is told of no head.
	tcf_block_put_ext(b2, two.q, &ei2);
	EXPECT_TRUE(head2 == nullptr && head1 == tp);
	struct tcf_chain *jump = tcf_chain_get_by_act(b1, 5);
	remove(chain, tp);
	tcf_chain_put(chain);
	tcf_block_put_ext(b1, one.q, &ei1);
	// The last owner gone, the number is free at once though an action
	// still holds a chain of the old block.
	EXPECT_TRUE(tcf_block_refcnt_get(&init_net, 21) == nullptr);
	struct tcf_block *fresh = nullptr;
	struct tcf_block_ext_info ei3 = {
		.chain_head_change = follow, .chain_head_change_priv = &head2, .block_index = 21};
	ASSERT_EQ(tcf_block_get_ext(&fresh, two.q, &ei3, nullptr), 0);
	EXPECT_TRUE(tcf_get_next_chain(fresh, nullptr) == nullptr);
	EXPECT_TRUE(jump->block == b1);
	tcf_chain_put_by_act(jump);
	tcf_block_put_ext(fresh, two.q, &ei3);
}

OVTEST(cls_block, deleting_the_qdisc_destroys_its_filters)
{
	block_sim sim;
	ASSERT_TRUE(sim.q != nullptr);
	unsigned int destroys = tc_test::cls.destroys;
	{
		ovrin::rtnl_guard rtnl;
		for (u32 index = 0; index <= 2; index += 2) {
			struct tcf_chain *chain = tcf_chain_get(sim.block(), index, true);
			insert(chain, 0x00010000);
			insert(chain, 0x00020000);
			tcf_chain_put(chain);
		}
	}
	EXPECT_EQ(tc_test::cls.destroys, destroys);
	tc_req req(RTM_DELQDISC, 0, sim.dev->ifindex, TC_H_ROOT, H1);
	EXPECT_EQ(sim.talk(req), 0);
	EXPECT_EQ(tc_test::cls.destroys, destroys + 4);
}

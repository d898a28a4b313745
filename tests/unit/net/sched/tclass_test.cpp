// Class requests over routing netlink, on mq's classes (one per transmit
// queue of a multi-queue netsim): show, get, the refusals; and the class
// hash growing past three quarters full.
#include "tc_fixture.h"

#include <ovrin/errno.h>

using namespace tctest;

namespace {

constexpr u32 H1 = 0x10000;

struct mq_sim {
	struct net_device *dev = netsim::create_multiqueue(&init_net, 4, 4);
	nl_sock s;
	replies &r = reply_buffer();
	mq_sim()
	{
		register_tctest();
		s.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1);
		tc_req add(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, dev->ifindex, TC_H_ROOT, H1);
		add.kind("mq");
		BUG_ON(talk(add));
	}
	~mq_sim() { netsim::destroy(dev); }
	int talk(tc_req &req) { return nltest::talk(s, req, r); }
};

} // namespace

OVTEST(tclass, mq_shows_a_class_per_queue)
{
	mq_sim sim;
	tc_req show(RTM_GETTCLASS, NLM_F_DUMP, sim.dev->ifindex, 0);
	ASSERT_EQ(sim.talk(show), 1);
	EXPECT_EQ(dump_error(sim.r), 0);
	int n = 0;
	for (int i = 0; i < sim.r.n; i++) {
		if (sim.r.msg[i]->nlmsg_type != RTM_NEWTCLASS)
			continue;
		const struct tcmsg *tcm = tcm_of(sim.r, i);
		n++;
		EXPECT_EQ(tcm->tcm_handle, H1 | u32(n));
		EXPECT_EQ(tcm->tcm_parent, TC_H_ROOT);
		EXPECT_STREQ(kind_of(sim.r, i), "mq");
		// The child of each queue is a default qdisc (handle 0).
		EXPECT_EQ(tcm->tcm_info, 0u);
		EXPECT_TRUE(stat_of(sim.r, i, TCA_STATS_BASIC));
	}
	EXPECT_EQ(n, 4);
	tc_req get(RTM_GETTCLASS, NLM_F_ECHO, sim.dev->ifindex, TC_H_ROOT, H1 | 3);
	ASSERT_EQ(sim.talk(get), 0);
	EXPECT_EQ(sim.r.msg[0]->nlmsg_type, RTM_NEWTCLASS);
	EXPECT_EQ(tcm_of(sim.r, 0)->tcm_handle, H1 | 3);
}

OVTEST(tclass, class_requests_that_are_refused)
{
	mq_sim sim;
	const struct {
		const char *name;
		u16 type;
		u16 flags;
		u32 parent;
		u32 handle;
		int err;
		const char *text;
	} rows[] = {
		{"parent and handle of two qdiscs", RTM_NEWTCLASS, NLM_F_CREATE, 0x20000 | 1, H1 | 1, -EINVAL, nullptr},
		{"class 5 of four queues", RTM_GETTCLASS, 0, TC_H_ROOT, H1 | 5, -ENOENT, nullptr},
		{"deleting a class of mq", RTM_DELTCLASS, 0, TC_H_ROOT, H1 | 1, -EOPNOTSUPP, nullptr},
		{"changing a class of mq", RTM_NEWTCLASS, 0, TC_H_ROOT, H1 | 1, -EOPNOTSUPP, nullptr},
		{"exclusive on an existing class", RTM_NEWTCLASS, NLM_F_EXCL, TC_H_ROOT, H1 | 1, -EEXIST, nullptr},
		{"a qdisc not there", RTM_GETTCLASS, 0, 0x70000, 0, -ENOENT, nullptr},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		tc_req req(row.type, row.flags, sim.dev->ifindex, row.parent, row.handle);
		EXPECT_EQ(sim.talk(req), row.err);
		if (row.text)
			EXPECT_STREQ(ack_text(sim.r, req), row.text);
	}
	t->context = nullptr;
	// Shared blocks are for qdiscs.
	tc_req block(RTM_NEWTCLASS, NLM_F_CREATE, sim.dev->ifindex, H1, H1 | 9);
	block.u32_(TCA_INGRESS_BLOCK, 5);
	EXPECT_EQ(sim.talk(block), -EOPNOTSUPP);
	EXPECT_STREQ(ack_text(sim.r, block), "Shared blocks are not supported for classes");
	// Without net_admin nothing changes; a get is open.
	no_cap denied(CAP_NET_ADMIN);
	EXPECT_EQ(ask(sim.s, sim.dev->ifindex, RTM_DELTCLASS, 0, TC_H_ROOT, H1 | 1), -EPERM);
	EXPECT_EQ(ask(sim.s, sim.dev->ifindex, RTM_GETTCLASS, 0, TC_H_ROOT, H1 | 1), 0);
}

OVTEST(tclass, no_class_takes_the_id_of_the_root)
{
	// A classful qdisc with major ffff: its class ffff:ffff would be
	// TC_H_ROOT.
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, 0xFFFF0000U, "tctest"), 0);
	tc_req req(RTM_NEWTCLASS, NLM_F_CREATE, sim.dev->ifindex, 0, TC_H_ROOT);
	EXPECT_EQ(sim.talk(req), -EINVAL);
	EXPECT_STREQ(sim.text(req), "Cannot create traffic class with classid TC_H_ROOT");
	// Any other class of a kind that cannot make them.
	tc_req other(RTM_NEWTCLASS, NLM_F_CREATE, sim.dev->ifindex, 0, 0xFFFF0007U);
	EXPECT_EQ(sim.talk(other), -EOPNOTSUPP);
}

OVTEST(tclass, the_class_hash_grows_when_more_than_three_quarters_full)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "pfifo"), 0);
	struct Qdisc_class_hash h;
	ASSERT_EQ(qdisc_class_hash_init(&h), 0);
	EXPECT_EQ(h.hashsize, 4u);
	struct Qdisc_class_common cls[4];
	for (unsigned int i = 0; i < 4; i++) {
		cls[i].classid = H1 | (i + 1);
		qdisc_class_hash_insert(&h, &cls[i]);
		if (i == 2) {
			// Three of four: not yet.
			ovrin::rtnl_guard rtnl;
			qdisc_class_hash_grow(sim.root(), &h);
			EXPECT_EQ(h.hashsize, 4u);
		}
	}
	{
		ovrin::rtnl_guard rtnl;
		qdisc_class_hash_grow(sim.root(), &h);
	}
	EXPECT_EQ(h.hashsize, 8u);
	EXPECT_EQ(h.hashmask, 7u);
	// Every class is in its bucket under the new mask.
	for (auto &c : cls) {
		bool found = false;
		struct Qdisc_class_common *p;
		hlist_for_each_entry(p, &h.hash[qdisc_class_hash(c.classid, h.hashmask)], hnode)
			found |= p == &c;
		EXPECT_TRUE(found);
	}
	for (auto &c : cls)
		qdisc_class_hash_remove(&h, &c);
	EXPECT_EQ(h.hashelems, 0u);
	qdisc_class_hash_destroy(&h);
}

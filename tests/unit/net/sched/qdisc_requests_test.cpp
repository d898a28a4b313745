// Qdisc requests over routing netlink on a netsim device: creating at the
// root in place of the default and the notifications it sends, the flag
// matrix of a request for another kind, the refusals with their texts,
// moves in a deep tree, deleting back to the default, statistics in dumps,
// and the administrator rule.
#include "tc_fixture.h"
#include "../../kernel/time/pass_time.h"

#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/netdev_path.h>

using namespace tctest;

namespace {

constexpr u32 H1 = 0x10000;
constexpr u32 H2 = 0x20000;
constexpr u32 H3 = 0x30000;

// NET_TX until no qdisc is scheduled.
void run_net_tx()
{
	for (int i = 0; i < 100; i++) {
		local_bh_disable();
		bool scheduled = softnet_data.output_queue;
		if (scheduled)
			softirq_vec[NET_TX_SOFTIRQ].action(&softirq_vec[NET_TX_SOFTIRQ]);
		local_bh_enable();
		if (!scheduled)
			break;
	}
}

int send(struct net_device *dev, unsigned int len = 20)
{
	return dev_queue_xmit(netdevtest::frame(dev, len, 1));
}

void drain(struct net_device *dev)
{
	run_net_tx();
	while (struct sk_buff *skb = netsim::captured(dev))
		kfree_skb(skb);
}

} // namespace

OVTEST(qdisc_requests, creating_at_the_root_replaces_the_default_and_tells_the_group)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev && sim.s.ok());
	nl_sock listener(NETLINK_ROUTE, 1U << (RTNLGRP_TC - 1));
	ASSERT_TRUE(listener.ok());
	struct Qdisc *dflt = sim.root();
	EXPECT_EQ(dflt->handle, 0u);
	EXPECT_EQ(sim.dev->tx_queue_len, 0u);

	tc_req req(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, sim.dev->ifindex, TC_H_ROOT);
	req.kind("pfifo").limit(10);
	ASSERT_EQ(sim.talk(req), 0);
	struct Qdisc *q = sim.root();
	ASSERT_TRUE(q != dflt);
	EXPECT_STREQ(q->ops->id, "pfifo");
	EXPECT_EQ(q->limit, 10u);
	// An automatic handle: major from 0x8001 on, minor 0.
	EXPECT_GE(q->handle, 0x80010000u);
	EXPECT_EQ(TC_H_MIN(q->handle), 0u);
	EXPECT_EQ(netdev_get_tx_queue(sim.dev, 0)->qdisc_sleeping, q);
	// A device without a queue length is given one for the qdisc.
	EXPECT_EQ(sim.dev->tx_queue_len, 1000u);

	replies &heard = reply_buffer(1);
	ASSERT_EQ(heard.read(listener, false), 2);
	EXPECT_EQ(heard.msg[0]->nlmsg_type, RTM_DELQDISC);
	EXPECT_STREQ(kind_of(heard, 0), "noqueue");
	EXPECT_EQ(heard.msg[1]->nlmsg_type, RTM_NEWQDISC);
	EXPECT_TRUE(heard.msg[1]->nlmsg_flags & NLM_F_REPLACE);
	EXPECT_STREQ(kind_of(heard, 1), "pfifo");
	EXPECT_EQ(tcm_of(heard, 1)->tcm_handle, q->handle);
	EXPECT_EQ(tcm_of(heard, 1)->tcm_parent, TC_H_ROOT);

	// The next automatic handle is the next major.
	u32 first = q->handle;
	ASSERT_EQ(sim.add(TC_H_ROOT, 0, "bfifo"), 0);
	EXPECT_EQ(sim.root()->handle, first + 0x10000u);
}

OVTEST(qdisc_requests, a_request_for_another_kind_creates_or_changes_as_its_flags_say)
{
	const struct {
		const char *name;
		u16 flags;
		int err;
		const char *text;
		const char *root_kind;
	} rows[] = {
		{"create and replace", NLM_F_CREATE | NLM_F_REPLACE, 0, nullptr, "bfifo"},
		{"create and exclusive", NLM_F_CREATE | NLM_F_EXCL, 0, nullptr, "bfifo"},
		{"no flag", 0, 0, nullptr, "bfifo"},
		{"replace alone", NLM_F_REPLACE, -EINVAL, "Invalid qdisc name", "pfifo"},
		{"create alone", NLM_F_CREATE, -EINVAL, "Invalid qdisc name", "pfifo"},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		tc_sim sim;
		ASSERT_TRUE(sim.dev);
		ASSERT_EQ(sim.add(TC_H_ROOT, H1, "pfifo"), 0);
		tc_req req(RTM_NEWQDISC, row.flags, sim.dev->ifindex, TC_H_ROOT);
		req.kind("bfifo");
		EXPECT_EQ(sim.talk(req), row.err);
		if (row.text)
			EXPECT_STREQ(sim.text(req), row.text);
		EXPECT_STREQ(sim.root()->ops->id, row.root_kind);
		EXPECT_EQ(sim.root()->handle != H1, row.err == 0);
	}
}

OVTEST(qdisc_requests, malformed_and_refused_requests_change_nothing)
{
	struct row {
		const char *name;
		u16 type;
		u16 flags;
		u32 parent;
		u32 handle;
		const char *kind;
		int err;
		const char *text;
	};
	// The root holds pfifo 1: throughout.
	const row rows[] = {
		{"another handle without replace", RTM_NEWQDISC, NLM_F_CREATE, TC_H_ROOT, H2, "pfifo", -EEXIST,
		 "NLM_F_REPLACE needed to override"},
		{"a minor handle", RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, TC_H_ROOT, H2 | 5, "pfifo", -EINVAL,
		 "Invalid minor handle"},
		{"parent and handle zero", RTM_NEWQDISC, NLM_F_CREATE, 0, 0, "pfifo", -EINVAL, "Handle cannot be zero"},
		{"an unknown kind", RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, TC_H_ROOT, 0, "nosuchkind", -ENOENT,
		 "Specified qdisc kind is unknown"},
		{"a new handle without create", RTM_NEWQDISC, NLM_F_REPLACE, TC_H_ROOT, H2, "pfifo", -ENOENT,
		 "Qdisc not found. To create specify NLM_F_CREATE flag"},
		{"exclusive on the same handle", RTM_NEWQDISC, NLM_F_EXCL, TC_H_ROOT, H1, "pfifo", -EEXIST,
		 "Exclusivity flag on, cannot modify"},
		{"a parent that does not exist", RTM_NEWQDISC, NLM_F_CREATE, H3 | 1, 0, "pfifo", -ENOENT,
		 "Failed to find specified qdisc"},
		{"mq below the root of a device", RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, TC_H_ROOT, 0, "mq",
		 -EOPNOTSUPP, nullptr},
		{"delete with parent zero", RTM_DELQDISC, 0, 0, H1, nullptr, -EINVAL, "Classid cannot be zero"},
		{"delete another kind", RTM_DELQDISC, 0, TC_H_ROOT, 0, "bfifo", -EINVAL, "Invalid qdisc name"},
		{"get a handle not there", RTM_GETQDISC, 0, 0, H3, nullptr, -ENOENT,
		 "Failed to find qdisc with specified handle"},
	};
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "pfifo"), 0);
	struct Qdisc *q = sim.root();
	for (const row &r : rows) {
		t->context = r.name;
		tc_req req(r.type, r.flags, sim.dev->ifindex, r.parent, r.handle);
		if (r.kind)
			req.kind(r.kind);
		EXPECT_EQ(sim.talk(req), r.err);
		if (r.text)
			EXPECT_STREQ(sim.text(req), r.text);
		EXPECT_EQ(sim.root(), q);
		EXPECT_EQ(refcount_read(&q->refcnt), 2u);
		EXPECT_EQ(qdisc_lookup(sim.dev, H2), nullptr);
	}

	t->context = nullptr;
	// A header shorter than tcmsg.
	struct tcmsg h = {};
	request shortreq(RTM_NEWQDISC, NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE, &h, 8);
	EXPECT_EQ(nltest::talk(sim.s, shortreq, sim.r), -EINVAL);
	EXPECT_STREQ(ack_text(sim.r, shortreq), "Invalid header length");
	EXPECT_EQ(sim.root(), q);
}

OVTEST(qdisc_requests, deleting_the_root_brings_the_default_back_which_cannot_be_deleted)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "pfifo"), 0);
	tc_req del(RTM_DELQDISC, 0, sim.dev->ifindex, TC_H_ROOT, H1);
	ASSERT_EQ(sim.talk(del), 0);
	EXPECT_EQ(qdisc_lookup(sim.dev, H1), nullptr);
	EXPECT_EQ(sim.root()->handle, 0u);
	EXPECT_STREQ(sim.root()->ops->id, "noqueue");
	tc_req again(RTM_DELQDISC, 0, sim.dev->ifindex, TC_H_ROOT);
	EXPECT_EQ(sim.talk(again), -ENOENT);
	EXPECT_STREQ(sim.text(again), "Cannot delete qdisc with handle of zero");
}

OVTEST(qdisc_requests, a_qdisc_keeps_its_place_in_a_deep_tree)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	// tctest 1: at the root, then a chain of nine more, each in its
	// parent's class 1: 2: below 1:1, 3: below 2:1, ... 10: below 9:1
	// (nesting is limited only where an existing qdisc is moved).
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "tctest"), 0);
	for (u32 major = 2; major <= 10; major++) {
		ASSERT_EQ(sim.add(((major - 1) << 16) | 1, major << 16, "tctest"), 0);
	}
	// Moving 2: below its own descendant: a qdisc keeps its parent.
	int ifindex = sim.dev->ifindex;
	EXPECT_EQ(ask(sim.s, ifindex, RTM_NEWQDISC, NLM_F_REPLACE, (5 << 16) | 1, H2), -EINVAL);
	EXPECT_STREQ(last_text, "Cannot move an existing qdisc to a different parent");
	// The same handle in the same place is a change: the tree stays.
	EXPECT_EQ(ask(sim.s, ifindex, RTM_NEWQDISC, NLM_F_REPLACE, H1 | 1, H2), 0);
	EXPECT_EQ(qdisc_leaf(qdisc_lookup(sim.dev, H1), H1 | 1), qdisc_lookup(sim.dev, H2));
	EXPECT_TRUE(qdisc_lookup(sim.dev, 10 << 16));
	// Deleting a qdisc in the middle takes its subtree along.
	ASSERT_EQ(ask(sim.s, ifindex, RTM_DELQDISC, 0, (4 << 16) | 1, 5 << 16), 0);
	EXPECT_EQ(qdisc_lookup(sim.dev, 10 << 16), nullptr);
	EXPECT_EQ(qdisc_leaf(qdisc_lookup(sim.dev, 4 << 16), (4 << 16) | 1), &noop_qdisc);
}

OVTEST(qdisc_requests, a_dump_shows_every_qdisc_with_its_counters)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	tc_req add(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, sim.dev->ifindex, TC_H_ROOT, H1);
	add.kind("tctest");
	ASSERT_EQ(sim.talk(add), 0);
	tc_req child(RTM_NEWQDISC, NLM_F_CREATE, sim.dev->ifindex, H1 | 1, H2);
	child.kind("bfifo").limit(3000);
	ASSERT_EQ(sim.talk(child), 0);
	ASSERT_EQ(sim.add(TC_H_ROOT, H3, "pfifo"), 0);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(send(sim.dev, 100), NET_XMIT_SUCCESS);
	drain(sim.dev);

	tc_req dump(RTM_GETQDISC, NLM_F_DUMP, sim.dev->ifindex, 0);
	ASSERT_EQ(sim.talk(dump), 1);
	EXPECT_EQ(dump_error(sim.r), 0);
	int found = 0;
	for (int i = 0; i < sim.r.n; i++) {
		if (sim.r.msg[i]->nlmsg_type != RTM_NEWQDISC || tcm_of(sim.r, i)->tcm_ifindex != sim.dev->ifindex)
			continue;
		found++;
		EXPECT_TRUE(sim.r.msg[i]->nlmsg_flags & NLM_F_MULTI);
		EXPECT_EQ(tcm_of(sim.r, i)->tcm_handle, H3);
		EXPECT_STREQ(kind_of(sim.r, i), "pfifo");
		const struct nlattr *basic = stat_of(sim.r, i, TCA_STATS_BASIC);
		ASSERT_TRUE(basic);
		EXPECT_EQ(nla_len(basic), int(sizeof(struct gnet_stats_basic)));
		const auto *b = static_cast<const struct gnet_stats_basic *>(nla_data(basic));
		EXPECT_EQ(b->packets, 3u);
		EXPECT_EQ(b->bytes, 3u * (ETH_HLEN + 100));
		EXPECT_TRUE(stat_of(sim.r, i, TCA_STATS_QUEUE));
		EXPECT_EQ(stat_of(sim.r, i, TCA_STATS_PKT64), nullptr);
		const struct nlattr *legacy = sim.r.attr(i, sizeof(struct tcmsg), TCA_STATS);
		ASSERT_TRUE(legacy);
		EXPECT_EQ(nla_len(legacy), 40);
		EXPECT_EQ(static_cast<const struct tc_stats *>(nla_data(legacy))->packets, 3u);
		const struct nlattr *opt = sim.r.attr(i, sizeof(struct tcmsg), TCA_OPTIONS);
		ASSERT_TRUE(opt);
		EXPECT_EQ(static_cast<const struct tc_fifo_qopt *>(nla_data(opt))->limit, 1000u);
	}
	// The tctest tree went with its root.
	EXPECT_EQ(found, 1);
	EXPECT_EQ(qdisc_lookup(sim.dev, H2), nullptr);
}

OVTEST(qdisc_requests, the_class_child_shows_in_dumps_below_its_parent)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "tctest"), 0);
	tc_req child(RTM_NEWQDISC, NLM_F_CREATE, sim.dev->ifindex, H1 | 1, H2);
	child.kind("pfifo_head_drop").limit(2);
	ASSERT_EQ(sim.talk(child), 0);
	tc_req dump(RTM_GETQDISC, NLM_F_DUMP, sim.dev->ifindex, 0);
	ASSERT_EQ(sim.talk(dump), 1);
	u32 handles[2] = {};
	u32 parents[2] = {};
	int n = 0;
	for (int i = 0; i < sim.r.n; i++) {
		if (sim.r.msg[i]->nlmsg_type != RTM_NEWQDISC || tcm_of(sim.r, i)->tcm_ifindex != sim.dev->ifindex)
			continue;
		if (n < 2) {
			handles[n] = tcm_of(sim.r, i)->tcm_handle;
			parents[n] = tcm_of(sim.r, i)->tcm_parent;
		}
		n++;
	}
	ASSERT_EQ(n, 2);
	EXPECT_EQ(handles[0], H1);
	EXPECT_EQ(parents[0], TC_H_ROOT);
	EXPECT_EQ(handles[1], H2);
	EXPECT_EQ(parents[1], H1 | 1);
	// Asked for alone, by its parent's class.
	tc_req get(RTM_GETQDISC, NLM_F_ECHO, sim.dev->ifindex, H1 | 1);
	ASSERT_EQ(sim.talk(get), 0);
	EXPECT_EQ(sim.r.msg[0]->nlmsg_type, RTM_NEWQDISC);
	EXPECT_STREQ(kind_of(sim.r, 0), "pfifo_head_drop");
}

OVTEST(qdisc_requests, changes_need_net_admin_and_queries_do_not)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "pfifo"), 0);
	struct Qdisc *q = sim.root();
	no_cap denied(CAP_NET_ADMIN);
	const struct {
		const char *name;
		u16 type;
		u16 flags;
		u32 handle;
		int err;
	} rows[] = {
		{"create", RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, H2, -EPERM},
		{"change", RTM_NEWQDISC, 0, H1, -EPERM},
		{"delete", RTM_DELQDISC, 0, H1, -EPERM},
		{"get", RTM_GETQDISC, 0, H1, 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		tc_req req(row.type, row.flags, sim.dev->ifindex, TC_H_ROOT, row.handle);
		req.kind("pfifo").limit(5);
		EXPECT_EQ(sim.talk(req), row.err);
		EXPECT_EQ(sim.root(), q);
		EXPECT_EQ(q->limit, 1000u);
	}
}

OVTEST(qdisc_requests, a_change_keeps_the_qdisc_and_its_estimate)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	tc_req add(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, sim.dev->ifindex, TC_H_ROOT, H1);
	add.kind("pfifo").rate(0, 1);
	ASSERT_EQ(sim.talk(add), 0);
	struct Qdisc *q = sim.root();
	EXPECT_TRUE(gen_estimator_active(&q->rate_est));
	tc_req change(RTM_NEWQDISC, 0, sim.dev->ifindex, TC_H_ROOT, H1);
	change.limit(7).rate(1, 2);
	ASSERT_EQ(sim.talk(change), 0);
	EXPECT_EQ(sim.root(), q);
	EXPECT_EQ(q->limit, 7u);
	EXPECT_EQ(q->rate_est->intvl_log, 3);
	// A malformed estimator on creation fails it and leaves the root.
	tc_req bad(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, sim.dev->ifindex, TC_H_ROOT, H2);
	bad.kind("pfifo").rate(4, 1);
	EXPECT_EQ(sim.talk(bad), -EINVAL);
	EXPECT_STREQ(sim.text(bad), "Failed to generate new estimator");
	EXPECT_EQ(sim.root(), q);
	EXPECT_EQ(qdisc_lookup(sim.dev, H2), nullptr);
}

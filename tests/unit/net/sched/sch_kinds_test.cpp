// The built-in kinds: the registry's rules, the fifo limits and bypass,
// head drop with its parent's backlog, blackhole, and mq on a
// multi-queue netsim (children per queue, classes, grafting).
#include "tc_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/interrupt.h>

using namespace tctest;

namespace {

constexpr u32 H1 = 0x10000;
constexpr u32 H2 = 0x20000;

struct sk_buff *packet(unsigned int len)
{
	struct sk_buff *skb = alloc_skb(len + 16, GFP_KERNEL);
	skb_put(skb, len);
	qdisc_skb_cb(skb)->pkt_len = len;
	return skb;
}

// Enqueues one packet of len: the answer; what was dropped is freed.
int enqueue(struct Qdisc *q, unsigned int len)
{
	struct sk_buff *to_free = nullptr;
	int ret = q->enqueue(packet(len), q, &to_free);
	kfree_skb_list(to_free);
	return ret;
}

// The same kind twice, or a kind that dequeues without peek.
struct sk_buff *no_packet(struct Qdisc *)
{
	return nullptr;
}

constexpr struct Qdisc_ops second_pfifo = {.id = "pfifo", .dequeue = no_packet, .peek = no_packet};
constexpr struct Qdisc_ops no_peek = {.id = "nopeek", .dequeue = no_packet};
constexpr struct Qdisc_class_ops half_classes = {.find = nullptr};
constexpr struct Qdisc_ops half_classful = {.cl_ops = &half_classes, .id = "halfclass"};

} // namespace

OVTEST(sch_kinds, the_registry_refuses_duplicates_and_inconsistent_kinds)
{
	EXPECT_EQ(register_qdisc(&second_pfifo), -EEXIST);
	EXPECT_EQ(register_qdisc(&no_peek), -EINVAL);
	EXPECT_EQ(register_qdisc(&half_classful), -EINVAL);
	EXPECT_EQ(unregister_qdisc(&no_peek), -ENOENT);
}

OVTEST(sch_kinds, fifo_limits_decide_drops_and_bypass)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	const u32 frame = sim.dev->mtu + sim.dev->hard_header_len;
	const struct {
		const char *kind;
		u32 limit;
		bool bypass;
		unsigned int accepted; // of four 100-byte packets
	} rows[] = {
		{"pfifo", 0, false, 0},
		{"pfifo", 3, true, 3},
		{"bfifo", 250, false, 2},
		// The last packet fills the byte limit exactly: it still fits.
		{"bfifo", 300, false, 3},
		{"bfifo", frame, true, 4},
		{"bfifo", frame - 1, false, 4},
	};
	for (const auto &row : rows) {
		t->context = row.kind;
		tc_req req(RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, sim.dev->ifindex, TC_H_ROOT, H1);
		req.kind(row.kind).limit(row.limit);
		ASSERT_EQ(sim.talk(req), 0);
		struct Qdisc *q = sim.root();
		EXPECT_EQ(q->limit, row.limit);
		EXPECT_EQ(bool(q->flags & QF_CAN_BYPASS), row.bypass);
		unsigned int ok = 0;
		for (int i = 0; i < 4; i++)
			ok += enqueue(q, 100) == NET_XMIT_SUCCESS;
		EXPECT_EQ(ok, row.accepted);
		EXPECT_EQ(q->q.qlen, row.accepted);
		EXPECT_EQ(q->qstats.drops, 4 - row.accepted);
		EXPECT_EQ(q->qstats.backlog, 100 * row.accepted);
		tc_req del(RTM_DELQDISC, 0, sim.dev->ifindex, TC_H_ROOT, H1);
		ASSERT_EQ(sim.talk(del), 0);
	}
	t->context = nullptr;
	// Without options the limit follows the device.
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "bfifo"), 0);
	EXPECT_EQ(sim.root()->limit, sim.dev->tx_queue_len * frame);
	EXPECT_EQ(fifo_set_limit(sim.root(), 77), 0);
	EXPECT_EQ(sim.root()->limit, 77u);
	// A short option is refused.
	tc_req shortopt(RTM_NEWQDISC, 0, sim.dev->ifindex, TC_H_ROOT, H1);
	u16 two = 2;
	shortopt.attr(TCA_OPTIONS, &two, sizeof two);
	EXPECT_EQ(sim.talk(shortopt), -EINVAL);
	EXPECT_EQ(sim.root()->limit, 77u);
}

OVTEST(sch_kinds, head_drop_keeps_the_newest_and_tells_its_parent)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "tctest"), 0);
	tc_req child(RTM_NEWQDISC, NLM_F_CREATE, sim.dev->ifindex, H1 | 1, H2);
	child.kind("pfifo_head_drop").limit(2);
	ASSERT_EQ(sim.talk(child), 0);
	struct Qdisc *parent = sim.root();
	struct Qdisc *q = qdisc_lookup(sim.dev, H2);
	ASSERT_TRUE(q);
	parent->qstats.backlog = 1000;
	EXPECT_EQ(enqueue(q, 100), NET_XMIT_SUCCESS);
	EXPECT_EQ(enqueue(q, 200), NET_XMIT_SUCCESS);
	EXPECT_EQ(enqueue(q, 300), NET_XMIT_CN);
	EXPECT_EQ(q->q.qlen, 2u);
	EXPECT_EQ(q->qstats.backlog, 500u);
	EXPECT_EQ(q->qstats.drops, 1u);
	EXPECT_EQ(qdisc_pkt_len(q->q.head), 200u);
	// The 100 bytes dropped and 300 added: the parent holds 200 more.
	EXPECT_EQ(parent->qstats.backlog, 1200u);
	// The dequeue side counts what left.
	struct sk_buff *skb = q->dequeue(q);
	ASSERT_TRUE(skb);
	EXPECT_EQ(qdisc_pkt_len(skb), 200u);
	kfree_skb(skb);
	EXPECT_EQ(q->bstats.packets, 1u);
	EXPECT_EQ(q->qstats.backlog, 300u);
	// A limit of 0 drops everything.
	EXPECT_EQ(fifo_set_limit(q, 0), 0);
	EXPECT_EQ(enqueue(q, 10), NET_XMIT_DROP);
}

OVTEST(sch_kinds, blackhole_drops_what_the_device_core_sees_sent)
{
	tc_sim sim;
	ASSERT_TRUE(sim.dev);
	ASSERT_EQ(sim.add(TC_H_ROOT, H1, "blackhole"), 0);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(dev_queue_xmit(netdevtest::frame(sim.dev, 40, 1)), NET_XMIT_SUCCESS);
	EXPECT_EQ(sim.root()->qstats.drops, 3u);
	EXPECT_EQ(netsim::captured(sim.dev), nullptr);
}

OVTEST(sch_kinds, mq_gives_each_queue_a_child_and_a_class)
{
	register_tctest();
	char saved[16];
	qdisc_get_default(saved, sizeof saved);
	ASSERT_EQ(qdisc_set_default("pfifo"), 0);
	struct net_device *dev = netsim::create_multiqueue(&init_net, 4, 2);
	ASSERT_EQ(qdisc_set_default(saved), 0);
	ASSERT_TRUE(dev);
	struct Qdisc *root = dev->qdisc;
	EXPECT_STREQ(root->ops->id, "mq");
	EXPECT_TRUE(root->flags & QF_MQROOT);
	const struct {
		const char *kind;
		bool hashed;
	} queues[] = {{"pfifo", true}, {"pfifo", true}, {"pfifo_fast", false}, {"pfifo_fast", false}};
	for (unsigned int i = 0; i < 4; i++) {
		t->context = queues[i].kind;
		struct Qdisc *c = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		EXPECT_STREQ(c->ops->id, queues[i].kind);
		EXPECT_EQ(c->parent, i + 1);
		EXPECT_EQ(!hlist_unhashed(&c->hash), queues[i].hashed);
		EXPECT_TRUE((c->flags & (QF_ONETXQUEUE | QF_NOPARENT)) == (QF_ONETXQUEUE | QF_NOPARENT));
		EXPECT_EQ(qdisc_leaf(root, i + 1), c);
	}
	t->context = nullptr;
	// Class 5 of four queues is none.
	EXPECT_EQ(root->ops->cl_ops->find(root, 5), 0u);
	EXPECT_EQ(qdisc_leaf(root, 5), nullptr);

	// An mq of one's own at the root, a fifo in its class 2.
	nl_sock s;
	s.setopt(SOL_NETLINK, NETLINK_EXT_ACK, 1);
	int ifindex = dev->ifindex;
	ASSERT_EQ(ask(s, ifindex, RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, TC_H_ROOT, H1, "mq"), 0);
	root = dev->qdisc;
	EXPECT_EQ(root->handle, H1);
	ASSERT_EQ(ask(s, ifindex, RTM_NEWQDISC, NLM_F_CREATE, H1 | 2, H2, "bfifo"), 0);
	struct Qdisc *c = netdev_get_tx_queue(dev, 1)->qdisc_sleeping;
	EXPECT_EQ(c->handle, H2);
	EXPECT_EQ(qdisc_lookup(dev, H2), c);
	// A rate estimator is not for an mq root; classes past the queues
	// take no child; mq stays a root.
	EXPECT_EQ(ask(s, ifindex, RTM_NEWQDISC, NLM_F_CREATE | NLM_F_REPLACE, TC_H_ROOT, 0x30000, "mq", -1, 0),
		  -EOPNOTSUPP);
	EXPECT_STREQ(last_text, "Cannot attach rate estimator to a multi-queue root qdisc");
	EXPECT_NE(ask(s, ifindex, RTM_NEWQDISC, NLM_F_CREATE, H1 | 5, 0x40000, "pfifo"), 0);
	EXPECT_EQ(ask(s, ifindex, RTM_NEWQDISC, NLM_F_CREATE, H1 | 3, 0x50000, "mq"), -EOPNOTSUPP);
	EXPECT_EQ(dev->qdisc, root);

	// Its counters are its children's, gathered by a dump.
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(enqueue(c, 60), NET_XMIT_SUCCESS);
	ASSERT_EQ(ask(s, ifindex, RTM_GETQDISC, NLM_F_ECHO, TC_H_ROOT, 0), 0);
	const struct nlattr *q = stat_of(reply_buffer(), 0, TCA_STATS_QUEUE);
	ASSERT_TRUE(q);
	EXPECT_EQ(static_cast<const struct gnet_stats_queue *>(nla_data(q))->qlen, 3u);
	EXPECT_EQ(static_cast<const struct gnet_stats_queue *>(nla_data(q))->backlog, 180u);
	netsim::destroy(dev);
}

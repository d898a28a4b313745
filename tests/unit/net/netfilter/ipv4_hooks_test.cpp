// The IPv4 hook points: a packet to 127.0.0.1 passes local output, post
// routing, pre routing and local input in that order; a drop at any of
// them stops it there; hooks of one namespace never see another's packets;
// ARP output passes its own hook.
#include "../ipv4/ipv4_fixture.h"

#include <ovrin/err.h>
#include <ovrin/netfilter.h>

using namespace ipv4test;

namespace {

struct point_log {
	unsigned int points[8];
	int n = 0;
	// The point whose hook drops, or -1.
	int drop_at = -1;
};

constinit point_log *active_log = nullptr;

unsigned int note_point(void *, struct sk_buff *, const struct nf_hook_state *state)
{
	point_log *log = active_log;
	if (!log)
		return NFV_ACCEPT;
	if (log->n < 8)
		log->points[log->n++] = state->hook;
	return int(state->hook) == log->drop_at ? NFV_DROP : NFV_ACCEPT;
}

// A hook on each of the four points of net.
struct four_hooks {
	struct net *net;
	struct nf_hook_ops ops[4];
	explicit four_hooks(struct net *n) : net(n)
	{
		const unsigned int points[] = {NF_INET_PRE_ROUTING, NF_INET_LOCAL_IN, NF_INET_LOCAL_OUT,
					       NF_INET_POST_ROUTING};
		for (int i = 0; i < 4; i++)
			ops[i] = {.hook = note_point, .pf = NFPROTO_IPV4, .hooknum = points[i], .priority = 0};
		nf_register_net_hooks(net, ops, 4);
	}
	~four_hooks() { nf_unregister_net_hooks(net, ops, 4); }
};

struct sk_buff *to_localhost(struct net *net)
{
	struct flowi4 fl4 = {};
	fl4.daddr = addr(127, 0, 0, 1);
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return nullptr;
	struct sk_buff *skb = packet(rt->dst.dev, fl4.saddr, fl4.daddr, 20);
	skb->dev = nullptr;
	skb_dst_set(skb, &rt->dst);
	return skb;
}

} // namespace

OVTEST(ipv4_hooks, a_local_packet_passes_the_four_points_and_stops_at_a_drop)
{
	net_fixture f;
	four_hooks hooks(f.net());
	const struct {
		int drop_at;
		int result;
		int points_seen;
		int delivered;
	} cases[] = {
		{-1, 0, 4, 1},
		{NF_INET_LOCAL_OUT, -EPERM, 1, 0},
		{NF_INET_POST_ROUTING, -EPERM, 2, 0},
		// Dropped on the way in: the sender's part went well.
		{NF_INET_PRE_ROUTING, 0, 3, 0},
		{NF_INET_LOCAL_IN, 0, 4, 0},
	};
	const unsigned int order[] = {NF_INET_LOCAL_OUT, NF_INET_POST_ROUTING, NF_INET_PRE_ROUTING, NF_INET_LOCAL_IN};
	for (const auto &c : cases) {
		handler h;
		point_log log;
		log.drop_at = c.drop_at;
		active_log = &log;
		struct sk_buff *skb = to_localhost(f.net());
		ASSERT_TRUE(skb != nullptr);
		EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), c.result);
		active_log = nullptr;
		EXPECT_EQ(log.n, c.points_seen);
		for (int i = 0; i < log.n && i < 4; i++)
			EXPECT_EQ(log.points[i], order[i]);
		EXPECT_EQ(h.n, c.delivered);
	}
}

OVTEST(ipv4_hooks, hooks_see_only_their_own_namespace)
{
	net_fixture f;
	four_hooks elsewhere(&init_net);
	handler h;
	point_log log;
	log.drop_at = NF_INET_LOCAL_OUT;
	active_log = &log;
	struct sk_buff *skb = to_localhost(f.net());
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
	active_log = nullptr;
	EXPECT_EQ(log.n, 0);
	EXPECT_EQ(h.n, 1);
}

namespace {

constinit int arp_hook_calls = 0;

unsigned int drop_arp(void *, struct sk_buff *, const struct nf_hook_state *state)
{
	arp_hook_calls++;
	return state->hook == NF_ARP_OUT ? NFV_DROP : NFV_ACCEPT;
}

} // namespace

OVTEST(ipv4_hooks, arp_output_passes_its_hook)
{
	net_fixture f;
	struct nf_hook_ops ops = {.hook = drop_arp, .pf = NFPROTO_ARP, .hooknum = NF_ARP_OUT, .priority = 0};
	const u8 peer[ETH_ALEN] = {0x02, 1, 2, 3, 4, 5};
	const bool cases[] = {true, false};
	for (bool hooked : cases) {
		if (hooked)
			ASSERT_EQ(nf_register_net_hook(f.net(), &ops), 0);
		arp_hook_calls = 0;
		arp_send(ARPOP_REQUEST, ETH_P_ARP, addr(10, 0, 0, 2), f.sim, addr(10, 0, 0, 1), nullptr, nullptr, peer);
		struct sk_buff *skb = netsim::captured(f.sim);
		EXPECT_EQ(skb == nullptr, hooked);
		EXPECT_EQ(arp_hook_calls, hooked ? 1 : 0);
		kfree_skb(skb);
		if (hooked)
			nf_unregister_net_hook(f.net(), &ops);
	}
}

// IPv4 output: a packet to 127.0.0.1 comes back over "lo" to a handler;
// through netsim a packet that fits leaves whole (in a frame even with no
// headroom), one that is too big with DF is refused with the MTU, and a
// multicast packet with TTL 0 is looped back but never transmitted.
#include "ipv4_fixture.h"

#include <ovrin/err.h>
#include <ovrin/etherdevice.h>

using namespace ipv4test;

namespace {

constexpr u8 PEER[ETH_ALEN] = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};

// Routes an outgoing packet of payload bytes from 10.0.0.1 (or 127.0.0.1
// to "lo") and attaches the route: the packet, or null when resolution
// failed.
struct sk_buff *outgoing(struct net *net, __be32 daddr, unsigned int payload, unsigned int headroom = 64)
{
	struct flowi4 fl4 = {};
	fl4.daddr = daddr;
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt))
		return nullptr;
	struct sk_buff *skb = packet(rt->dst.dev, fl4.saddr, daddr, payload, TEST_PROTO, headroom);
	skb->dev = nullptr;
	skb_dst_set(skb, &rt->dst);
	return skb;
}

// The next hop's entry, resolved to PEER.
void resolve(struct net_device *dev, __be32 nexthop)
{
	struct neighbour *n = __neigh_create(&arp_tbl, &nexthop, dev, true);
	neigh_update(n, PEER, NUD_PERMANENT, NEIGH_UPDATE_F_OVERRIDE | NEIGH_UPDATE_F_ADMIN, 0);
	neigh_release(n);
}

} // namespace

OVTEST(ip_output, a_packet_to_127_0_0_1_returns_over_lo_to_its_handler)
{
	net_fixture f;
	handler h;
	struct sk_buff *skb = outgoing(f.net(), addr(127, 0, 0, 1), 40);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
	ASSERT_EQ(h.n, 1);
	EXPECT_EQ(h.got[0]->len, 40u);
	EXPECT_EQ(ip_hdr(h.got[0])->saddr, addr(127, 0, 0, 1));
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTPKTS), 1u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTOCTETS), 60u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INPKTS), 1u);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INDELIVERS), 1u);
}

OVTEST(ip_output, what_fits_leaves_whole_and_too_big_with_df_is_refused_with_the_mtu)
{
	net_fixture f;
	handler h;
	ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)), 0);
	resolve(f.sim, addr(10, 0, 0, 254));

	// No headroom at all: the header room is made, the frame is whole.
	struct sk_buff *skb = outgoing(f.net(), addr(192, 168, 1, 1), 100, 0);
	ASSERT_TRUE(skb != nullptr);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
	struct sk_buff *frame = netsim::captured(f.sim);
	ASSERT_TRUE(frame != nullptr);
	EXPECT_EQ(frame->len, unsigned(ETH_HLEN + 20 + 100));
	EXPECT_EQ(memcmp(frame->data, PEER, ETH_ALEN), 0);
	auto *iph = reinterpret_cast<const struct iphdr *>(frame->data + ETH_HLEN);
	EXPECT_EQ(iph->daddr, addr(192, 168, 1, 1));
	EXPECT_EQ(ip_fast_csum(iph, iph->ihl), 0);
	kfree_skb(frame);

	// 1600 bytes with DF over a 1500-byte device.
	skb = outgoing(f.net(), addr(192, 168, 1, 1), 1580);
	ASSERT_TRUE(skb != nullptr);
	ip_hdr(skb)->frag_off = htons(IP_DF);
	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), -EMSGSIZE);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_FRAGFAILS), 1u);
	// The error comes back to this host and reaches the protocol.
	EXPECT_EQ(h.errors, 1);
	EXPECT_EQ(h.err_type, 3);
	EXPECT_EQ(h.err_code, 4);
	EXPECT_EQ(h.err_info, 1500u);
	EXPECT_TRUE(netsim::captured(f.sim) == nullptr);
	// The two packets and the error about the second.
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTPKTS), 3u);
}

OVTEST(ip_output, multicast_with_ttl_0_is_looped_back_and_not_transmitted)
{
	net_fixture f;
	// A default route (whose gateway multicast does not use), and
	// multicast forwarding on: multicast routes send through the
	// loop-back path.
	ASSERT_EQ(add_route(f.net(), 0, 0, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)), 0);
	IPV4_DEVCONF(f.all(), MC_FORWARDING) = 1;
	IPV4_DEVCONF(f.conf(f.sim), MC_FORWARDING) = 1;
	resolve(f.sim, addr(239, 1, 2, 3));
	const u8 ttls[] = {0, 1};
	for (u8 ttl : ttls) {
		u64 received = ipstat(f.net(), IPSTATS_MIB_INPKTS);
		struct sk_buff *skb = outgoing(f.net(), addr(239, 1, 2, 3), 20);
		ASSERT_TRUE(skb != nullptr);
		EXPECT_TRUE(skb_rtable(skb)->dst.output == ip_mc_output);
		EXPECT_TRUE(skb_rtable(skb)->rt_gw4 != addr(10, 0, 0, 254));
		ip_hdr(skb)->ttl = ttl;
		EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), 0);
		EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INPKTS), received + 1);
		struct sk_buff *frame = netsim::captured(f.sim);
		EXPECT_EQ(frame != nullptr, ttl != 0);
		kfree_skb(frame);
	}
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_OUTMCASTPKTS), 1u);
}

// A route whose gateway is an IPv6 address resolves it in the IPv6
// neighbour table, never as the packet's IPv4 destination; this system
// has no such table, so the packet is dropped and nothing is solicited.
OVTEST(ip_output, an_ipv6_gateway_is_never_resolved_as_the_ipv4_destination)
{
	net_fixture f;
	ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)), 0);
	struct sk_buff *skb = outgoing(f.net(), addr(192, 168, 1, 1), 100);
	ASSERT_TRUE(skb != nullptr);
	struct rtable *rt = rt_dst_clone(f.sim, skb_rtable(skb));
	ASSERT_TRUE(rt != nullptr);
	rt->rt_gw_family = AF_INET6;
	memset(rt->rt_gw6, 0, sizeof rt->rt_gw6);
	rt->rt_gw6[0] = 0xfe;
	rt->rt_gw6[1] = 0x80;
	rt->rt_gw6[15] = 1;
	skb_dst_drop(skb);
	skb_dst_set(skb, &rt->dst);

	EXPECT_EQ(ip_local_out(f.net(), nullptr, skb), -EINVAL);
	struct sk_buff *frame = netsim::captured(f.sim);
	EXPECT_TRUE(frame == nullptr);
	kfree_skb(frame);
	__be32 daddr = addr(192, 168, 1, 1);
	struct neighbour *n = neigh_lookup(&arp_tbl, &daddr, f.sim);
	EXPECT_TRUE(n == nullptr);
	if (n)
		neigh_release(n);
	EXPECT_TRUE(IS_ERR(ip_neigh_gw6(f.sim, rt->rt_gw6)));
}

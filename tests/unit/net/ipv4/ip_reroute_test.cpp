// Routing a local packet again after a hook changed it: the source kept
// when this host or a unicast address stands for it (a transparent
// socket's foreign one too), chosen by the route for anything else; a
// prohibit route or none answers with the look-up's error and leaves the
// old route; the head grows for the new device's header.
#include "ipv4_fixture.h"

#include <ovrin/inet_sock.h>
#include <ovrin/net.h>
#include <ovrin/netfilter_ipv4.h>
#include <ovrin/skbuff_queue.h>

using namespace ipv4test;

OVTEST(ip_reroute, a_changed_packet_takes_the_route_of_its_new_header)
{
	net_fixture f;
	ASSERT_EQ(add_route(f.net(), addr(10, 60, 0, 0), 16, RTN_PROHIBIT, nullptr), 0);
	struct socket *sock = nullptr;
	ASSERT_EQ(sock_create_kern(f.net(), AF_INET, SOCK_DGRAM, IPPROTO_UDP, &sock), 0);
	inet_sk(sock->sk)->transparent = 1;

	const struct {
		__be32 saddr, daddr;
		bool transparent;
		unsigned int addr_type;
		int err;
		bool rerouted;
	} cases[] = {
		// This host's source.
		{addr(10, 0, 0, 1), addr(10, 0, 0, 9), false, 0, 0, true},
		// No source, or a broadcast one: the route picks it.
		{0, addr(10, 0, 0, 9), false, 0, 0, true},
		{addr(10, 0, 0, 255), addr(10, 0, 0, 9), false, 0, 0, true},
		// A foreign unicast source: kept, looked up as any-source.
		{addr(192, 0, 2, 7), addr(10, 0, 0, 9), true, 0, 0, true},
		{addr(192, 0, 2, 7), addr(10, 0, 0, 9), false, RTN_UNICAST, 0, true},
		// A prohibit route, or none: the look-up's error, and the packet
		// keeps its old route for the caller to drop it with.
		{addr(10, 0, 0, 1), addr(10, 60, 1, 1), false, 0, -EACCES, false},
		{addr(10, 0, 0, 1), addr(172, 31, 0, 1), false, 0, -ENETUNREACH, false},
	};
	for (const auto &c : cases) {
		// Queued with no head room at all and a route through "lo".
		struct sk_buff *skb = packet(f.sim, c.saddr, c.daddr, 16, IPPROTO_UDP, 0);
		skb->dev = nullptr;
		struct flowi4 fl4 = {};
		fl4.daddr = addr(127, 0, 0, 1);
		struct rtable *old = ip_route_output_key(f.net(), &fl4);
		ASSERT_TRUE(!IS_ERR(old));
		skb_dst_set(skb, &old->dst);
		rcu_read_lock();
		int err = ip_route_me_harder(f.net(), c.transparent ? sock->sk : nullptr, skb, c.addr_type);
		rcu_read_unlock();
		EXPECT_EQ(err, c.err);
		if (err != c.err)
			ovtest_printf("  case %d: %d\n", int(&c - cases), err);
		struct dst_entry *dst = skb_dst(skb);
		ASSERT_TRUE(dst != nullptr);
		EXPECT_EQ(dst != &old->dst, c.rerouted);
		if (!c.err) {
			EXPECT_EQ(dst->dev, f.sim);
			EXPECT_TRUE(skb_headroom(skb) >= f.sim->hard_header_len);
		}
		kfree_skb(skb);
	}
	sock_release(sock);
}

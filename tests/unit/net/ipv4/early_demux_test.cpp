// Early demultiplexing on receive: a datagram of a connected UDP socket
// takes the socket's cached input route instead of a route lookup, unless
// the namespace turned it off or the datagram is a fragment; a route so
// taken carries the device's policy setting.
#include "udp_fixture.h"

#include <ovrin/atomic.h>
#include <ovrin/dst.h>

using namespace udptest;

namespace {

// The input route a test plants as a socket's cached one: it notes the
// packets routed through it instead of delivering them.
struct planted_route {
	static inline int seen = 0;
	static inline u16 last_flags = 0;
	struct rtable *rt;
	explicit planted_route(struct net *net)
	{
		seen = 0;
		last_flags = 0;
		rt = rt_dst_alloc(net->loopback_dev, RTFLAG_LOCAL, RTN_LOCAL, false, false);
		rt->rt_is_input = 1;
		rt->dst.input = [](struct sk_buff *skb) {
			seen++;
			last_flags = IPCB(skb)->flags;
			kfree_skb(skb);
			return 0;
		};
	}
	// Makes it sk's cached input route (the socket takes the reference).
	void plant(struct sock *sk) { dst_release(xchg(&sk->sk_rx_dst, &rt->dst)); }
};

} // namespace

OVTEST(early_demux, a_connected_sockets_datagram_skips_the_route_lookup_unless_turned_off_or_a_fragment)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.bind(addr(10, 0, 0, 1), 5000), 0);
	ASSERT_EQ(s.connect(addr(10, 0, 0, 2), 4000), 0);
	planted_route planted(f.net());
	planted.plant(s.sk());
	dgram d;

	deliver(f.sim, d);
	EXPECT_EQ(planted.seen, 1);
	EXPECT_FALSE(planted.last_flags & IPCB_NOPOLICY);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_receive_queue), 0u);

	// The device's policy setting applies to a route taken early.
	IPV4_DEVCONF_ALL(f.net(), NOPOLICY) = 1;
	deliver(f.sim, d);
	EXPECT_EQ(planted.seen, 2);
	EXPECT_TRUE(planted.last_flags & IPCB_NOPOLICY);
	IPV4_DEVCONF_ALL(f.net(), NOPOLICY) = 0;

	// Another peer port: no socket early, routed and refused as usual.
	d.sport = 4001;
	deliver(f.sim, d);
	EXPECT_EQ(planted.seen, 2);
	d.sport = 4000;

	// A fragment is routed (and waits for the rest of its datagram).
	struct sk_buff *frag = udp_packet(f.sim, d);
	ip_hdr(frag)->frag_off = htons(IP_MF);
	ip_send_check(ip_hdr(frag));
	ip_rcv(frag, f.sim, nullptr, f.sim);
	EXPECT_EQ(planted.seen, 2);

	// Turned off for the namespace, or for UDP alone: routed and
	// delivered to the socket.
	u8 *knobs[] = {&f.net()->ipv4.sysctl_ip_early_demux, &f.net()->ipv4.sysctl_udp_early_demux};
	for (u8 *knob : knobs) {
		*knob = 0;
		deliver(f.sim, d);
		*knob = 1;
	}
	EXPECT_EQ(planted.seen, 2);
	EXPECT_EQ(skb_queue_len(&s.sk()->sk_receive_queue), 2u);
}

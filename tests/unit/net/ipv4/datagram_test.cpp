// Connecting IPv4 datagram sockets: the peer, the source the route
// picks, the cached route and its renewal, and disconnecting.
#include "inet_fixture.h"

#include <ovrin/route.h>

using namespace inettest;

namespace {

// A datagram socket of the test transport in the fixture's namespace.
struct dgram {
	ipv4test::net_fixture f;
	test_transport transport;
	sock_handle s{SOCK_DGRAM, PROTO, f.net()};

	int connect(__be32 a, u16 port, int len = sizeof(struct sockaddr_in), unsigned short family = AF_INET)
	{
		struct sockaddr_in to = sin(a, port, family);
		return inet_dgram_connect(s.sock, sa(&to), len, 0);
	}
	struct dst_entry *route() const { return s.sk()->sk_dst_cache; }
	struct rtable *rt() const { return reinterpret_cast<struct rtable *>(route()); }
};

} // namespace

OVTEST(datagram_connect, an_unbound_socket_gets_a_port_a_source_and_a_route)
{
	dgram d;
	ASSERT_EQ(d.s.err, 0);
	ASSERT_EQ(d.connect(addr(10, 0, 0, 7), 53), 0);
	struct inet_sock *inet = d.s.inet();
	// Bound first (a port of the transport's choosing) ...
	EXPECT_EQ(rec.get_port_calls, 1);
	EXPECT_EQ(rec.last_port, 0);
	EXPECT_EQ(inet->inet_num, 40000);
	// ... then the route's source is its own, and it moves in the table.
	EXPECT_EQ(inet->inet_saddr, addr(10, 0, 0, 1));
	EXPECT_EQ(inet->inet_rcv_saddr, addr(10, 0, 0, 1));
	EXPECT_EQ(rec.rehashed, 1);
	EXPECT_EQ(inet->inet_daddr, addr(10, 0, 0, 7));
	EXPECT_EQ(inet->inet_dport, htons(53));
	EXPECT_EQ(d.s.sk()->sk_state, TCP_ESTABLISHED);
	EXPECT_NE(d.s.sk()->sk_txhash, 0u);
	ASSERT_TRUE(d.route() != nullptr);
	EXPECT_EQ(d.route()->dev, d.f.sim);
	// The connected flow stays in the socket for later sends.
	EXPECT_EQ(inet->cork.fl.u.ip4.daddr, addr(10, 0, 0, 7));
	EXPECT_EQ(inet->cork.fl.u.ip4.saddr, addr(10, 0, 0, 1));
	EXPECT_EQ(inet->cork.fl.u.ip4.fl4_dport, htons(53));
	EXPECT_EQ(inet->cork.fl.u.ip4.fl4_sport, htons(40000));

	struct sockaddr_in peer;
	ASSERT_EQ(inet_getname(d.s.sock, sa(&peer), 1), int(sizeof peer));
	EXPECT_EQ(peer.sin_addr.s_addr, addr(10, 0, 0, 7));
	EXPECT_EQ(peer.sin_port, htons(53));

	// Reconnecting replaces the peer; a bound address is kept.
	ASSERT_EQ(d.connect(addr(127, 0, 0, 1), 9), 0);
	EXPECT_EQ(inet->inet_daddr, addr(127, 0, 0, 1));
	EXPECT_EQ(inet->inet_saddr, addr(10, 0, 0, 1));
	EXPECT_EQ(rec.rehashed, 1);
	EXPECT_EQ(rec.get_port_calls, 1);
}

OVTEST(datagram_connect, refusals_leave_the_peer_and_no_route)
{
	dgram d;
	ASSERT_EQ(d.s.err, 0);
	ASSERT_EQ(d.connect(addr(10, 0, 0, 7), 53), 0);
	struct net *net = d.f.net();
	u64 noroutes = ipv4test::ipstat(net, IPSTATS_MIB_OUTNOROUTES);
	const struct {
		const char *what;
		__be32 a;
		int len;
		unsigned short family;
		int expect;
	} cases[] = {
		{"short address", addr(10, 0, 0, 8), int(sizeof(struct sockaddr_in)) - 1, AF_INET, -EINVAL},
		{"too short for a family", addr(10, 0, 0, 8), 1, AF_INET, -EINVAL},
		{"another family", addr(10, 0, 0, 8), int(sizeof(struct sockaddr_in)), 10, -EAFNOSUPPORT},
		{"no route", addr(192, 168, 9, 9), int(sizeof(struct sockaddr_in)), AF_INET, -ENETUNREACH},
		{"broadcast without the option", addr(255, 255, 255, 255), int(sizeof(struct sockaddr_in)), AF_INET,
		 -EACCES},
		{"subnet broadcast without the option", addr(10, 0, 0, 255), int(sizeof(struct sockaddr_in)), AF_INET,
		 -EACCES},
	};
	for (const auto &c : cases) {
		row(t, "%s", c.what);
		EXPECT_EQ(d.connect(c.a, 80, c.len, c.family), c.expect);
		EXPECT_EQ(d.s.inet()->inet_daddr, addr(10, 0, 0, 7));
		EXPECT_EQ(d.s.inet()->inet_dport, htons(53));
	}
	t->context = nullptr;
	EXPECT_EQ(ipv4test::ipstat(net, IPSTATS_MIB_OUTNOROUTES), noroutes + 1);
	// Dropped by the refusals that got as far as routing.
	EXPECT_TRUE(d.route() == nullptr);

	// With the broadcast option set the broadcast peer is taken.
	sock_set_flag(d.s.sk(), SOCK_BROADCAST);
	ASSERT_EQ(d.connect(addr(255, 255, 255, 255), 67), 0);
	EXPECT_EQ(d.s.inet()->inet_daddr, addr(255, 255, 255, 255));
	ASSERT_TRUE(d.route() != nullptr);
	EXPECT_TRUE(d.rt()->rt_flags & RTFLAG_BROADCAST);
}

OVTEST(datagram_connect, a_multicast_peer_goes_out_of_the_socket_interface)
{
	dgram d;
	ASSERT_EQ(d.s.err, 0);
	// A group route exists only through "lo"; the socket names the netsim.
	ASSERT_EQ(ipv4test::add_route(d.f.net(), addr(224, 0, 0, 0), 4, RTN_UNICAST, d.f.n.lo()), 0);
	d.s.inet()->mc_index = d.f.sim->ifindex;
	ASSERT_EQ(d.connect(addr(224, 1, 2, 3), 5000), 0);
	ASSERT_TRUE(d.route() != nullptr);
	EXPECT_EQ(d.route()->dev, d.f.sim);
	EXPECT_EQ(d.s.inet()->inet_saddr, addr(10, 0, 0, 1));
}

OVTEST(datagram_connect, disconnect_keeps_only_what_bind_fixed)
{
	// Not bound by bind: addresses and port go, out of the table.
	{
		dgram d;
		ASSERT_EQ(d.s.err, 0);
		ASSERT_EQ(d.connect(addr(10, 0, 0, 7), 53), 0);
		d.s.sk()->sk_bound_dev_if = d.f.sim->ifindex;
		EXPECT_EQ(d.connect(0, 0, 2, AF_UNSPEC), 0);
		struct inet_sock *inet = d.s.inet();
		EXPECT_EQ(rec.disconnects, 1);
		EXPECT_EQ(d.s.sk()->sk_state, TCP_CLOSE);
		EXPECT_EQ(inet->inet_daddr, 0u);
		EXPECT_EQ(inet->inet_dport, 0);
		EXPECT_EQ(d.s.sk()->sk_bound_dev_if, 0);
		EXPECT_EQ(inet->inet_saddr, 0u);
		EXPECT_EQ(inet->inet_rcv_saddr, 0u);
		EXPECT_EQ(inet->inet_sport, 0);
		EXPECT_EQ(rec.unhashed, 1);
		EXPECT_TRUE(d.route() == nullptr);
		struct sockaddr_in peer;
		EXPECT_EQ(inet_getname(d.s.sock, sa(&peer), 1), -ENOTCONN);
	}
	// Bound to an address and a port: both stay, the port's chain is
	// updated for the address.
	{
		dgram d;
		ASSERT_EQ(d.s.err, 0);
		struct sockaddr_in me = sin(addr(10, 0, 0, 1), 5000);
		ASSERT_EQ(inet_bind(d.s.sock, sa(&me), sizeof me), 0);
		ASSERT_EQ(d.connect(addr(10, 0, 0, 7), 53), 0);
		EXPECT_EQ(d.connect(0, 0, 2, AF_UNSPEC), 0);
		EXPECT_EQ(d.s.inet()->inet_saddr, addr(10, 0, 0, 1));
		EXPECT_EQ(d.s.inet()->inet_sport, htons(5000));
		EXPECT_EQ(rec.unhashed, 0);
		EXPECT_EQ(rec.rehashed, 0);
	}
	// Bound to a port only: the address goes, the port stays.
	{
		dgram d;
		ASSERT_EQ(d.s.err, 0);
		struct sockaddr_in me = sin(0, 5000);
		ASSERT_EQ(inet_bind(d.s.sock, sa(&me), sizeof me), 0);
		ASSERT_EQ(d.connect(addr(10, 0, 0, 7), 53), 0);
		EXPECT_EQ(rec.rehashed, 1);
		EXPECT_EQ(d.connect(0, 0, 2, AF_UNSPEC), 0);
		EXPECT_EQ(d.s.inet()->inet_rcv_saddr, 0u);
		EXPECT_EQ(d.s.inet()->inet_sport, htons(5000));
		EXPECT_EQ(rec.rehashed, 2);
		EXPECT_EQ(rec.unhashed, 0);
	}
}

OVTEST(datagram_connect, a_stale_route_is_renewed_when_the_owner_lets_go)
{
	dgram d;
	ASSERT_EQ(d.s.err, 0);
	ASSERT_EQ(d.connect(addr(10, 0, 0, 7), 53), 0);
	struct dst_entry *old = d.route();
	ASSERT_TRUE(old != nullptr);
	// Still valid: left alone.
	lock_sock(d.s.sk());
	release_sock(d.s.sk());
	EXPECT_EQ(d.route(), old);
	// Every route of the namespace invalidated.
	rt_genid_bump_ipv4(d.f.net());
	lock_sock(d.s.sk());
	release_sock(d.s.sk());
	ASSERT_TRUE(d.route() != nullptr);
	EXPECT_NE(d.route(), old);
	EXPECT_TRUE(dst_check(d.route(), 0) != nullptr);
	EXPECT_EQ(d.route()->dev, d.f.sim);
}

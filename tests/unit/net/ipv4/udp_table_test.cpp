// The UDP table: which binds of one port clash, ephemeral ports within
// the namespace's range until it runs out, the secondary-chain check of
// long chains, the receive look-up's scoring (bound address over
// wildcard, connected over unconnected), reuseport spreading, and early
// demultiplexing of connected sockets only.
#include "udp_fixture.h"

#include <ovrin/inet_common.h>

using namespace udptest;

namespace {

struct bind_case {
	const char *name;
	__be32 first, second;
	int opt; // a socket option both sockets set first (0: none)
	bool one_only;
	int result;
};

const bind_case bind_cases[] = {
	{"wildcard twice", 0, 0, 0, false, -EADDRINUSE},
	{"wildcard twice with address reuse", 0, 0, SO_REUSEADDR, false, 0},
	{"address reuse on one side only", 0, 0, SO_REUSEADDR, true, -EADDRINUSE},
	{"wildcard twice with port reuse", 0, 0, SO_REUSEPORT, false, 0},
	{"two different addresses", addr(10, 0, 0, 1), addr(127, 0, 0, 1), 0, false, 0},
	{"an address under the wildcard", 0, addr(10, 0, 0, 1), 0, false, -EADDRINUSE},
	{"the wildcard over an address", addr(10, 0, 0, 1), 0, 0, false, -EADDRINUSE},
};

struct sock *lookup(struct net *net, __be32 saddr, u16 sport, __be32 daddr, u16 dport)
{
	rcu_read_lock();
	struct sock *sk = __udp4_lib_lookup(net, saddr, htons(sport), daddr, htons(dport), 0, 0, &udp_table, nullptr);
	rcu_read_unlock();
	return sk;
}

} // namespace

OVTEST(udp_table, binds_of_one_port_clash_unless_addresses_differ_or_both_allow_reuse)
{
	for (const bind_case &c : bind_cases) {
		t->context = c.name;
		net_fixture f;
		usock a(f.net()), b(f.net());
		if (c.opt) {
			ASSERT_EQ(a.setopt(SOL_SOCKET, c.opt, 1), 0);
			if (!c.one_only)
				ASSERT_EQ(b.setopt(SOL_SOCKET, c.opt, 1), 0);
		}
		ASSERT_EQ(a.bind(c.first, 5000), 0);
		EXPECT_EQ(b.bind(c.second, 5000), c.result);
		EXPECT_EQ(b.port(), u16(c.result ? 0 : 5000));
	}
	// A closed socket leaves its port free.
	net_fixture f;
	{
		usock a(f.net());
		ASSERT_EQ(a.bind(0, 5000), 0);
	}
	usock b(f.net());
	EXPECT_EQ(b.bind(0, 5000), 0);
}

OVTEST(udp_table, ephemeral_ports_stay_inside_the_range_until_it_runs_out)
{
	net_fixture f;
	struct net *net = f.net();
	int low, high;
	inet_get_local_port_range(net, &low, &high);
	EXPECT_EQ(low, 32768);
	EXPECT_EQ(high, 60999);
	{
		usock s(net);
		ASSERT_EQ(s.bind(0, 0), 0);
		EXPECT_TRUE(s.port() >= 32768 && s.port() <= 60999);
	}
	net->ipv4.ip_local_ports.range[0] = 40000;
	net->ipv4.ip_local_ports.range[1] = 40003;
	usock s0(net), s1(net), s2(net), s3(net), s4(net);
	usock *s[5] = {&s0, &s1, &s2, &s3, &s4};
	bool seen[4] = {};
	for (int i = 0; i < 4; i++) {
		ASSERT_EQ(s[i]->bind(0, 0), 0);
		u16 p = s[i]->port();
		ASSERT_TRUE(p >= 40000 && p <= 40003);
		EXPECT_FALSE(seen[p - 40000]);
		seen[p - 40000] = true;
	}
	EXPECT_EQ(s4.bind(0, 0), -EADDRINUSE);
	EXPECT_EQ(s4.port(), 0);
}

OVTEST(udp_table, a_long_chain_is_checked_through_the_wildcard_chain)
{
	net_fixture f;
	const unsigned int stride = udp_table.mask + 1;
	usock wild(f.net());
	ASSERT_EQ(wild.bind(0, 5000), 0);
	// Ten more sockets of the same primary chain on other ports.
	usock fill[10];
	for (unsigned int i = 0; i < 10; i++) {
		ASSERT_EQ(fill[i].open(f.net()), 0);
		ASSERT_EQ(fill[i].bind(addr(127, 0, 0, 1), u16(5000 + (i + 1) * stride)), 0);
	}
	usock late(f.net());
	EXPECT_EQ(late.bind(addr(10, 0, 0, 1), 5000), -EADDRINUSE);
	usock other(f.net());
	EXPECT_EQ(other.bind(addr(10, 0, 0, 1), u16(5000 + 11 * stride)), 0);
}

OVTEST(udp_table, the_look_up_prefers_the_bound_address_then_a_connected_peer)
{
	net_fixture f;
	struct net *net = f.net();
	usock bound(net), wild(net), conn(net);
	usock *group1[] = {&bound, &wild, &conn};
	for (usock *s : group1)
		ASSERT_EQ(s->setopt(SOL_SOCKET, SO_REUSEADDR, 1), 0);
	ASSERT_EQ(wild.bind(0, 5000), 0);
	ASSERT_EQ(bound.bind(addr(10, 0, 0, 1), 5000), 0);
	EXPECT_EQ(lookup(net, addr(10, 0, 0, 2), 4000, addr(10, 0, 0, 1), 5000), bound.sk());
	EXPECT_EQ(lookup(net, addr(10, 0, 0, 2), 4000, addr(127, 0, 0, 1), 5000), wild.sk());
	EXPECT_EQ(lookup(net, addr(10, 0, 0, 2), 4000, addr(10, 0, 0, 1), 5001), nullptr);

	// Connected to 10.0.0.2:4000 from 10.0.0.1:5000: its peer's
	// datagrams are its own, others' stay with the unconnected one.
	ASSERT_EQ(conn.bind(addr(10, 0, 0, 1), 5000), 0);
	ASSERT_EQ(conn.connect(addr(10, 0, 0, 2), 4000), 0);
	EXPECT_EQ(lookup(net, addr(10, 0, 0, 2), 4000, addr(10, 0, 0, 1), 5000), conn.sk());
	EXPECT_EQ(lookup(net, addr(10, 0, 0, 2), 4001, addr(10, 0, 0, 1), 5000), bound.sk());
	EXPECT_EQ(lookup(net, addr(10, 0, 0, 3), 4000, addr(10, 0, 0, 1), 5000), bound.sk());
}

OVTEST(udp_table, a_reuseport_group_spreads_peers_over_its_members)
{
	net_fixture f;
	usock a(f.net()), b(f.net());
	usock *group2[] = {&a, &b};
	for (usock *s : group2) {
		ASSERT_EQ(s->setopt(SOL_SOCKET, SO_REUSEPORT, 1), 0);
		ASSERT_EQ(s->bind(0, 6000), 0);
	}
	int hits[2] = {};
	for (u16 sport = 1000; sport < 1064; sport++) {
		struct sock *sk = lookup(f.net(), addr(10, 0, 0, 2), sport, addr(10, 0, 0, 1), 6000);
		ASSERT_TRUE(sk == a.sk() || sk == b.sk());
		hits[sk == b.sk()]++;
		// The same peer always lands on the same member.
		EXPECT_EQ(lookup(f.net(), addr(10, 0, 0, 2), sport, addr(10, 0, 0, 1), 6000), sk);
	}
	EXPECT_TRUE(hits[0] > 0 && hits[1] > 0);
}

OVTEST(udp_table, early_demux_takes_only_a_socket_connected_to_the_source)
{
	net_fixture f;
	usock conn(f.net());
	ASSERT_EQ(conn.bind(addr(10, 0, 0, 1), 5000), 0);
	ASSERT_EQ(conn.connect(addr(10, 0, 0, 2), 4000), 0);
	struct demux_case {
		const char *name;
		u16 sport;
		bool taken;
	};
	const demux_case cases[] = {{"its peer", 4000, true}, {"another port", 4001, false}};
	for (const demux_case &c : cases) {
		t->context = c.name;
		dgram d;
		d.sport = c.sport;
		struct sk_buff *skb = udp_packet(f.sim, d);
		skb_set_transport_header(skb, sizeof(struct iphdr));
		EXPECT_EQ(udp_v4_early_demux(skb), 0);
		EXPECT_EQ(skb->sk, c.taken ? conn.sk() : nullptr);
		kfree_skb(skb);
	}
	// The reference the packet held went with it.
	EXPECT_EQ(refcount_read(&conn.sk()->sk_refcnt), 2u);
}

OVTEST(udp_table, a_disconnect_keeps_an_explicit_bind_and_drops_an_automatic_one)
{
	net_fixture f;
	usock expl(f.net()), autob(f.net());
	ASSERT_EQ(expl.bind(addr(127, 0, 0, 1), 5000), 0);
	u8 byte = 0;
	ASSERT_EQ(autob.send(&byte, 1, addr(127, 0, 0, 1), 5000), 1);
	u16 automatic = autob.port();
	ASSERT_NE(automatic, 0);
	usock *both[] = {&expl, &autob};
	for (usock *s : both) {
		ASSERT_EQ(s->connect(addr(127, 0, 0, 1), 6000), 0);
		struct sockaddr unspec = {};
		unspec.sa_family = AF_UNSPEC;
		EXPECT_EQ(kernel_connect(s->sock, &unspec, sizeof unspec, 0), 0);
		EXPECT_EQ(s->sk()->sk_state, TCP_CLOSE);
	}
	EXPECT_EQ(expl.port(), 5000);
	EXPECT_EQ(expl.sk()->sk_rcv_saddr, addr(127, 0, 0, 1));
	EXPECT_EQ(autob.port(), 0);
	// The automatic port is free again; the explicit one is still held.
	usock other(f.net()), again(f.net());
	EXPECT_EQ(other.bind(0, automatic), 0);
	EXPECT_EQ(again.bind(0, 5000), -EADDRINUSE);
}

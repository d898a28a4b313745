// The connection tables: connect's ephemeral port (one-port ranges,
// reserved ports, ports bound with bind never shared, the per-destination
// start moving on), the established look-up, the listener scores, and
// namespaces that never see each other's sockets.
#include "tcp_hash_fixture.h"

#include <ovrin/bitmap.h>

using namespace tcphash;

namespace {

const __be32 LOCAL = addr(10, 0, 0, 1);
const __be32 PEER = addr(10, 0, 0, 2);
const __be32 PEER2 = addr(10, 0, 0, 3);

struct connect_case {
	const char *name;
	int low, high;
	int reserved; // a port reserved in the namespace (0: none)
	int bound;    // a port another socket took with bind (0: none)
	__be32 first; // an earlier connection's peer (0: none), port 80
	int result;   // of connecting to PEER:80
	int port;     // the port it gets (0: any in the range)
};

const connect_case connect_cases[] = {
	{"one-port range", 40000, 40000, 0, 0, 0, 0, 40000},
	{"one-port range shared with another peer", 40000, 40000, 0, 0, PEER2, 0, 40000},
	{"one-port range with the same 4-tuple taken", 40000, 40000, 0, 0, PEER, -EADDRNOTAVAIL, 0},
	{"a port taken by bind is not shared", 40000, 40000, 0, 40000, 0, -EADDRNOTAVAIL, 0},
	{"the reserved port is skipped", 40000, 40001, 40000, 0, 0, 0, 40001},
	{"reserved and bound: nothing left", 40000, 40001, 40000, 40001, 0, -EADDRNOTAVAIL, 0},
	{"two ports, the bound one skipped", 40000, 40001, 0, 40000, 0, 0, 40001},
};

} // namespace

OVTEST(tcp_hash, connect_picks_a_free_port_never_a_reserved_or_bound_one)
{
	for (const connect_case &c : connect_cases) {
		t->context = c.name;
		own_net n;
		port_range(n.net, c.low, c.high);
		unsigned long *reserved = bitmap_zalloc(65536, GFP_KERNEL);
		if (c.reserved)
			__set_bit(c.reserved, reserved);
		n.net->ipv4.sysctl_local_reserved_ports = reserved;
		{
			csock binder(n.net), earlier(n.net), s(n.net);
			if (c.bound)
				ASSERT_EQ(binder.bind(0, u16(c.bound)), 0);
			if (c.first)
				ASSERT_EQ(earlier.connect(LOCAL, c.first, 80), 0);
			EXPECT_EQ(s.connect(LOCAL, PEER, 80), c.result);
			if (c.result == 0) {
				if (c.port)
					EXPECT_EQ(s.port(), u16(c.port));
				EXPECT_EQ(ntohs(s.inet()->inet_sport), s.port());
				// Entered in the established table under its 4-tuple.
				EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, s.port()) == s.sk);
			} else {
				// Nothing changed.
				EXPECT_EQ(s.port(), 0);
				EXPECT_TRUE(sk_unhashed(s.sk));
				EXPECT_TRUE(inet_csk(s.sk)->icsk_bind_hash == nullptr);
			}
		}
		n.net->ipv4.sysctl_local_reserved_ports = nullptr;
		bitmap_free(reserved);
	}
}

OVTEST(tcp_hash, a_socket_bound_before_connect_keeps_its_port_if_the_4_tuple_is_free)
{
	own_net n;
	port_range(n.net, 40000, 40100);
	csock a(n.net), b(n.net), c(n.net);
	ASSERT_EQ(a.bind(LOCAL, 5000), 0);
	ASSERT_EQ(a.connect(LOCAL, PEER, 80), 0);
	EXPECT_EQ(a.port(), 5000);
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 5000) == a.sk);
	// The same 4-tuple again.
	c.sk->sk_reuse = SK_FORCE_REUSE;
	ASSERT_EQ(c.bind(LOCAL, 5000), 0);
	EXPECT_EQ(c.connect(LOCAL, PEER, 80), -EADDRNOTAVAIL);
	EXPECT_TRUE(sk_unhashed(c.sk));
	// Another peer port makes it unique.
	b.sk->sk_reuse = SK_FORCE_REUSE;
	ASSERT_EQ(b.bind(LOCAL, 5000), 0);
	EXPECT_EQ(b.connect(LOCAL, PEER, 81), 0);
}

OVTEST(tcp_hash, each_connect_moves_the_destination_start_on_by_at_least_two)
{
	own_net n;
	port_range(n.net, 40000, 49999);
	const u64 offset = 0x1234'0000'0777ULL;
	csock a(n.net), b(n.net), c(n.net);
	ASSERT_EQ(a.connect(LOCAL, PEER, 80, offset, false), 0);
	ASSERT_EQ(b.connect(LOCAL, PEER2, 80, offset, false), 0);
	ASSERT_EQ(c.connect(LOCAL, addr(10, 0, 0, 4), 80, offset, false), 0);
	// Without the move all three would share the first port (their
	// 4-tuples differ); the first pass keeps low's parity.
	auto step = [](u16 from, u16 to) { return (int(to) - int(from) + 10000) % 10000; };
	EXPECT_TRUE(step(a.port(), b.port()) >= 2);
	EXPECT_TRUE(step(b.port(), c.port()) >= 2);
	EXPECT_EQ(a.port() % 2, 0);
	EXPECT_EQ(b.port() % 2, 0);
}

OVTEST(tcp_hash, established_lookup_matches_the_whole_4_tuple_and_the_device)
{
	own_net n;
	port_range(n.net, 40000, 40000);
	csock s(n.net);
	ASSERT_EQ(s.connect(LOCAL, PEER, 80), 0);
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 40000) == s.sk);
	EXPECT_TRUE(established(n.net, PEER, 81, LOCAL, 40000) == nullptr);
	EXPECT_TRUE(established(n.net, PEER2, 80, LOCAL, 40000) == nullptr);
	EXPECT_TRUE(established(n.net, PEER, 80, PEER2, 40000) == nullptr);
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 40001) == nullptr);
	// The look-up's reference is taken and given back.
	EXPECT_EQ(refcount_read(&s.sk->sk_refcnt), 1u);
	// Bound to a device: only packets of that device.
	s.sk->sk_bound_dev_if = 1;
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 40000, 1) == s.sk);
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 40000, 2) == nullptr);
	s.sk->sk_bound_dev_if = 0;
	// A socket whose last reference is going is not handed out.
	refcount_set(&s.sk->sk_refcnt, 0);
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 40000) == nullptr);
	refcount_set(&s.sk->sk_refcnt, 1);
	// Unhashed, it is gone.
	inet_unhash(s.sk);
	EXPECT_TRUE(established(n.net, PEER, 80, LOCAL, 40000) == nullptr);
}

namespace {

// One listener of a scoring case: its bound address and device.
struct lspec {
	__be32 addr;
	int dev;
};

struct score_case {
	const char *name;
	lspec a, b; // hashed in this order (b nearer the head)
	int dif;    // the packet's device
	int winner; // 0: a, 1: b, -1: none
};

const score_case score_cases[] = {
	{"a device-bound listener beats an unbound one", {0, 1}, {0, 0}, 1, 0},
	{"... whichever came first", {0, 0}, {0, 1}, 1, 1},
	{"an address beats the wildcard", {LOCAL, 0}, {0, 0}, 0, 0},
	{"an address beats even a device-bound wildcard", {LOCAL, 0}, {0, 1}, 1, 0},
	{"equal scores: the newer, nearer the head", {0, 0}, {0, 0}, 0, 1},
	{"another device is no match", {0, 2}, {LOCAL, 2}, 1, -1},
	{"another address is no match", {PEER2, 0}, {PEER2, 0}, 0, -1},
};

} // namespace

OVTEST(tcp_hash, listener_lookup_prefers_a_bound_device_and_a_specific_address)
{
	for (const score_case &c : score_cases) {
		t->context = c.name;
		own_net n;
		csock a(n.net), b(n.net);
		a.sk->sk_reuse = b.sk->sk_reuse = SK_FORCE_REUSE;
		a.sk->sk_bound_dev_if = c.a.dev;
		b.sk->sk_bound_dev_if = c.b.dev;
		ASSERT_EQ(a.bind(c.a.addr, 7000), 0);
		ASSERT_EQ(a.listen(), 0);
		ASSERT_EQ(b.bind(c.b.addr, 7000), 0);
		ASSERT_EQ(b.listen(), 0);
		struct sock *want = c.winner < 0 ? nullptr : c.winner ? b.sk : a.sk;
		EXPECT_TRUE(listener(n.net, PEER, 1234, LOCAL, 7000, c.dif) == want);
		EXPECT_TRUE(listener(n.net, PEER, 1234, LOCAL, 7001, c.dif) == nullptr);
	}
}

OVTEST(tcp_hash, namespaces_never_see_each_others_sockets)
{
	own_net n1, n2;
	port_range(n1.net, 40000, 40000);
	port_range(n2.net, 40000, 40000);
	csock c1(n1.net), c2(n2.net), l1(n1.net), l2(n2.net);
	// The same port and 4-tuple in both.
	ASSERT_EQ(c1.connect(LOCAL, PEER, 80), 0);
	ASSERT_EQ(c2.connect(LOCAL, PEER, 80), 0);
	EXPECT_TRUE(established(n1.net, PEER, 80, LOCAL, 40000) == c1.sk);
	EXPECT_TRUE(established(n2.net, PEER, 80, LOCAL, 40000) == c2.sk);
	ASSERT_EQ(l1.bind(0, 7000), 0);
	ASSERT_EQ(l2.bind(0, 7000), 0);
	ASSERT_EQ(l1.listen(), 0);
	EXPECT_TRUE(listener(n1.net, PEER, 1, LOCAL, 7000) == l1.sk);
	EXPECT_TRUE(listener(n2.net, PEER, 1, LOCAL, 7000) == nullptr);
	ASSERT_EQ(l2.listen(), 0);
	EXPECT_TRUE(listener(n2.net, PEER, 1, LOCAL, 7000) == l2.sk);
	// Leaving one namespace's tables leaves the other's entry alone.
	c1.release();
	EXPECT_TRUE(established(n1.net, PEER, 80, LOCAL, 40000) == nullptr);
	EXPECT_TRUE(established(n2.net, PEER, 80, LOCAL, 40000) == c2.sk);
}

OVTEST(tcp_hash, a_closed_socket_gives_its_port_back)
{
	own_net n;
	port_range(n.net, 40000, 40000);
	{
		csock a(n.net);
		ASSERT_EQ(a.bind(0, 40000), 0);
		csock b(n.net);
		EXPECT_EQ(b.connect(LOCAL, PEER, 80), -EADDRNOTAVAIL);
	}
	csock c(n.net);
	EXPECT_EQ(c.connect(LOCAL, PEER, 80), 0);
	EXPECT_EQ(c.port(), 40000);
	// The port's bucket was made by connect: later binds of the port
	// still see its owner.
	csock d(n.net);
	EXPECT_EQ(d.bind(LOCAL, 40000), 1);
}

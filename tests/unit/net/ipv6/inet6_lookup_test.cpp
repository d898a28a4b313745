// IPv6 sockets in a small set of connection tables: listeners scored by
// device and found by bound address before the any address, established
// sockets found by their 4-tuple (and not once their count reached
// zero), hashing through the shared code; and the MLD snooping check on
// packets built to order.
#include "../core/netdev_fixture.h"
#include "pseudo_header.h"

#include <ovrin/checksum.h>
#include <ovrin/inet6_hashtables.h>
#include <ovrin/inet_connection_sock.h>
#include <ovrin/ipv6.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace netdevtest;

namespace {

struct in6_addr a6(u16 first, u16 last)
{
	struct in6_addr a = {};
	a.s6_addr16[0] = htons(first);
	if (first == 0x2001)
		a.s6_addr16[1] = htons(0x0db8);
	a.s6_addr16[7] = htons(last);
	return a;
}

// Tables of 16 established chains and 8 listener buckets.
struct tables {
	struct inet_ehash_bucket ehash[16];
	struct inet_listen_hashbucket lhash2[8];
	struct inet_hashinfo h = {};
	struct proto prot = {};
	tables()
	{
		for (unsigned int i = 0; i < 16; i++)
			INIT_HLIST_NULLS_HEAD(&ehash[i].chain, i);
		for (auto &b : lhash2) {
			spin_lock_init(&b.lock);
			INIT_HLIST_HEAD(&b.head);
			b.count = 0;
		}
		h.ehash = ehash;
		h.ehash_mask = 15;
		inet_ehash_locks_alloc(&h);
		h.lhash2 = lhash2;
		h.lhash2_mask = 7;
		prot.hashinfo = &h;
	}
};

struct inet_connection_sock *v6_sock(tables &t, struct net *net, const struct in6_addr &local, u16 port, int dev)
{
	auto *icsk =
		static_cast<struct inet_connection_sock *>(kzalloc(sizeof(struct inet_connection_sock), GFP_KERNEL));
	BUG_ON(!icsk);
	struct sock *sk = &icsk->icsk_inet.sk;
	sk->sk_net = net;
	sk->sk_family = AF_INET6;
	sk->sk_prot = &t.prot;
	sk->__sk_common.skc_v6_rcv_saddr = local;
	sk->sk_bound_dev_if = dev;
	sk->sk_incoming_cpu = -1;
	icsk->icsk_inet.inet_num = port;
	refcount_set(&sk->sk_refcnt, 1);
	return icsk;
}

void listen_on(tables &t, struct inet_connection_sock *icsk)
{
	struct sock *sk = &icsk->icsk_inet.sk;
	sk->sk_state = TCP_LISTEN;
	struct inet_listen_hashbucket *b = inet_lhash2_bucket(
		&t.h, ipv6_portaddr_hash(sock_net(sk), &sk->__sk_common.skc_v6_rcv_saddr, icsk->icsk_inet.inet_num));
	hlist_add_head_rcu(&icsk->icsk_listen_portaddr_node, &b->head);
	b->count++;
}

} // namespace

OVTEST(inet6_lookup, listeners_are_scored_by_device_and_found_by_address_before_any)
{
	own_net n;
	tables tb;
	const struct in6_addr peer = a6(0x2001, 9), bound = a6(0x2001, 1), other = a6(0x2001, 2);
	auto *unbound_any = v6_sock(tb, n.net, in6addr_any, 80, 0);
	auto *dev2_any = v6_sock(tb, n.net, in6addr_any, 80, 2);
	auto *on_bound = v6_sock(tb, n.net, bound, 80, 0);
	auto *other_port = v6_sock(tb, n.net, in6addr_any, 81, 0);
	listen_on(tb, unbound_any);
	listen_on(tb, dev2_any);
	listen_on(tb, on_bound);
	listen_on(tb, other_port);
	struct listen_case {
		const char *name;
		const struct in6_addr *daddr;
		u16 port;
		int dif;
		struct inet_connection_sock *want;
	} cases[] = {
		{"device 2: the bound one", &other, 80, 2, dev2_any},
		{"device 3: the unbound one", &other, 80, 3, unbound_any},
		{"bound address first", &bound, 80, 2, on_bound},
		{"port 81", &other, 81, 2, other_port},
		{"no listener", &other, 82, 2, nullptr},
	};
	for (const listen_case &c : cases) {
		t->context = c.name;
		rcu_read_lock();
		struct sock *sk =
			inet6_lookup_listener(n.net, &tb.h, nullptr, 0, &peer, htons(4000), c.daddr, c.port, c.dif, 0);
		rcu_read_unlock();
		EXPECT_TRUE(sk == (c.want ? &c.want->icsk_inet.sk : nullptr));
	}
	// Another namespace sees none of them.
	own_net other_ns;
	EXPECT_TRUE(inet6_lookup_listener(other_ns.net, &tb.h, nullptr, 0, &peer, htons(4000), &bound, 80, 0, 0) ==
		    nullptr);
	// inet6_lookup takes a reference on the listener it returns.
	struct sock *sk = inet6_lookup(n.net, &tb.h, nullptr, 0, &peer, htons(4000), &bound, htons(80), 0);
	EXPECT_TRUE(sk == &on_bound->icsk_inet.sk);
	EXPECT_EQ(refcount_read(&on_bound->icsk_inet.sk.sk_refcnt), 2u);
	struct inet_connection_sock *made[] = {unbound_any, dev2_any, on_bound, other_port};
	for (auto *s : made)
		kfree(s);
}

OVTEST(inet6_lookup, established_sockets_are_found_by_their_four_tuple_while_alive)
{
	own_net n;
	tables tb;
	const struct in6_addr local = a6(0x2001, 1), peer = a6(0x2001, 9);
	auto *icsk = v6_sock(tb, n.net, local, 443, 0);
	struct sock *sk = &icsk->icsk_inet.sk;
	sk->__sk_common.skc_v6_daddr = peer;
	sk->sk_dport = htons(5555);
	sk->sk_state = TCP_ESTABLISHED;
	// Hashed through the shared code, under the IPv6 key.
	ASSERT_EQ(inet6_hash(sk), 0);
	EXPECT_EQ(sk->sk_hash, inet6_ehashfn(n.net, &local, 443, &peer, htons(5555)));
	struct tuple_case {
		const char *name;
		struct in6_addr saddr;
		u16 sport, hnum;
		bool found;
	} cases[] = {
		{"its tuple", peer, 5555, 443, true},
		{"another peer port", peer, 5556, 443, false},
		{"another local port", peer, 5555, 444, false},
		{"another peer", a6(0x2001, 8), 5555, 443, false},
	};
	for (const tuple_case &c : cases) {
		t->context = c.name;
		rcu_read_lock();
		struct sock *got =
			__inet6_lookup_established(n.net, &tb.h, &c.saddr, htons(c.sport), &local, c.hnum, 0, 0);
		rcu_read_unlock();
		EXPECT_TRUE(got == (c.found ? sk : nullptr));
		if (got)
			EXPECT_EQ(refcount_read(&sk->sk_refcnt), 2u);
		refcount_set(&sk->sk_refcnt, 1);
	}
	// A socket on its way out (count zero) is not handed out.
	refcount_set(&sk->sk_refcnt, 0);
	EXPECT_TRUE(__inet6_lookup_established(n.net, &tb.h, &peer, htons(5555), &local, 443, 0, 0) == nullptr);
	refcount_set(&sk->sk_refcnt, 1);
	// A closed socket is not hashed.
	auto *closed = v6_sock(tb, n.net, local, 444, 0);
	closed->icsk_inet.sk.sk_state = TCP_CLOSE;
	EXPECT_EQ(inet6_hash(&closed->icsk_inet.sk), 0);
	EXPECT_TRUE(sk_unhashed(&closed->icsk_inet.sk));
	inet_unhash(sk);
	kfree(closed);
	kfree(icsk);
}

namespace {

struct mld_pkt {
	bool hbh = true;
	u8 icmp_type = 131;
	unsigned int mld_len = 24;
	u16 src_first = 0xfe80; // source address's first word
	struct in6_addr dst = a6(0xff02, 0x16);
	bool zero_group = false;
	bool bad_sum = false;
	int payload_delta = 0; // payload length field off by this
};

struct sk_buff *mld_packet(const mld_pkt &p)
{
	const unsigned int ext = p.hbh ? 8 : 0;
	struct sk_buff *skb = alloc_skb(64 + 40 + ext + p.mld_len, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 64);
	auto *h = static_cast<struct ipv6hdr *>(skb_put_zero(skb, 40));
	h->version = 6;
	h->payload_len = htons(u16(int(ext + p.mld_len) + p.payload_delta));
	h->nexthdr = p.hbh ? NEXTHDR_HOP : NEXTHDR_ICMP;
	h->hop_limit = 1;
	h->saddr = a6(p.src_first, 7);
	h->daddr = p.dst;
	if (p.hbh) {
		u8 *o = static_cast<u8 *>(skb_put_zero(skb, 8));
		o[0] = NEXTHDR_ICMP;
		o[2] = 5; // router alert
		o[3] = 2;
		o[6] = 1; // PadN
	}
	u8 *m = static_cast<u8 *>(skb_put_zero(skb, p.mld_len));
	m[0] = p.icmp_type;
	if (p.mld_len >= 24 && !p.zero_group) {
		m[8] = 0xff;
		m[9] = 0x02;
		m[23] = 0x16;
	}
	auto *check = reinterpret_cast<__sum16 *>(m + 2);
	*check = csum_fold(
		ipv6test::pseudo6(&h->saddr, &h->daddr, p.mld_len, NEXTHDR_ICMP, csum_partial(m, int(p.mld_len), 0)));
	if (p.bad_sum)
		*check ^= 0x0101;
	skb_reset_network_header(skb);
	return skb;
}

} // namespace

OVTEST(inet6_lookup, mld_messages_are_recognised_only_when_whole)
{
	struct mld_case {
		const char *name;
		mld_pkt p;
		int want;
	} cases[] = {
		{"report", {}, 0},
		{"done", {.icmp_type = 132}, 0},
		{"version 2 report", {.icmp_type = 143, .mld_len = 28}, 0},
		{"query from link-local", {.icmp_type = 130}, 0},
		{"version 2 query", {.icmp_type = 130, .mld_len = 28}, 0},
		{"general query to all nodes", {.icmp_type = 130, .dst = a6(0xff02, 1), .zero_group = true}, 0},
		{"report without hop-by-hop", {.hbh = false}, -ENOMSG},
		{"echo request", {.icmp_type = 128}, -ENODATA},
		{"general query to all routers", {.icmp_type = 130, .dst = a6(0xff02, 2), .zero_group = true}, -EINVAL},
		{"query from a global source", {.icmp_type = 130, .src_first = 0x2001}, -EINVAL},
		{"26-byte query", {.icmp_type = 130, .mld_len = 26}, -EINVAL},
		{"short message", {.mld_len = 16}, -ENODATA},
		{"bad checksum", {.bad_sum = true}, -EINVAL},
		{"payload length past the packet", {.payload_delta = 4}, -EINVAL},
	};
	for (const mld_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = mld_packet(c.p);
		EXPECT_EQ(ipv6_mc_check_mld(skb), c.want);
		if (c.want == 0)
			EXPECT_EQ(int(skb_transport_header(skb) - skb_network_header(skb)), 48);
		kfree_skb(skb);
	}
}

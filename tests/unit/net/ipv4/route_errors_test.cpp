// What the route layer tells senders by itself: destination unreachable
// for packets it has no way for (a token bucket per source), redirects for
// packets forwarded back out of the device they came in on (back-off per
// host), and the identification numbers of outgoing packets.
#include "arp_fixture.h"

#include "../../kernel/time/pass_time.h"

#include <ovrin/err.h>
#include <ovrin/jiffies.h>
#include <ovrin/route.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/ip.h>

using namespace ipv4test;
using arptest::second_device;

namespace {

constexpr __be32 SENDER = addr(10, 0, 0, 2);
constexpr __be32 GATEWAY = addr(10, 0, 0, 3);

// A router: netsim 10.0.0.1/24 towards the sender, a second device
// 10.0.1.1/24, forwarding on; destination-unreachable messages are not
// held back by ICMP's own per-host limit, so the route layer's shows.
struct router {
	net_fixture f;
	second_device out{f.net(), addr(10, 0, 1, 1), 24};
	router()
	{
		IPV4_DEVCONF(f.conf(f.sim), FORWARDING) = 1;
		IPV4_DEVCONF(f.conf(out.dev), FORWARDING) = 1;
		f.net()->ipv4.sysctl_icmp_ratemask = 0;
		resolve_peer(f.sim, SENDER);
		resolve_peer(f.sim, GATEWAY);
		resolve_peer(out.dev, addr(10, 0, 1, 2));
	}

	// Routes a packet from src to dst as received on netsim and runs its
	// route's input.
	void receive(__be32 dst, __be32 src = SENDER)
	{
		if (src != SENDER)
			resolve_peer(f.sim, src);
		struct sk_buff *skb = packet(f.sim, src, dst, 16);
		memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
		if (ip_route_input_noref(skb, dst, src, 0, f.sim)) {
			kfree_skb(skb);
			return;
		}
		skb_dst(skb)->input(skb);
	}

	// The ICMP message netsim sent last of type (none: type 0xff).
	icmp_msg sent(u8 type)
	{
		for (icmp_msg m = sent_icmp(f.sim); m; m = sent_icmp(f.sim))
			if (m.icmph()->type == type)
				return m;
		return icmp_msg();
	}

	u64 stat(int field) const { return ipstat(f.net(), field); }
};

} // namespace

// Each kind of unreachable entry answers with its code, counting what it
// must; with forwarding off on the receiving device nothing is sent, but
// the count still moves.
OVTEST(route_errors, unreachable_entries_answer_by_their_error)
{
	router r;
	ASSERT_EQ(add_route(r.f.net(), addr(10, 9, 0, 0), 16, RTN_UNREACHABLE, nullptr), 0);
	ASSERT_EQ(add_route(r.f.net(), addr(10, 8, 0, 0), 16, RTN_PROHIBIT, nullptr), 0);
	struct row {
		const char *what;
		__be32 dst;
		bool forwarding;
		int code; // -1: nothing sent
		int stat; // -1: no count
	};
	static const row rows[] = {
		{"no route", addr(192, 168, 9, 9), true, ICMP_NET_UNREACH, IPSTATS_MIB_INNOROUTES},
		{"unreachable route", addr(10, 9, 1, 1), true, ICMP_HOST_UNREACH, -1},
		{"prohibit route", addr(10, 8, 1, 1), true, ICMP_PKT_FILTERED, -1},
		{"no route, forwarding off", addr(192, 168, 9, 9), false, -1, IPSTATS_MIB_INADDRERRORS},
		{"a way out, forwarding off", addr(10, 0, 1, 2), false, -1, IPSTATS_MIB_INADDRERRORS},
	};
	for (const row &c : rows) {
		t->context = c.what;
		IPV4_DEVCONF(r.f.conf(r.f.sim), FORWARDING) = c.forwarding;
		rt_cache_flush(r.f.net());
		const u64 noroutes = r.stat(IPSTATS_MIB_INNOROUTES);
		const u64 addrerrs = r.stat(IPSTATS_MIB_INADDRERRORS);
		// A new source each row: its bucket is full.
		r.receive(c.dst, addr(10, 0, 0, u8(20 + (&c - rows))));
		icmp_msg m = r.sent(ICMP_DEST_UNREACH);
		if (c.code < 0) {
			EXPECT_FALSE(bool(m));
		} else {
			ASSERT_TRUE(bool(m));
			EXPECT_EQ(int(m.icmph()->code), c.code);
		}
		EXPECT_EQ(r.stat(IPSTATS_MIB_INNOROUTES), noroutes + (c.stat == IPSTATS_MIB_INNOROUTES));
		EXPECT_EQ(r.stat(IPSTATS_MIB_INADDRERRORS), addrerrs + (c.stat == IPSTATS_MIB_INADDRERRORS));
	}
	t->context = nullptr;
}

// One source gets a burst of five errors, then one a second.
OVTEST(route_errors, unreachable_errors_are_rate_limited_per_source)
{
	router r;
	const __be32 nowhere = addr(192, 168, 9, 9);
	int sent = 0;
	for (int i = 0; i < 6; i++) {
		r.receive(nowhere);
		sent += bool(r.sent(ICMP_DEST_UNREACH));
	}
	EXPECT_EQ(sent, 5);
	// Another source has its own bucket.
	r.receive(nowhere, addr(10, 0, 0, 9));
	EXPECT_TRUE(bool(r.sent(ICMP_DEST_UNREACH)));

	time_test::pass_jiffies(HZ - 1);
	r.receive(nowhere);
	EXPECT_FALSE(bool(r.sent(ICMP_DEST_UNREACH)));
	time_test::pass_jiffies(1);
	r.receive(nowhere);
	EXPECT_TRUE(bool(r.sent(ICMP_DEST_UNREACH)));
	r.receive(nowhere);
	EXPECT_FALSE(bool(r.sent(ICMP_DEST_UNREACH)));
}

// A packet forwarded back out of netsim to a gateway on the sender's own
// link: the sender hears of the gateway, then again only after gaps of
// 5 << n jiffies, nine times at most, and again after 5120 quiet jiffies.
OVTEST(route_errors, redirects_back_off_per_host)
{
	router r;
	const __be32 far = addr(10, 5, 0, 9);
	ASSERT_EQ(add_route(r.f.net(), addr(10, 5, 0, 0), 16, RTN_UNICAST, r.f.sim, GATEWAY), 0);
	auto redirected = [&] {
		r.receive(far);
		icmp_msg m = r.sent(ICMP_REDIRECT);
		if (!m)
			return false;
		EXPECT_EQ(int(m.icmph()->code), ICMP_REDIR_HOST);
		EXPECT_EQ(m.icmph()->un.gateway, GATEWAY);
		EXPECT_EQ(m.iph()->daddr, SENDER);
		return true;
	};
	ASSERT_TRUE(redirected());
	EXPECT_FALSE(redirected());
	for (int n = 1; n < 9; n++) {
		t->context = "gap";
		time_test::pass_jiffies(5U << n);
		EXPECT_FALSE(redirected());
		time_test::pass_jiffies(1);
		EXPECT_TRUE(redirected());
	}
	t->context = nullptr;
	// Nine sent: the host ignores them; its packets keep it quiet.
	for (int i = 0; i < 3; i++) {
		time_test::pass_jiffies(5000);
		EXPECT_FALSE(redirected());
	}
	time_test::pass_jiffies(5121);
	EXPECT_TRUE(redirected());

	// Without send_redirects on either side, nothing.
	IPV4_DEVCONF(r.f.conf(r.f.sim), SEND_REDIRECTS) = 0;
	IPV4_DEVCONF(r.f.all(), SEND_REDIRECTS) = 0;
	time_test::pass_jiffies(6000);
	EXPECT_FALSE(redirected());
}

// Consecutive identifiers for one flow within a jiffy, a block for a
// packet of several segments, a random skip below the idle time after a
// pause; every namespace hashes with its own key.
OVTEST(route_errors, identifiers)
{
	net_fixture a, b;
	struct iphdr h = {};
	h.protocol = IPPROTO_UDP;
	auto next = [&](struct net *net, __be32 dst, int segs = 1) {
		h.saddr = addr(10, 0, 0, 1);
		h.daddr = dst;
		__ip_select_ident(net, &h, segs);
		return ntohs(h.id);
	};
	const u16 first = next(a.net(), addr(10, 0, 0, 2));
	EXPECT_EQ(next(a.net(), addr(10, 0, 0, 2), 4), u16(first + 1));
	EXPECT_EQ(next(a.net(), addr(10, 0, 0, 2)), u16(first + 5));

	constexpr int FLOWS = 8;
	u16 last[FLOWS];
	for (int i = 0; i < FLOWS; i++)
		last[i] = next(a.net(), addr(10, 1, 0, u8(i)));
	time_test::pass_jiffies(100);
	int skipped = 0;
	for (int i = 0; i < FLOWS; i++) {
		const u16 skip = u16(next(a.net(), addr(10, 1, 0, u8(i))) - last[i] - 1);
		EXPECT_TRUE(skip < 100);
		skipped += skip != 0;
	}
	EXPECT_TRUE(skipped > 0);

	next(b.net(), addr(10, 0, 0, 2));
	const siphash_key_t &ka = a.net()->ipv4.ip_id_key, &kb = b.net()->ipv4.ip_id_key;
	EXPECT_TRUE(ka.key[0] || ka.key[1]);
	EXPECT_TRUE(ka.key[0] != kb.key[0] || ka.key[1] != kb.key[1]);
}

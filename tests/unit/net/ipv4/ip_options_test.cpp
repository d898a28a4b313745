// IPv4 header options: what parsing accepts and where it points when it
// refuses (packets and socket-given bytes), what receive writes into
// record-route and time stamp options, the options kept in fragments,
// replies' reversed source routes, socket routes' first hop, and the
// rights unprivileged sockets lack.
#include "ipv4_fixture.h"
#include "../../kernel/time/time_fixture.h"
#include "../socket_fixture.h"

#include <ovrin/inet_common.h>
#include <ovrin/inet_sock.h>
#include <uapi/ovrin/rtnetlink.h>

using namespace ipv4test;

namespace {

// A packet from 10.0.0.2 to 10.0.0.1 on dev whose header carries the
// option bytes (padded with end-of-list to a multiple of 4), with the
// control block's optlen set and no route.
struct sk_buff *with_options(struct net_device *dev, const u8 *opts, unsigned int n, __be32 daddr = addr(10, 0, 0, 1),
			     __be32 saddr = addr(10, 0, 0, 2))
{
	unsigned int optlen = (n + 3) & ~3u;
	struct sk_buff *skb = alloc_skb(64 + 60 + 64, GFP_KERNEL);
	skb_reserve(skb, 64);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, 20 + optlen));
	*iph = {};
	iph->version = 4;
	iph->ihl = u8(5 + optlen / 4);
	iph->tot_len = htons(u16(20 + optlen + 8));
	iph->ttl = 64;
	iph->protocol = TEST_PROTO;
	iph->saddr = saddr;
	iph->daddr = daddr;
	u8 *o = reinterpret_cast<u8 *>(iph + 1);
	memset(o, 0, optlen);
	memcpy(o, opts, n);
	ip_send_check(iph);
	memset(skb_put(skb, 8), 0x5A, 8);
	skb_reset_network_header(skb);
	skb->dev = dev;
	skb->skb_iif = dev->ifindex;
	skb->protocol = htons(ETH_P_IP);
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	IPCB(skb)->opt.optlen = u8(optlen);
	return skb;
}

const u8 *opt_bytes(const struct sk_buff *skb)
{
	return skb_network_header(skb) + 20;
}

struct parse_case {
	const char *name;
	u8 opts[40];
	unsigned int n;
	int bad; // offending offset from the header start, or -1
};

// Options right after the 20-byte header: offset 20 is the first kind.
const parse_case packet_cases[] = {
	{"record route, length 6, pointer 4", {IPOPT_RR, 6, 4, 0, 0, 0}, 6, 22},
	{"record route, length 3, pointer 4: full", {IPOPT_RR, 3, 4}, 3, -1},
	{"record route, length 2", {IPOPT_RR, 2}, 2, 21},
	{"record route, pointer 3", {IPOPT_RR, 7, 3}, 7, 22},
	{"two record routes", {IPOPT_RR, 3, 4, IPOPT_RR, 3, 4}, 6, 23},
	{"two time stamps", {IPOPT_TIMESTAMP, 4, 5, 0, IPOPT_TIMESTAMP, 4, 5, 0}, 8, 24},
	{"time stamp, length 3", {IPOPT_TIMESTAMP, 3, 5}, 3, 21},
	{"time stamp, pointer 4", {IPOPT_TIMESTAMP, 8, 4, 0}, 8, 22},
	{"time stamp, slot cut by the length", {IPOPT_TIMESTAMP, 7, 5, 0}, 7, 22},
	{"time stamp with addresses, half a pair left", {IPOPT_TIMESTAMP, 8, 5, 1}, 8, 22},
	{"full time stamp, overflow 15", {IPOPT_TIMESTAMP, 4, 5, 0xF0}, 4, 23},
	{"full time stamp, overflow 14", {IPOPT_TIMESTAMP, 4, 5, 0xE0}, 4, -1},
	{"kind with one byte left", {IPOPT_NOOP, IPOPT_NOOP, IPOPT_NOOP, IPOPT_RR}, 4, 23},
	{"length beyond the area", {IPOPT_RR, 9, 4, 0}, 4, 20},
	{"length 1", {IPOPT_NOOP, 0x42, 1, 0}, 4, 21},
	{"source route, length 2", {IPOPT_LSRR, 2, IPOPT_NOOP, IPOPT_NOOP}, 4, 21},
	{"source route, pointer 3", {IPOPT_SSRR, 7, 3, 1, 2, 3, 4}, 7, 22},
	{"two source routes", {IPOPT_LSRR, 3, 4, IPOPT_SSRR, 3, 4}, 6, 23},
	{"router alert, length 3", {IPOPT_RA, 3, 0}, 3, 21},
	{"security label, length 7", {IPOPT_CIPSO, 7, 0, 0, 0, 1, 0}, 7, 21},
	{"security label, domain 0", {IPOPT_CIPSO, 8, 0, 0, 0, 0, 1, 2}, 8, 22},
	{"security label, tag of length 0", {IPOPT_CIPSO, 10, 0, 0, 0, 1, 1, 0, 0, 0}, 10, 27},
	{"security label, tag past the end", {IPOPT_CIPSO, 10, 0, 0, 0, 1, 1, 5, 0, 0}, 10, 27},
	{"security label, tag at the last byte", {IPOPT_CIPSO, 9, 0, 0, 0, 1, 1, 2, 7}, 9, 28},
	{"security label, sound", {IPOPT_CIPSO, 10, 0, 0, 0, 1, 1, 4, 0, 0}, 10, -1},
	{"unknown kind is skipped", {0x88, 4, 0, 1}, 4, -1},
};

} // namespace

OVTEST(ip_options, parsing_refuses_at_the_offending_byte)
{
	net_fixture f;
	for (const parse_case &c : packet_cases) {
		t->context = c.name;
		struct sk_buff *skb = with_options(f.sim, c.opts, c.n);
		__be32 info = 0;
		int err = __ip_options_compile(f.net(), &IPCB(skb)->opt, skb, &info);
		if (c.bad < 0) {
			EXPECT_EQ(err, 0);
		} else {
			EXPECT_EQ(err, -EINVAL);
			EXPECT_EQ(ntohl(info), u32(c.bad) << 24);
		}
		kfree_skb(skb);
	}
}

OVTEST(ip_options, parsing_records_offsets_and_fills_time_stamps)
{
	net_fixture f;
	// No-op, router alert 0, time stamp (flag 0) with two slots, then an
	// end-of-list followed by stray bytes.
	const u8 opts[] = {IPOPT_NOOP, IPOPT_RA, 4, 0, 0, IPOPT_TIMESTAMP, 12, 5, 0, 0, 0, 0,
			   0,	       0,	 0, 0, 0, IPOPT_END,	   7,  9, 0, 0};
	struct sk_buff *skb = with_options(f.sim, opts, sizeof opts);
	struct ip_options *opt = &IPCB(skb)->opt;
	__be32 before = inet_current_timestamp();
	ASSERT_EQ(__ip_options_compile(f.net(), opt, skb, nullptr), 0);
	EXPECT_EQ(opt->router_alert, 21);
	EXPECT_EQ(opt->ts, 25);
	EXPECT_TRUE(opt->ts_needtime);
	EXPECT_TRUE(opt->is_changed);
	const u8 *o = opt_bytes(skb);
	EXPECT_EQ(o[7], 9); // pointer past the filled slot
	__be32 stamp;
	memcpy(&stamp, o + 9, 4);
	EXPECT_GE(ntohl(stamp), ntohl(before));
	EXPECT_LT(ntohl(stamp), 86400000u);
	// What followed the end of the list is cleared.
	EXPECT_EQ(o[18], 0);
	EXPECT_EQ(o[19], 0);
	kfree_skb(skb);

	// A nonzero router-alert value is not the alert receive looks for;
	// a full time stamp counts its overflow.
	const u8 full[] = {IPOPT_RA, 4, 0, 1, IPOPT_TIMESTAMP, 4, 5, 0x20};
	skb = with_options(f.sim, full, sizeof full);
	opt = &IPCB(skb)->opt;
	ASSERT_EQ(__ip_options_compile(f.net(), opt, skb, nullptr), 0);
	EXPECT_EQ(opt->router_alert, 0);
	EXPECT_EQ(opt_bytes(skb)[7], 0x30);
	EXPECT_FALSE(opt->ts_needtime);
	kfree_skb(skb);
}

OVTEST(ip_options, receive_records_this_hosts_address_and_counts_refusals)
{
	net_fixture f;
	handler h;
	// Record route with room for two addresses, pointer at the first.
	const u8 rr[] = {IPOPT_NOOP, IPOPT_RR, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0};
	struct sk_buff *skb = with_options(f.sim, rr, sizeof rr);
	ip_rcv(skb, f.sim, nullptr, f.sim);
	ASSERT_EQ(h.n, 1);
	const u8 *o = skb_network_header(h.got[0]) + 20;
	EXPECT_EQ(o[3], 8);
	__be32 a;
	memcpy(&a, o + 4, 4);
	EXPECT_EQ(a, addr(10, 0, 0, 1));
	EXPECT_EQ(IPCB(h.got[0])->opt.rr, 21);
	EXPECT_TRUE(IPCB(h.got[0])->opt.rr_needaddr);

	// A malformed option is a header error: never delivered, answered
	// with a parameter problem pointing at the offending byte.
	resolve_peer(f.sim, addr(10, 0, 0, 2));
	const u8 bad[] = {IPOPT_NOOP, IPOPT_RR, 6, 4, 0, 0, 0};
	ip_rcv(with_options(f.sim, bad, sizeof bad), f.sim, nullptr, f.sim);
	EXPECT_EQ(h.n, 1);
	EXPECT_EQ(ipstat(f.net(), IPSTATS_MIB_INHDRERRORS), 1u);
	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.icmph()->type, ICMP_PARAMETERPROB);
	EXPECT_EQ(m.icmph()->code, 0);
	EXPECT_EQ(m.icmph()->un.gateway, htonl(23u << 24));
	EXPECT_EQ(m.iph()->daddr, addr(10, 0, 0, 2));
}

OVTEST(ip_options, receive_follows_a_source_route)
{
	net_fixture f;
	handler h;
	resolve_peer(f.sim, addr(10, 0, 0, 2));
	{
		ovrin::rtnl_guard rtnl;
		IPV4_DEVCONF(f.all(), FORWARDING) = 1;
		IPV4_DEVCONF(f.conf(f.sim), FORWARDING) = 1;
	}
	ASSERT_EQ(add_route(f.net(), addr(192, 168, 1, 0), 24, RTN_UNICAST, f.sim, addr(10, 0, 0, 254)), 0);

	// A strict route through a host that is not its next hop: dropped
	// unsaid while the namespace takes no source routes (its default)...
	const u8 ssrr[] = {IPOPT_SSRR, 7, 4, 172, 16, 0, 1};
	ip_rcv(with_options(f.sim, ssrr, sizeof ssrr, addr(192, 168, 1, 1)), f.sim, nullptr, f.sim);
	EXPECT_FALSE(sent_icmp(f.sim));
	{
		ovrin::rtnl_guard rtnl;
		IPV4_DEVCONF(f.all(), ACCEPT_SOURCE_ROUTE) = 1;
		IPV4_DEVCONF(f.conf(f.sim), ACCEPT_SOURCE_ROUTE) = 1;
	}
	// ... and once it does, the parameter problem points at the
	// destination address.
	ip_rcv(with_options(f.sim, ssrr, sizeof ssrr, addr(192, 168, 1, 1)), f.sim, nullptr, f.sim);
	icmp_msg m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.icmph()->type, ICMP_PARAMETERPROB);
	EXPECT_EQ(m.icmph()->un.gateway, htonl(16u << 24));

	// A loose route arriving here goes on to its next hop: the header
	// still names us, the option records where it is bound.
	const u8 lsrr[] = {IPOPT_LSRR, 11, 4, 10, 0, 0, 1, 192, 168, 1, 1};
	struct sk_buff *skb = with_options(f.sim, lsrr, sizeof lsrr);
	skb->_skb_refdst = 0;
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	ASSERT_EQ(ip_route_input_noref(skb, addr(10, 0, 0, 1), addr(10, 0, 0, 2), 0, f.sim), 0);
	struct ip_options *opt = &IPCB(skb)->opt;
	opt->optlen = 12;
	ASSERT_EQ(ip_options_compile(f.net(), opt, skb), 0);
	ASSERT_EQ(ip_options_rcv_srr(skb, f.sim), 0);
	// The first listed hop is this host too: the header moves on to it
	// and the next one is where the packet goes.
	EXPECT_TRUE(opt->srr_is_hit);
	EXPECT_EQ(opt->nexthop, addr(192, 168, 1, 1));
	EXPECT_EQ(skb_rtable(skb)->rt_type, RTN_UNICAST);
	EXPECT_FALSE(sent_icmp(f.sim));
	// Forwarding sends it to that hop, whose slot now names the
	// address it leaves from.
	ip_forward_options(skb);
	EXPECT_EQ(ip_hdr(skb)->daddr, addr(192, 168, 1, 1));
	const u8 *o = skb_network_header(skb) + 20;
	EXPECT_EQ(o[2], 12);
	__be32 slot;
	memcpy(&slot, o + 7, 4);
	EXPECT_EQ(slot, addr(10, 0, 0, 1));
	EXPECT_EQ(ip_fast_csum(ip_hdr(skb), ip_hdr(skb)->ihl), 0);
	EXPECT_FALSE(opt->is_changed);

	// A route ending at a slot cut short by the length is refused (the
	// answer goes straight back: the sender heads its route).
	const u8 cut[] = {IPOPT_LSRR, 9, 8, 10, 0, 0, 2, 192, 168};
	struct sk_buff *skb2 = with_options(f.sim, cut, sizeof cut);
	ASSERT_EQ(ip_route_input_noref(skb2, addr(10, 0, 0, 1), addr(10, 0, 0, 2), 0, f.sim), 0);
	struct ip_options *opt2 = &IPCB(skb2)->opt;
	ASSERT_EQ(ip_options_compile(f.net(), opt2, skb2), 0);
	EXPECT_EQ(ip_options_rcv_srr(skb2, f.sim), -EINVAL);
	m = sent_icmp(f.sim);
	ASSERT_TRUE(m);
	EXPECT_EQ(m.icmph()->un.gateway, htonl(22u << 24));
	kfree_skb(skb);
	kfree_skb(skb2);
}

OVTEST(ip_options, fragments_keep_only_copied_options)
{
	net_fixture f;
	// Record route (not copied), a loose source route (copied) and a
	// time stamp (not copied), filling the area.
	const u8 opts[] = {
		IPOPT_RR,	 7,	     4, 0,   0,	  0, 0,	   //
		IPOPT_LSRR,	 7,	     4, 192, 168, 1, 1,	   //
		IPOPT_TIMESTAMP, 8,	     5, 0,   0,	  0, 0, 0, //
		IPOPT_NOOP,	 IPOPT_NOOP,
	};
	struct sk_buff *skb = with_options(f.sim, opts, sizeof opts);
	struct ip_options *opt = &IPCB(skb)->opt;
	ASSERT_EQ(__ip_options_compile(f.net(), opt, skb, nullptr), 0);
	EXPECT_EQ(opt->rr, 20);
	ip_options_fragment(skb);
	const u8 *o = opt_bytes(skb);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(o[i], IPOPT_NOOP);
	EXPECT_EQ(memcmp(o + 7, opts + 7, 7), 0);
	for (int i = 14; i < 22; i++)
		EXPECT_EQ(o[i], IPOPT_NOOP);
	EXPECT_EQ(opt->rr, 0);
	EXPECT_EQ(opt->ts, 0);
	EXPECT_FALSE(opt->rr_needaddr || opt->ts_needtime || opt->ts_needaddr);
	EXPECT_EQ(opt->srr, 27);
	kfree_skb(skb);

	// A bad length stops the walk: what is parsed stays as it was.
	const u8 broken[] = {IPOPT_RR, 7, 4, 0, 0, 0, 0, 0x44, 9};
	skb = with_options(f.sim, broken, sizeof broken);
	opt = &IPCB(skb)->opt;
	opt->rr = 20;
	opt->rr_needaddr = 1;
	ip_options_fragment(skb);
	EXPECT_EQ(opt->rr, 20);
	EXPECT_TRUE(opt->rr_needaddr);
	kfree_skb(skb);
}

OVTEST(ip_options, a_socket_route_keeps_its_first_hop_aside_and_ends_at_the_destination)
{
	net_fixture f;
	struct ip_options_rcu *sopt = nullptr;

	// Length 7: one address, which is the first hop.
	u8 one[] = {IPOPT_LSRR, 7, 4, 192, 168, 1, 1};
	ASSERT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(one), sizeof one), 0);
	ASSERT_TRUE(sopt != nullptr);
	EXPECT_EQ(sopt->opt.optlen, 8);
	EXPECT_EQ(sopt->opt.faddr, addr(192, 168, 1, 1));
	EXPECT_EQ(sopt->opt.srr, 20);
	EXPECT_EQ(sopt->opt.__data[7], IPOPT_END);

	// A packet built with it carries the final destination in the slot.
	struct sk_buff *skb = with_options(f.sim, nullptr, 0);
	skb_put(skb, 8);
	ip_hdr(skb)->ihl = 7;
	ip_options_build(skb, &sopt->opt, addr(172, 16, 0, 9), nullptr, 0);
	const u8 *o = opt_bytes(skb);
	EXPECT_EQ(o[0], IPOPT_LSRR);
	__be32 last;
	memcpy(&last, o + 3, 4);
	EXPECT_EQ(last, addr(172, 16, 0, 9));
	kfree_skb(skb);

	// Two addresses: the second moves up to the first slot.
	u8 two[] = {IPOPT_SSRR, 11, 4, 192, 168, 1, 1, 192, 168, 2, 2};
	ASSERT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(two), sizeof two), 0);
	EXPECT_EQ(sopt->opt.faddr, addr(192, 168, 1, 1));
	EXPECT_TRUE(sopt->opt.is_strictroute);
	EXPECT_EQ(sopt->opt.__data[3], 192);
	EXPECT_EQ(sopt->opt.__data[5], 2);

	// Refusals leave the installed options alone.
	struct ip_options_rcu *kept = sopt;
	u8 uneven[] = {IPOPT_LSRR, 8, 4, 1, 2, 3, 4, 5};
	EXPECT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(uneven), sizeof uneven), -EINVAL);
	u8 late[] = {IPOPT_LSRR, 7, 8, 1, 2, 3, 4};
	EXPECT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(late), sizeof late), -EINVAL);
	u8 big[44] = {};
	EXPECT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(big), sizeof big), -EINVAL);
	{
		socktest::user_limit limit;
		EXPECT_EQ(ip_options_get(f.net(), &sopt, USER_SOCKPTR(socktest::user_limit::bad()), 4), -EFAULT);
	}
	EXPECT_TRUE(sopt == kept);
	kfree(sopt);
}

OVTEST(ip_options, unprivileged_sockets_get_only_the_plain_kinds)
{
	net_fixture f;
	struct {
		const char *name;
		u8 opts[12];
		unsigned int n;
		bool needs_raw;
	} cases[] = {
		{"record route", {IPOPT_RR, 7, 4, 0, 0, 0, 0}, 7, false},
		{"time stamp, addresses", {IPOPT_TIMESTAMP, 12, 5, 1}, 12, false},
		{"time stamp, prespecified", {IPOPT_TIMESTAMP, 12, 5, 3, 10, 9, 9, 9}, 12, false},
		{"time stamp, flag 2", {IPOPT_TIMESTAMP, 8, 5, 2}, 8, true},
		{"router alert", {IPOPT_RA, 4, 0, 0}, 4, false},
		{"stream identifier", {0x88, 4, 0, 1}, 4, true},
		{"security label", {IPOPT_CIPSO, 8, 0, 0, 0, 1, 1, 2}, 8, true},
	};
	for (auto &c : cases) {
		t->context = c.name;
		struct ip_options_rcu *sopt = nullptr;
		{
			time_test::without_capability nocap(CAP_NET_RAW);
			EXPECT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(c.opts), int(c.n)),
				  c.needs_raw ? -EINVAL : 0);
		}
		kfree(sopt);
		sopt = nullptr;
		EXPECT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(c.opts), int(c.n)), 0);
		kfree(sopt);
	}
}

OVTEST(ip_options, a_reply_reverses_the_route_it_came_by)
{
	net_fixture f;
	// Came from 10.0.0.2 by way of 172.16.0.1 and 172.16.0.2 (both used:
	// pointer 12), with a record route that has room for two.
	const u8 opts[] = {IPOPT_LSRR, 11, 12, 172, 16, 0, 1, 172, 16, 0, 2, IPOPT_RR, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0};
	struct sk_buff *skb = with_options(f.sim, opts, sizeof opts);
	struct ip_options *sopt = &IPCB(skb)->opt;
	ASSERT_EQ(__ip_options_compile(f.net(), sopt, skb, nullptr), 0);
	struct ip_options_data reply;
	ASSERT_EQ(__ip_options_echo(f.net(), &reply.opt.opt, skb, sopt), 0);
	struct ip_options *d = &reply.opt.opt;
	EXPECT_EQ(d->optlen % 4, 0);
	EXPECT_EQ(d->rr, 20);
	EXPECT_TRUE(d->rr_needaddr);
	EXPECT_EQ(d->__data[2], 12); // the slot parsing filled, then one for the reply
	EXPECT_EQ(d->faddr, addr(172, 16, 0, 2));
	// The last hop is the reply's first; the earlier hops follow in
	// reverse, and a last slot is left for the final destination.
	EXPECT_EQ(d->srr, 31);
	EXPECT_EQ(d->optlen, 24);
	const u8 *r = d->__data + 11;
	EXPECT_EQ(r[0], IPOPT_LSRR);
	EXPECT_EQ(r[1], 11);
	EXPECT_EQ(r[2], 4);
	__be32 hop;
	memcpy(&hop, r + 3, 4);
	EXPECT_EQ(hop, addr(172, 16, 0, 1));
	kfree_skb(skb);

	// A route whose first slot is the sender's own address drops it:
	// only the final destination's slot is left.
	const u8 self[] = {IPOPT_SSRR, 11, 12, 10, 0, 0, 2, 172, 16, 0, 2};
	skb = with_options(f.sim, self, sizeof self);
	sopt = &IPCB(skb)->opt;
	ASSERT_EQ(__ip_options_compile(f.net(), sopt, skb, nullptr), 0);
	ASSERT_EQ(__ip_options_echo(f.net(), &reply.opt.opt, skb, sopt), 0);
	EXPECT_EQ(d->srr, 20);
	EXPECT_EQ(d->__data[1], 7);
	EXPECT_TRUE(d->is_strictroute);
	EXPECT_EQ(d->faddr, addr(172, 16, 0, 2));
	kfree_skb(skb);
}

OVTEST(ip_options, undo_restores_what_a_socket_gave)
{
	net_fixture f;
	u8 bytes[] = {IPOPT_LSRR, 11, 4, 192, 168, 1, 1, 192, 168, 2, 2, IPOPT_NOOP, IPOPT_RR, 7, 4, 0, 0, 0, 0};
	struct ip_options_rcu *sopt = nullptr;
	ASSERT_EQ(ip_options_get(f.net(), &sopt, KERNEL_SOCKPTR(bytes), sizeof bytes), 0);
	ip_options_undo(&sopt->opt);
	EXPECT_EQ(memcmp(sopt->opt.__data, bytes, sizeof bytes), 0);
	kfree(sopt);
}

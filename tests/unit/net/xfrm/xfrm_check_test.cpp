// The receive side of the policies: a packet's flow key, the check of
// the transforms it went through against its inbound policy (with its
// counters), and the gate the receive paths put in front of it.
#include "xfrm_fixture.h"
#include "../../security/hook_fixture.h"

#include <ovrin/ip.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

namespace {

unsigned long counter(struct net *net, int field)
{
	return static_cast<struct ovrin_xfrm_mib *>(net->mib.xfrm_statistics)->mibs[field];
}

// An IPv4 packet from 10.0.0.1 to 10.0.0.2 of proto with the given
// transport bytes behind its header, on dev.
struct sk_buff *packet(struct net_device *dev, u8 proto, const u8 *th, unsigned int thlen, __be16 frag_off = 0)
{
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 64);
	skb->dev = dev;
	skb_reset_network_header(skb);
	auto *iph = static_cast<struct iphdr *>(skb_put(skb, sizeof(struct iphdr)));
	*iph = {};
	iph->version = 4;
	iph->ihl = 5;
	iph->ttl = 64;
	iph->tos = 0x2b;
	iph->protocol = proto;
	iph->frag_off = frag_off;
	iph->saddr = addr(10, 0, 0, 1);
	iph->daddr = addr(10, 0, 0, 2);
	skb_set_transport_header(skb, sizeof(struct iphdr));
	if (thlen)
		memcpy(skb_put(skb, thlen), th, thlen);
	iph->tot_len = htons(u16(skb->len));
	// The receive paths look at the packet from its transport header on.
	__skb_pull(skb, sizeof(struct iphdr));
	return skb;
}

} // namespace

// What the key of a received packet holds, by protocol: ports (swapped
// for the reverse flow), ICMP type and code, the SPI of ESP and AH (the
// second word), IPComp's 16-bit index, a GRE key behind a checksum; a
// fragment keeps only its protocol; the TOS loses its congestion bits.
OVTEST(xfrm_check, flow_keys_of_received_packets)
{
	own_net n;
	static const struct {
		const char *what;
		u8 proto;
		u8 th[12];
		unsigned int len;
		bool reverse;
		bool fragment;
		__be32 uli;
	} cases[] = {
		{"udp ports", IPPROTO_UDP, {0x12, 0x34, 0x00, 0x35}, 4, false, false, htonl(0x00351234)},
		{"udp reverse", IPPROTO_UDP, {0x12, 0x34, 0x00, 0x35}, 4, true, false, htonl(0x12340035)},
		{"tcp fragment", IPPROTO_TCP, {0x12, 0x34, 0x00, 0x35}, 4, false, true, 0},
		{"icmp", IPPROTO_ICMP, {8, 3}, 2, false, false, htonl(0x08030000)},
		{"esp", 50, {0xaa, 0xbb, 0xcc, 0xdd, 0, 0, 0, 1}, 8, false, false, htonl(0xaabbccdd)},
		{"ah", 51, {4, 1, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd}, 8, false, false, htonl(0xaabbccdd)},
		{"ipcomp", 108, {4, 0, 0x12, 0x34}, 4, false, false, htonl(0x1234)},
		{"gre key behind checksum",
		 47,
		 {0xa0, 0, 0x08, 0, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef},
		 12,
		 false,
		 false,
		 htonl(0xdeadbeef)},
		{"gre without key", 47, {0x80, 0, 0x08, 0, 0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef}, 12, false, false, 0},
		{"short udp", IPPROTO_UDP, {0x12, 0x34}, 2, false, false, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct sk_buff *skb = packet(n.lo(), c.proto, c.th, c.len, c.fragment ? htons(IP_MF) : 0);
		struct flowi fl;
		memset(&fl, 0xff, sizeof fl);
		ASSERT_EQ(__xfrm_decode_session(skb, &fl, AF_INET, c.reverse), 0);
		EXPECT_EQ(fl.u.ip4.flowi4_proto, c.proto);
		EXPECT_EQ(fl.u.ip4.flowi4_tos, 0x28);
		EXPECT_EQ(fl.u.ip4.saddr, c.reverse ? addr(10, 0, 0, 2) : addr(10, 0, 0, 1));
		EXPECT_EQ(fl.u.ip4.daddr, c.reverse ? addr(10, 0, 0, 1) : addr(10, 0, 0, 2));
		EXPECT_EQ(fl.u.ip4.uli.spi, c.uli);
		kfree_skb(skb);
	}
	t->context = nullptr;
	struct sk_buff *skb = packet(n.lo(), IPPROTO_UDP, nullptr, 0);
	struct flowi fl;
	EXPECT_EQ(__xfrm_decode_session(skb, &fl, AF_INET6 + 1, 0), -EAFNOSUPPORT);
	kfree_skb(skb);
}

namespace {

// An IPv6 packet 2001:db8::1 -> 2001:db8::2 whose header chain starts
// with nexthdr and continues with the given bytes.
struct sk_buff *packet6(struct net_device *dev, u8 nexthdr, const u8 *rest, unsigned int len)
{
	struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
	skb_reserve(skb, 64);
	skb->dev = dev;
	skb_reset_network_header(skb);
	u8 *h = static_cast<u8 *>(skb_put(skb, 40));
	memset(h, 0, 40);
	h[0] = 0x60;
	h[4] = u8(len >> 8);
	h[5] = u8(len);
	h[6] = nexthdr;
	h[7] = 64;
	static const u8 src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	static const u8 dst[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
	memcpy(h + 8, src, 16);
	memcpy(h + 24, dst, 16);
	if (len)
		memcpy(skb_put(skb, len), rest, len);
	__skb_pull(skb, 40);
	return skb;
}

} // namespace

// The IPv6 key: the extension headers (hop-by-hop, routing, destination
// options, fragment) are walked to the upper layer, whose ports, ICMPv6
// type and code, mobility header type or GRE key are taken unless a
// fragment header came first; a chain cut short leaves protocol 0.
OVTEST(xfrm_check, ipv6_flow_keys)
{
	own_net n;
	// A hop-by-hop header of 16 bytes, then UDP.
	static const u8 hop_udp[] = {17, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x00, 0x35};
	static const u8 frag_udp[] = {17, 0, 0, 1, 0, 0, 0, 9, 0x12, 0x34, 0x00, 0x35};
	static const u8 dst_icmp[] = {58, 0, 0, 0, 0, 0, 0, 0, 128, 0};
	static const u8 rt_mh[] = {135, 0, 0, 0, 0, 0, 0, 0, 59, 0, 5, 0};
	static const struct {
		const char *what;
		u8 nexthdr;
		const u8 *rest;
		unsigned int len;
		bool reverse;
		u8 proto;
		__be32 uli;
	} cases[] = {
		{"udp behind hop-by-hop", 0, hop_udp, sizeof hop_udp, false, 17, htonl(0x00351234)},
		{"reverse", 0, hop_udp, sizeof hop_udp, true, 17, htonl(0x12340035)},
		{"udp behind a fragment header", 44, frag_udp, sizeof frag_udp, false, 17, 0},
		{"icmpv6 behind destination options", 60, dst_icmp, sizeof dst_icmp, false, 58, htonl(0x80000000)},
		{"mobility header behind routing", 43, rt_mh, sizeof rt_mh, false, 135, htonl(0x05000000)},
		{"esp", 50, frag_udp, sizeof frag_udp, false, 50, 0},
		{"hop-by-hop cut short", 0, hop_udp, 1, false, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		struct sk_buff *skb = packet6(n.lo(), c.nexthdr, c.rest, c.len);
		struct flowi fl;
		memset(&fl, 0xff, sizeof fl);
		ASSERT_EQ(__xfrm_decode_session(skb, &fl, AF_INET6, c.reverse), 0);
		EXPECT_EQ(fl.u.ip6.__fl_common.flowic_proto, c.proto);
		EXPECT_EQ(fl.u.ip6.saddr[3], c.reverse ? htonl(2) : htonl(1));
		EXPECT_EQ(fl.u.ip6.daddr[3], c.reverse ? htonl(1) : htonl(2));
		EXPECT_EQ(fl.u.ip6.daddr[0], htonl(0x20010db8));
		EXPECT_EQ(fl.u.ip6.uli.spi, c.uli);
		kfree_skb(skb);
	}
	t->context = nullptr;
}

namespace {

// One inbound check: the policies of the namespace (a main one and
// optionally a sub one with its own templates), the states the packet
// went through, innermost last, and what the check must find.
struct check_case {
	const char *what;
	int main_tmpls;	   // -1: no policy, -2: a blocking one
	int sub_tmpls;	   // 0: no sub policy
	bool optional;	   // the main policy's templates are optional
	int states;	   // transport states applied, outermost first,
			   // for the templates from the last to the first
	bool extra_tunnel; // a tunnel-mode state applied last
	bool wrong_selector;
	int verdict;
	int counter; // -1: none moves
};

struct xfrm_policy *policy_with(struct net *net, u8 type, int ntmpl, u32 first_reqid, bool optional, u32 priority)
{
	struct xfrm_policy *p = make_policy(net, {.priority = priority, .type = type});
	if (!p)
		return nullptr;
	p->xfrm_nr = u8(ntmpl < 0 ? 0 : ntmpl);
	p->action = ntmpl == -2 ? XFRM_POLICY_BLOCK : XFRM_POLICY_ALLOW;
	for (int i = 0; i < p->xfrm_nr; i++) {
		struct xfrm_tmpl *t = &p->xfrm_vec[i];
		t->id.proto = IPPROTO_ESP;
		t->reqid = first_reqid + u32(i);
		t->mode = XFRM_MODE_TRANSPORT;
		t->encap_family = AF_INET;
		t->allalgs = 1;
		t->optional = optional;
	}
	return p;
}

} // namespace

// Six templates are what a policy may hold: six transport states
// satisfy them; seven templates (a sub policy's four and its main
// policy's three) cannot be matched at all.  Missing, blocking,
// unsatisfied and surplus cases each refuse with their own counter.
OVTEST(xfrm_check, inbound_check_against_the_applied_states)
{
	static const check_case cases[] = {
		{"six templates, six states", 6, 0, false, 6, false, false, 1, -1},
		{"seven templates over two policies", 3, 4, false, 6, false, false, 0, OVRIN_MIB_XFRMINBUFFERERROR},
		{"one template, one state", 1, 0, false, 1, false, false, 1, -1},
		{"optional transport template, nothing applied", 1, 0, true, 0, false, false, 1, -1},
		{"mandatory template, nothing applied", 1, 0, false, 0, false, false, 0, OVRIN_MIB_XFRMINTMPLMISMATCH},
		{"a surplus tunnel state", 1, 0, false, 1, true, false, 0, OVRIN_MIB_XFRMINTMPLMISMATCH},
		{"no policy, a tunnel state applied", -1, 0, false, 0, true, false, 0, OVRIN_MIB_XFRMINNOPOLS},
		{"no policy, a transport state applied", -1, 0, false, 1, false, false, 1, -1},
		{"a blocking policy", -2, 0, false, 0, false, false, 0, OVRIN_MIB_XFRMINPOLBLOCK},
		{"a state for other traffic", 1, 0, false, 1, false, true, 0, OVRIN_MIB_XFRMINSTATEMISMATCH},
	};
	for (const auto &c : cases) {
		t->context = c.what;
		own_net n;
		if (c.main_tmpls != -1) {
			struct xfrm_policy *p =
				policy_with(n.net, XFRM_POLICY_TYPE_MAIN, c.main_tmpls, 1, c.optional, 0);
			ASSERT_TRUE(p != nullptr);
			ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, p, 0), 0);
		}
		if (c.sub_tmpls) {
			struct xfrm_policy *p = policy_with(n.net, XFRM_POLICY_TYPE_SUB, c.sub_tmpls, 10, false, 0);
			ASSERT_TRUE(p != nullptr);
			ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_IN, p, 0), 0);
		}
		const u8 udp[8] = {0x12, 0x34, 0x00, 0x35};
		struct sk_buff *skb = packet(n.lo(), IPPROTO_UDP, udp, sizeof udp);
		const int total = c.states + (c.extra_tunnel ? 1 : 0);
		if (total) {
			struct sec_path *sp = secpath_set(skb);
			ASSERT_TRUE(sp != nullptr);
			for (int i = 0; i < total; i++) {
				const bool tunnel = i == c.states;
				struct xfrm_state *x = make_state(
					n.net, {.spi = 0x100u + u32(i),
						.reqid = tunnel ? 99u : u32(c.states - i),
						.mode = u8(tunnel ? XFRM_MODE_TUNNEL : XFRM_MODE_TRANSPORT)});
				ASSERT_TRUE(x != nullptr);
				if (c.wrong_selector) {
					x->sel.family = AF_INET;
					x->sel.daddr.a4 = addr(10, 9, 9, 9);
					x->sel.prefixlen_d = 32;
				}
				sp->xvec[sp->len++] = x;
			}
		}
		unsigned long before[__OVRIN_MIB_XFRMMAX];
		for (int f = 0; f < __OVRIN_MIB_XFRMMAX; f++)
			before[f] = counter(n.net, f);
		EXPECT_EQ(xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb), c.verdict);
		for (int f = 0; f < __OVRIN_MIB_XFRMMAX; f++)
			EXPECT_EQ(counter(n.net, f) - before[f], f == c.counter ? 1ul : 0ul);
		if (c.verdict && total && c.main_tmpls > 0)
			EXPECT_EQ(skb_sec_path(skb)->verified_cnt, c.states);
		// The states go with the packet's path; they were never linked.
		if (struct sec_path *sp = skb_sec_path(skb))
			for (int i = 0; i < sp->len; i++)
				sp->xvec[i]->km.state = XFRM_STATE_DEAD;
		kfree_skb(skb);
		xfrm_policy_flush(n.net, XFRM_POLICY_TYPE_MAIN, false);
		xfrm_policy_flush(n.net, XFRM_POLICY_TYPE_SUB, false);
		settle();
	}
	t->context = nullptr;
}

// The gate: a plain packet where only output policies exist passes
// without a check; with inbound blocking by default it is checked and
// refused; a device whose policy checks are off lets it through.
OVTEST(xfrm_check, the_receive_paths_gate)
{
	own_net n;
	struct xfrm_policy *p = policy_with(n.net, XFRM_POLICY_TYPE_MAIN, 1, 1, false, 0);
	ASSERT_TRUE(p != nullptr);
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, p, 0), 0);
	const u8 udp[8] = {0x12, 0x34, 0x00, 0x35};
	struct sk_buff *skb = packet(n.lo(), IPPROTO_UDP, udp, sizeof udp);
	const unsigned long nopols = counter(n.net, OVRIN_MIB_XFRMINNOPOLS);
	EXPECT_EQ(xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb), 1);
	EXPECT_EQ(counter(n.net, OVRIN_MIB_XFRMINNOPOLS), nopols);
	n.net->xfrm.policy_default[XFRM_POLICY_IN] = XFRM_USERPOLICY_BLOCK;
	EXPECT_EQ(xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb), 0);
	EXPECT_EQ(counter(n.net, OVRIN_MIB_XFRMINNOPOLS), nopols + 1);
	IPCB(skb)->flags |= IPCB_NOPOLICY;
	EXPECT_EQ(xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb), 1);
	n.net->xfrm.policy_default[XFRM_POLICY_IN] = XFRM_USERPOLICY_ACCEPT;
	kfree_skb(skb);
	xfrm_policy_flush(n.net, XFRM_POLICY_TYPE_MAIN, false);
	settle();
}

// Decoding a packet's flow asks the security module for the flow's
// security id, and a refusal comes back to the caller.
OVTEST(xfrm_check, the_decoded_flow_takes_the_modules_security_id_or_its_refusal)
{
	own_net n;
	static constinit int answer = 0;
	static constinit int ckall_seen = -1;
	qfxtest::hook label(QFX_HOOK_INIT(xfrm_decode_session, [](struct sk_buff *, u32 *secid, int ckall) {
		ckall_seen = ckall;
		*secid = 42;
		return answer;
	}));
	static const int answers[] = {0, -EACCES};
	for (int a : answers) {
		answer = a;
		struct sk_buff *skb = packet(n.lo(), IPPROTO_UDP, nullptr, 0);
		struct flowi fl;
		memset(&fl, 0, sizeof fl);
		EXPECT_EQ(__xfrm_decode_session(skb, &fl, AF_INET, 0), a);
		EXPECT_EQ(fl.u.__fl_common.flowic_secid, 42u);
		EXPECT_EQ(ckall_seen, 1);
		kfree_skb(skb);
	}
}

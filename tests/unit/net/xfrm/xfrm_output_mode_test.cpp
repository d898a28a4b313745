// The outer headers the output engine builds, and packets through whole
// bundles: the IPv4 tunnel header's
// TOS, congestion and fragment fields by the state's flags, the BEET
// header with its pseudo-header, the transport header's placement, and the
// too-big refusal before encapsulation.
#include "xfrm_fixture.h"
#include "../ipv4/ipv4_fixture.h"

#include <ovrin/ip.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>

using namespace xfrmtest;

namespace {

struct bed {
	own_net n;
	test_types types;
	struct dst_entry *route = nullptr;
	bed()
	{
		struct flowi4 fl4 = {};
		fl4.daddr = addr(127, 0, 0, 1);
		struct rtable *rt = ip_route_output_key(n.net, &fl4);
		route = IS_ERR(rt) ? nullptr : &rt->dst;
	}
	~bed()
	{
		if (route)
			dst_release(route);
		settle();
	}
	bed(const bed &) = delete;

	struct xfrm_state *state(u8 mode, u8 flags, u32 extra_flags)
	{
		struct xfrm_state *x = make_state(n.net, {.mode = mode});
		if (!x)
			return nullptr;
		x->sel.family = AF_INET;
		x->props.flags = flags;
		x->props.extra_flags = extra_flags;
		if (__xfrm_init_state(x, true, false)) {
			drop_state(x);
			return nullptr;
		}
		x->props.header_len = mode == XFRM_MODE_TUNNEL ? 28 : 8;
		return x;
	}

	// An IPv4 packet of len bytes in all, data at its header, on the route.
	struct sk_buff *packet(u8 tos, bool df, unsigned int len = 60)
	{
		struct sk_buff *skb = alloc_skb(len + 256, GFP_KERNEL);
		skb_reserve(skb, 128);
		skb_reset_network_header(skb);
		auto *iph = static_cast<struct iphdr *>(skb_put(skb, len));
		memset(iph, 0x33, len);
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->tos = tos;
		iph->ttl = 9;
		iph->protocol = IPPROTO_UDP;
		iph->frag_off = df ? htons(IP_DF) : 0;
		iph->saddr = addr(192, 168, 1, 1);
		iph->daddr = addr(192, 168, 1, 2);
		iph->tot_len = htons(u16(len));
		skb_set_transport_header(skb, sizeof(struct iphdr));
		skb->protocol = htons(ETH_P_IP);
		skb_dst_set(skb, dst_clone(route));
		return skb;
	}
};

} // namespace

// The outer TOS keeps the inner DSCP unless the state refuses it; an inner
// CE becomes ECT(0) outside, and a state without congestion marking
// clears the field; DF is copied unless the state turns path MTU
// discovery off.
OVTEST(xfrm_output_mode, the_ipv4_tunnel_header)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	struct {
		u8 flags;
		u32 extra_flags;
		u8 inner_tos;
		bool df;
		u8 want_tos;
		__be16 want_frag;
	} cases[] = {
		{0, 0, 0xb8 | 0x03, true, 0xb8 | 0x02, htons(IP_DF)},
		{0, 0, 0xb8 | 0x01, false, 0xb8 | 0x01, 0},
		{0, XFRM_SA_XFLAG_DONT_ENCAP_DSCP, 0xb8 | 0x01, true, 0x01, htons(IP_DF)},
		{XFRM_STATE_NOECN, 0, 0xb8 | 0x03, true, 0xb8, htons(IP_DF)},
		{XFRM_STATE_NOPMTUDISC, 0, 0x00, true, 0x00, 0},
	};
	for (const auto &c : cases) {
		struct xfrm_state *x = b.state(XFRM_MODE_TUNNEL, c.flags, c.extra_flags);
		ASSERT_TRUE(x != nullptr);
		struct sk_buff *skb = b.packet(c.inner_tos, c.df);
		unsigned char *inner = skb->data;
		EXPECT_EQ(pktgen_xfrm_outer_mode_output(x, skb), 0);
		const struct iphdr *top = ip_hdr(skb);
		EXPECT_EQ(top->tos, c.want_tos);
		EXPECT_EQ(top->frag_off, c.want_frag);
		EXPECT_EQ(top->protocol, IPPROTO_IPIP);
		EXPECT_EQ(top->ttl, u8(b.n.net->ipv4.sysctl_ip_default_ttl));
		EXPECT_EQ(top->saddr, addr(10, 0, 0, 1));
		EXPECT_EQ(top->daddr, addr(10, 0, 0, 2));
		// The transform's header goes between the two IP headers.
		EXPECT_EQ(skb_network_header(skb) + 28, inner);
		EXPECT_EQ(skb_transport_header(skb), skb_network_header(skb) + 20);
		// The inner header itself is untouched.
		EXPECT_EQ(reinterpret_cast<const struct iphdr *>(inner)->tos, c.inner_tos);
		kfree_skb(skb);
		drop_state(x);
	}
}

// Transport mode moves the IP header in front, leaving the transform's
// header room between it and the payload.
OVTEST(xfrm_output_mode, transport_makes_room_behind_the_ip_header)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	struct xfrm_state *x = b.state(XFRM_MODE_TRANSPORT, 0, 0);
	ASSERT_TRUE(x != nullptr);
	struct sk_buff *skb = b.packet(0, false);
	unsigned char *payload = skb->data + 20;
	struct iphdr saved = *ip_hdr(skb);
	EXPECT_EQ(pktgen_xfrm_outer_mode_output(x, skb), 0);
	EXPECT_EQ(skb->data, payload);
	EXPECT_EQ(skb_network_header(skb), payload - 28);
	EXPECT_EQ(skb_transport_header(skb), payload - 8);
	EXPECT_EQ(memcmp(ip_hdr(skb), &saved, sizeof(saved)), 0);
	kfree_skb(skb);
	drop_state(x);
}

// BEET keeps one IPv4 header, made of the inner one's fields and the
// state's addresses, with the transform's header right behind it; the
// inner options follow a pseudo-header that pads them to 8 bytes; an
// inner fragment is refused.
OVTEST(xfrm_output_mode, the_ipv4_beet_header)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	const struct {
		unsigned int optlen;
		bool fragment;
		int result;
		u8 padlen;
	} cases[] = {
		{0, false, 0, 0}, {4, false, 0, 0}, {8, false, 0, 4}, {12, false, 0, 0}, {0, true, -EAFNOSUPPORT, 0},
	};
	for (const auto &c : cases) {
		struct xfrm_state *x = b.state(XFRM_MODE_BEET, 0, 0);
		ASSERT_TRUE(x != nullptr);
		// The transform's 8 bytes and the pseudo-header's most.
		x->props.header_len = 8 + 8;
		struct sk_buff *skb = b.packet(0x28, true, 60);
		struct iphdr *iph = ip_hdr(skb);
		iph->ihl = u8(5 + c.optlen / 4);
		iph->id = htons(0x1234);
		if (c.fragment)
			iph->frag_off |= htons(IP_MF);
		u8 *opts = skb->data + 20;
		for (unsigned int i = 0; i < c.optlen; i++)
			opts[i] = u8(0xa0 + i);
		const struct iphdr inner = *iph;
		u8 rest[60];
		memcpy(rest, opts, sizeof rest - 20);
		EXPECT_EQ(pktgen_xfrm_outer_mode_output(x, skb), c.result);
		if (!c.result) {
			const struct iphdr *top = ip_hdr(skb);
			EXPECT_EQ(top->version, 4);
			EXPECT_EQ(top->ihl, 5);
			EXPECT_EQ(top->protocol, c.optlen ? 94 : IPPROTO_UDP);
			EXPECT_EQ(top->tos, inner.tos);
			EXPECT_EQ(top->id, inner.id);
			EXPECT_EQ(top->frag_off, inner.frag_off);
			EXPECT_EQ(top->ttl, inner.ttl);
			EXPECT_EQ(top->saddr, addr(10, 0, 0, 1));
			EXPECT_EQ(top->daddr, addr(10, 0, 0, 2));
			// The transform's header between the IP header and the data.
			EXPECT_EQ(skb_transport_header(skb), skb_network_header(skb) + 20);
			EXPECT_EQ(skb->data, skb_network_header(skb) + 28);
			const u8 *d = skb->data;
			if (c.optlen) {
				EXPECT_EQ(d[0], IPPROTO_UDP);
				EXPECT_EQ(d[1], c.optlen / 8);
				EXPECT_EQ(d[2], c.padlen);
				for (unsigned int i = 0; i < c.padlen; i++)
					EXPECT_EQ(d[4 + i], 1);
				d += 4 + c.padlen;
				EXPECT_EQ((4 + c.padlen + c.optlen) % 8, 0u);
			}
			// The options, then the payload, as they were.
			EXPECT_EQ(memcmp(d, rest, sizeof rest - 20), 0);
		}
		kfree_skb(skb);
		drop_state(x);
	}
}

// A DF packet longer than the route's MTU is refused before it is
// encapsulated; one without DF is not.
OVTEST(xfrm_output_mode, a_packet_too_big_for_the_route)
{
	bed b;
	ASSERT_TRUE(b.route != nullptr);
	struct xfrm_state *x = b.state(XFRM_MODE_TUNNEL, 0, 0);
	ASSERT_TRUE(x != nullptr);
	netdevtest::scoped_value small(b.n.lo()->mtu, 200u);
	ASSERT_TRUE(dst_mtu(b.route) < 300);
	struct sk_buff *big = b.packet(0, true, 300);
	EXPECT_EQ(pktgen_xfrm_outer_mode_output(x, big), -EMSGSIZE);
	kfree_skb(big);
	struct sk_buff *fragmentable = b.packet(0, false, 300);
	EXPECT_EQ(pktgen_xfrm_outer_mode_output(x, fragmentable), 0);
	kfree_skb(fragmentable);
	drop_state(x);
}

namespace {

// ESP without a cipher on output: the 8-byte header (SPI, sequence
// number) in the room the mode left, in the order states are applied.
u32 applied[8];
int n_applied;
int output_fails;

int null_output(struct xfrm_state *x, struct sk_buff *skb)
{
	if (output_fails)
		return output_fails;
	__be32 h[2] = {x->id.spi, htonl(XFRM_SKB_CB(skb)->seq.output.low)};
	memcpy(skb_transport_header(skb), h, sizeof(h));
	ip_hdr(skb)->protocol = IPPROTO_ESP;
	__skb_push(skb, unsigned(skb->data - skb_network_header(skb)));
	applied[n_applied++] = ntohl(x->id.spi);
	return 0;
}

int null_output_init(struct xfrm_state *x)
{
	x->props.header_len = 8;
	return 0;
}

constinit struct xfrm_type output_esp = {
	.description = "null-esp-output",
	.proto = IPPROTO_ESP,
	.flags = XFRM_TYPE_REPLAY_PROT,
	.init_state = null_output_init,
	.output = null_output,
};

} // namespace

// Two transport states of one bundle are applied in one pass, each
// numbering the packet, before the plain route sends it; a state gone
// invalid, an exhausted sequence space and a failing transform each drop
// the packet with their own counter.
OVTEST(xfrm_output_mode, packets_through_a_bundle)
{
	ipv4test::net_fixture f;
	struct net *net = f.net();
	test_types types;
	struct xfrm_state_afinfo *afinfo = xfrm_state_get_afinfo(AF_INET);
	rcu_read_unlock();
	const struct xfrm_type *old_esp = afinfo->type_esp;
	afinfo->type_esp = &output_esp;

	struct xfrm_policy *pol = make_policy(net, {});
	ASSERT_TRUE(pol != nullptr);
	pol->xfrm_nr = 2;
	for (int i = 0; i < 2; i++) {
		pol->xfrm_vec[i].id.proto = IPPROTO_ESP;
		pol->xfrm_vec[i].reqid = u32(i + 1);
		pol->xfrm_vec[i].mode = XFRM_MODE_TRANSPORT;
		pol->xfrm_vec[i].encap_family = AF_INET;
	}
	ASSERT_EQ(xfrm_policy_insert(XFRM_POLICY_OUT, pol, 0), 0);
	struct xfrm_state *states[2];
	for (int i = 0; i < 2; i++) {
		states[i] = make_state(net, {.spi = u32(0x900 + i), .reqid = u32(i + 1)});
		ASSERT_TRUE(states[i] != nullptr);
		states[i]->sel.family = AF_INET;
		ASSERT_EQ(xfrm_init_state(states[i]), 0);
		xfrm_state_hold(states[i]);
		ASSERT_EQ(xfrm_state_add(states[i]), 0);
	}

	struct flowi fl = {};
	fl.u.ip4.daddr = addr(10, 0, 0, 2);
	fl.u.ip4.saddr = addr(10, 0, 0, 1);
	fl.flowi_proto = IPPROTO_UDP;
	// What a case spoils once the bundle is built.
	struct xfrm_state *spoiled = nullptr;
	int spoil = -1;
	auto send = [&]() {
		struct flowi4 fl4 = {};
		fl4.daddr = addr(10, 0, 0, 2);
		fl4.saddr = addr(10, 0, 0, 1);
		struct rtable *rt = ip_route_output_key(net, &fl4);
		if (IS_ERR(rt))
			return int(PTR_ERR(rt));
		struct dst_entry *bundle = xfrm_lookup(net, &rt->dst, &fl, nullptr, 0);
		if (IS_ERR(bundle))
			return int(PTR_ERR(bundle));
		struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 128);
		skb_reset_network_header(skb);
		auto *iph = static_cast<struct iphdr *>(skb_put(skb, 28));
		memset(iph, 0, 28);
		iph->version = 4;
		iph->ihl = 5;
		iph->ttl = 64;
		iph->protocol = IPPROTO_UDP;
		iph->saddr = fl4.saddr;
		iph->daddr = fl4.daddr;
		iph->tot_len = htons(28);
		skb_set_transport_header(skb, 20);
		skb->protocol = htons(ETH_P_IP);
		skb->dev = f.sim;
		skb_dst_set(skb, bundle);
		n_applied = 0;
		if (spoil == OVRIN_MIB_XFRMOUTSTATEINVALID)
			spoiled->km.state = XFRM_STATE_ERROR;
		if (spoil == OVRIN_MIB_XFRMOUTSTATESEQERROR)
			spoiled->replay.oseq = ~0u;
		if (spoil == OVRIN_MIB_XFRMOUTSTATEPROTOERROR)
			output_fails = -EIO;
		return xfrm_output(nullptr, skb);
	};
	auto counter = [&](int field) {
		return static_cast<struct ovrin_xfrm_mib *>(net->mib.xfrm_statistics)->mibs[field];
	};

	EXPECT_EQ(send(), 0);
	ASSERT_EQ(n_applied, 2);
	EXPECT_TRUE(applied[0] != applied[1]);
	for (struct xfrm_state *x : states) {
		EXPECT_EQ(x->curlft.packets, 1u);
		EXPECT_EQ(x->replay.oseq, 1u);
	}

	struct {
		int field;
		int want;
	} cases[] = {
		{OVRIN_MIB_XFRMOUTSTATEINVALID, -EINVAL},
		{OVRIN_MIB_XFRMOUTSTATESEQERROR, -EOVERFLOW},
		{OVRIN_MIB_XFRMOUTSTATEPROTOERROR, -EIO},
	};
	// The first state applied is the one each case spoils.
	spoiled = states[0]->id.spi == htonl(applied[0]) ? states[0] : states[1];
	for (const auto &c : cases) {
		u8 kept_state = spoiled->km.state;
		u32 kept_oseq = spoiled->replay.oseq;
		unsigned long before = counter(c.field);
		spoil = c.field;
		EXPECT_EQ(send(), c.want);
		EXPECT_EQ(counter(c.field), before + 1);
		EXPECT_EQ(n_applied, 0);
		spoil = -1;
		spoiled->km.state = kept_state;
		spoiled->replay.oseq = kept_oseq;
		output_fails = 0;
	}
	// And the bundle works again.
	EXPECT_EQ(send(), 0);
	EXPECT_EQ(n_applied, 2);

	EXPECT_EQ(xfrm_policy_delete(pol, XFRM_POLICY_OUT), 0);
	xfrm_pol_put(pol);
	for (struct xfrm_state *x : states)
		xfrm_state_put(x);
	xfrm_state_flush(net, 0, false, true);
	afinfo->type_esp = old_esp;
	settle();
}

// Tunnel metadata: a route's IP encapsulation with Geneve, VXLAN or
// ERSPAN options (the size limit, kinds that may not mix, the masks),
// dumped back to the same attributes in the size it announces; the
// metadata reply to a received key and none to a sent one.
#include "ovtest.h"

#include <ovrin/byteorder.h>
#include <ovrin/ip_tunnels.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/icmp.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/lwtunnel.h>
#include <ovrin/checksum.h>
#include <ovrin/etherdevice.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <tests/fixtures/netsim/netsim.h>

namespace {

// A nested attribute stream built in place.
struct attrs {
	alignas(4) u8 buf[640] = {};
	int len = 0;
	int put(u16 type, const void *p, int n)
	{
		auto *nla = reinterpret_cast<struct nlattr *>(buf + len);
		const int at = len;
		nla->nla_type = type;
		nla->nla_len = u16(NLA_HDRLEN + n);
		if (n)
			memcpy(buf + len + NLA_HDRLEN, p, size_t(n));
		len += NLA_ALIGN(NLA_HDRLEN + n);
		return at;
	}
	void u8_(u16 type, u8 v) { put(type, &v, 1); }
	void u16_(u16 type, u16 v) { put(type, &v, 2); }
	void u32_(u16 type, u32 v) { put(type, &v, 4); }
	int open(u16 type) { return put(u16(type | NLA_F_NESTED), nullptr, 0); }
	void close(int at) { reinterpret_cast<struct nlattr *>(buf + at)->nla_len = u16(len - at); }
	struct nlattr *head() { return reinterpret_cast<struct nlattr *>(buf); }
};

void geneve(attrs &a, u16 cls, u8 type, int data_len)
{
	u8 data[128];
	memset(data, 0xA5, sizeof data);
	int g = a.open(LWTUNNEL_IP_OPTS_GENEVE);
	a.u16_(LWTUNNEL_IP_OPT_GENEVE_CLASS, cls);
	a.u8_(LWTUNNEL_IP_OPT_GENEVE_TYPE, type);
	a.put(LWTUNNEL_IP_OPT_GENEVE_DATA, data, data_len);
	a.close(g);
}

void vxlan(attrs &a, u32 gbp)
{
	int v = a.open(LWTUNNEL_IP_OPTS_VXLAN);
	a.u32_(LWTUNNEL_IP_OPT_VXLAN_GBP, gbp);
	a.close(v);
}

void erspan(attrs &a, u8 ver, u8 dir = 0, u8 hwid = 0)
{
	int e = a.open(LWTUNNEL_IP_OPTS_ERSPAN);
	a.u8_(LWTUNNEL_IP_OPT_ERSPAN_VER, ver);
	if (ver == 1)
		a.u32_(LWTUNNEL_IP_OPT_ERSPAN_INDEX, 9);
	if (ver != 1) {
		a.u8_(LWTUNNEL_IP_OPT_ERSPAN_DIR, dir);
		a.u8_(LWTUNNEL_IP_OPT_ERSPAN_HWID, hwid);
	}
	a.close(e);
}

struct ip_tunnel_info *info_of(struct lwtunnel_state *s)
{
	return reinterpret_cast<struct ip_tunnel_info *>(s->data);
}

} // namespace

OVTEST(ip_tunnel, route_options_are_checked_kept_and_dumped_back)
{
	struct row {
		const char *what;
		int kind; // options written by the switch below
		int err;
		u8 options_len;
		__be16 flag;
	};
	static const row rows[] = {
		{"geneve 8", 0, 0, 12, TUNNEL_GENEVE_OPT},
		{"two geneve", 1, 0, 24, TUNNEL_GENEVE_OPT},
		{"geneve 6", 2, -EINVAL, 0, 0},
		{"geneve 256 in all", 3, -EINVAL, 0, 0},
		{"vxlan after geneve", 4, -EINVAL, 0, 0},
		{"vxlan mask", 5, 0, 4, TUNNEL_VXLAN_OPT},
		{"erspan 1", 6, 0, 12, TUNNEL_ERSPAN_OPT},
		{"erspan 2", 7, 0, 12, TUNNEL_ERSPAN_OPT},
		{"erspan 3", 8, -EINVAL, 0, 0},
		{"flags alone", 9, 0, 0, 0},
	};
	for (const row &c : rows) {
		t->context = c.what;
		static attrs a;
		a = attrs();
		const __be32 dst = htonl(0x0A000002);
		a.put(LWTUNNEL_IP_DST, &dst, 4);
		a.u8_(LWTUNNEL_IP_TTL, 9);
		// Every flag asked for, the options-present ones too.
		a.u16_(LWTUNNEL_IP_FLAGS, 0xffff);
		int o = a.open(LWTUNNEL_IP_OPTS);
		switch (c.kind) {
		case 0:
			geneve(a, 0x0102, 3, 8);
			break;
		case 1:
			geneve(a, 0x0102, 3, 8);
			geneve(a, 0x0304, 4, 8);
			break;
		case 2:
			geneve(a, 1, 1, 6);
			break;
		case 3:
			geneve(a, 1, 1, 124);
			geneve(a, 1, 1, 124);
			break;
		case 4:
			geneve(a, 1, 1, 4);
			vxlan(a, 1);
			break;
		case 5:
			vxlan(a, 0xffffffff);
			break;
		case 6:
			erspan(a, 1);
			break;
		case 7:
			erspan(a, 2, 1, 0x2a);
			break;
		case 8:
			erspan(a, 3, 1, 1);
			break;
		}
		a.close(o);
		// The encapsulation attribute around it all.
		static attrs outer;
		outer = attrs();
		int e = outer.open(RTA_ENCAP);
		memcpy(outer.buf + outer.len, a.buf, size_t(a.len));
		outer.len += a.len;
		outer.close(e);

		struct lwtunnel_state *s = nullptr;
		struct netlink_ext_ack ack = {};
		int err = lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_IP, outer.head(), AF_INET, nullptr, &s, &ack);
		EXPECT_EQ(err, c.err);
		if (err) {
			EXPECT_TRUE(s == nullptr);
			continue;
		}
		ASSERT_TRUE(s != nullptr);
		struct ip_tunnel_info *info = info_of(s);
		EXPECT_EQ(info->options_len, c.options_len);
		EXPECT_EQ(info->key.tun_flags & TUNNEL_OPTIONS_PRESENT, c.flag);
		EXPECT_EQ(info->key.u.ipv4.dst, dst);
		EXPECT_EQ(info->key.ttl, 9);
		EXPECT_EQ(info->mode, IP_TUNNEL_INFO_TX);
		if (c.kind == 5)
			EXPECT_EQ(static_cast<struct vxlan_metadata *>(ip_tunnel_info_opts(info))->gbp, 0x0048ffffU);

		// The dump fits the size it announces (which counts the 64-bit
		// id's padding whether needed or not) and reads back into an
		// equal state.
		struct sk_buff *skb = alloc_skb(1024, GFP_KERNEL);
		ASSERT_EQ(lwtunnel_fill_encap(skb, s, RTA_ENCAP, RTA_ENCAP_TYPE), 0);
		const int announced = lwtunnel_get_encap_size(s);
		EXPECT_TRUE(int(skb->len) <= announced && int(skb->len) >= announced - 4);
		const struct nlattr *nest =
			nla_find(reinterpret_cast<struct nlattr *>(skb->data), int(skb->len), RTA_ENCAP);
		ASSERT_TRUE(nest != nullptr);
		struct lwtunnel_state *back = nullptr;
		ASSERT_EQ(lwtunnel_build_state(&init_net, LWTUNNEL_ENCAP_IP, const_cast<struct nlattr *>(nest), AF_INET,
					       nullptr, &back, &ack),
			  0);
		// Several Geneve options dump as one nest of repeated fields,
		// which a request cannot give back.
		if (c.kind != 1)
			EXPECT_EQ(lwtunnel_cmp_encap(s, back), 0);
		info_of(back)->key.ttl++;
		EXPECT_EQ(lwtunnel_cmp_encap(s, back), 1);
		kfree_skb(skb);
		lwtstate_put(back);
		lwtstate_put(s);
	}
	t->context = nullptr;
}

OVTEST(ip_tunnel, a_received_key_gets_a_reply_and_a_sent_one_none)
{
	struct metadata_dst *rx = metadata_dst_alloc(4, METADATA_IP_TUNNEL, GFP_KERNEL);
	ASSERT_TRUE(rx != nullptr);
	struct ip_tunnel_info *info = &rx->u.tun_info;
	info->key.tun_id = static_cast<__be64>(0x2a00000000000000ULL);
	info->key.u.ipv4.src = htonl(0x0A000009);
	info->key.u.ipv4.dst = htonl(0x0A000001);
	info->key.ttl = 7;
	info->key.tun_flags = TUNNEL_VXLAN_OPT;
	info->options_len = 4;
	static_cast<struct vxlan_metadata *>(ip_tunnel_info_opts(info))->gbp = 0x12;

	struct metadata_dst *reply = iptunnel_metadata_reply(rx, GFP_KERNEL);
	ASSERT_TRUE(reply != nullptr);
	struct ip_tunnel_info *r = &reply->u.tun_info;
	EXPECT_EQ(r->key.tun_id, info->key.tun_id);
	EXPECT_EQ(r->key.u.ipv4.dst, info->key.u.ipv4.src);
	EXPECT_EQ(r->key.u.ipv4.src, 0U);
	EXPECT_EQ(r->key.ttl, 0);
	EXPECT_EQ(r->mode, IP_TUNNEL_INFO_TX);
	EXPECT_EQ(r->options_len, 4);
	EXPECT_EQ(static_cast<struct vxlan_metadata *>(ip_tunnel_info_opts(r))->gbp, 0x12U);
	// A reply is sent, not received: it gets none of its own.
	EXPECT_TRUE(iptunnel_metadata_reply(reply, GFP_KERNEL) == nullptr);
	dst_release(&reply->dst);
	dst_release(&rx->dst);
}

namespace {

// A bridged frame: Ethernet, then an IPv4 or IPv6 packet of len bytes
// (UDP) with only DF set, the data at the Ethernet header.
struct sk_buff *bridged(bool v6, unsigned int len, __be16 frag = htons(IP_DF))
{
	struct sk_buff *skb = alloc_skb(ETH_HLEN + len + 64, GFP_KERNEL);
	// The network header on a word, as receive drivers place it.
	skb_reserve(skb, 34);
	auto *eh = static_cast<struct ethhdr *>(skb_put(skb, ETH_HLEN));
	memset(eh->h_dest, 0x22, ETH_ALEN);
	memset(eh->h_source, 0x44, ETH_ALEN);
	eh->h_proto = htons(v6 ? ETH_P_IPV6 : ETH_P_IP);
	skb_reset_mac_header(skb);
	u8 *p = static_cast<u8 *>(skb_put(skb, len));
	memset(p, 0x5A, len);
	skb_set_network_header(skb, ETH_HLEN);
	if (v6) {
		auto *h = reinterpret_cast<struct ipv6hdr *>(p);
		memset(h, 0, sizeof *h);
		h->version = 6;
		h->payload_len = htons(u16(len - sizeof *h));
		h->nexthdr = IPPROTO_UDP;
		h->hop_limit = 33;
		h->saddr.s6_addr[0] = 0x20;
		h->saddr.s6_addr[15] = 1;
		h->daddr.s6_addr[0] = 0x20;
		h->daddr.s6_addr[15] = 2;
	} else {
		auto *h = reinterpret_cast<struct iphdr *>(p);
		*h = {};
		h->version = 4;
		h->ihl = 5;
		h->tot_len = htons(u16(len));
		h->frag_off = frag;
		h->ttl = 33;
		h->protocol = IPPROTO_UDP;
		h->saddr = htonl(0x0A000001);
		h->daddr = htonl(0x0A000002);
		ip_send_check(h);
	}
	skb->protocol = eh->h_proto;
	return skb;
}

} // namespace

OVTEST(ip_tunnel, a_bridged_packet_too_big_for_the_path_becomes_its_senders_error)
{
	// The tunnel path: a route through a device of MTU 1500.
	struct net_device *dev = netsim::create(&init_net);
	ASSERT_TRUE(dev);
	static struct dst_entry path;
	path = {};
	path.dev = dev;
	path._metrics = reinterpret_cast<unsigned long>(dst_default_metrics.metrics) | DST_METRICS_READ_ONLY;
	static struct dst_ops ops;
	ops = {};
	ops.mtu = [](const struct dst_entry *d) -> unsigned int { return d->dev->mtu; };
	path.ops = &ops;
	const struct {
		const char *what;
		bool v6;
		int headroom;
		__be16 frag;
		int result;
	} rows[] = {
		{"v4 too big", false, 100, htons(IP_DF), 590}, {"v4 path below 576", false, 1000, htons(IP_DF), 0},
		{"v4 fits", false, 0, htons(IP_DF), 0},	       {"v4 not DF alone", false, 100, htons(IP_DF | IP_MF), 0},
		{"v6 too big", true, 100, 0, ETH_HLEN + 1280}, {"v6 path below 1280", true, 300, 0, 0},
	};
	for (const auto &c : rows) {
		t->context = c.what;
		struct sk_buff *skb = bridged(c.v6, 1500, c.frag);
		const int got = skb_tunnel_check_pmtu(skb, &path, c.headroom, true);
		EXPECT_EQ(got, c.result);
		if (got > 0) {
			EXPECT_EQ(int(skb->len), got);
			auto *eh = reinterpret_cast<struct ethhdr *>(skb->data);
			EXPECT_EQ(eh->h_dest[0], 0x44);
			EXPECT_EQ(eh->h_source[0], 0x22);
			const u8 *l3 = skb->data + ETH_HLEN;
			if (!c.v6) {
				auto *iph = reinterpret_cast<const struct iphdr *>(l3);
				EXPECT_EQ(ntohs(iph->tot_len), 576);
				EXPECT_EQ(iph->protocol, IPPROTO_ICMP);
				EXPECT_EQ(iph->saddr, htonl(0x0A000002));
				EXPECT_EQ(iph->daddr, htonl(0x0A000001));
				EXPECT_EQ(iph->ttl, 33);
				EXPECT_EQ(ip_fast_csum(iph, 5), 0);
				auto *icmph = reinterpret_cast<const struct icmphdr *>(l3 + 20);
				EXPECT_EQ(icmph->type, ICMP_DEST_UNREACH);
				EXPECT_EQ(icmph->code, ICMP_FRAG_NEEDED);
				EXPECT_EQ(ntohs(icmph->un.frag.mtu), 1400);
				EXPECT_EQ(csum_fold(csum_partial(icmph, 556, 0)), 0);
				// The start of the offending packet follows.
				EXPECT_EQ(l3[28], 0x45);
			} else {
				auto *ip6h = reinterpret_cast<const struct ipv6hdr *>(l3);
				EXPECT_EQ(ntohs(ip6h->payload_len), 1240);
				EXPECT_EQ(ip6h->nexthdr, IPPROTO_ICMPV6);
				EXPECT_EQ(ip6h->daddr.s6_addr[15], 1);
				EXPECT_EQ(l3[40], 2);
				EXPECT_EQ(u32(l3[44]) << 24 | u32(l3[45]) << 16 | u32(l3[46]) << 8 | l3[47], 1400U);
			}
		}
		kfree_skb(skb);
	}
	t->context = nullptr;
	netsim::destroy(dev);
}

OVTEST(ip_tunnel, a_pulled_header_names_the_inner_protocol_and_drops_the_tunnel_kinds)
{
	const struct {
		const char *what;
		__be16 inner;
		bool raw;
		u16 eth_type;
		unsigned int len;
		int err;
		__be16 protocol;
	} rows[] = {
		{"ip inside", htons(ETH_P_IP), false, 0, 64, 0, htons(ETH_P_IP)},
		{"bridged ipv6", htons(ETH_P_TEB), false, ETH_P_IPV6, 64, 0, htons(ETH_P_IPV6)},
		{"bridged 802.3 length", htons(ETH_P_TEB), false, 0x05dc, 64, 0, htons(ETH_P_802_2)},
		{"bridged, raw", htons(ETH_P_TEB), true, ETH_P_IPV6, 64, 0, htons(ETH_P_TEB)},
		{"no room for the header", htons(ETH_P_IP), false, 0, 6, -ENOMEM, 0},
		{"no room for Ethernet", htons(ETH_P_TEB), false, ETH_P_IP, 12, -ENOMEM, 0},
	};
	for (const auto &c : rows) {
		t->context = c.what;
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		u8 *p = static_cast<u8 *>(skb_put(skb, c.len));
		memset(p, 0, c.len);
		// An 8-byte tunnel header, then the inner Ethernet header.
		if (c.len >= 8 + ETH_HLEN) {
			p[8 + 12] = u8(c.eth_type >> 8);
			p[8 + 13] = u8(c.eth_type);
		}
		skb->encapsulation = 1;
		skb_shinfo(skb)->gso_size = 100;
		skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4 | SKB_GSO_GRE | SKB_GSO_UDP_TUNNEL_CSUM;
		EXPECT_EQ(__iptunnel_pull_header(skb, 8, c.inner, c.raw, false), c.err);
		if (!c.err) {
			EXPECT_EQ(skb->protocol, c.protocol);
			EXPECT_EQ(skb->len, c.len - 8);
			EXPECT_EQ(skb_shinfo(skb)->gso_type, unsigned(SKB_GSO_TCPV4));
			EXPECT_EQ(skb->encapsulation, 0U);
		}
		kfree_skb(skb);
	}
	t->context = nullptr;

	// About to be encapsulated: the inner headers kept, the kind added.
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	skb_put(skb, 60);
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	skb_shinfo(skb)->gso_size = 100;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
	EXPECT_EQ(iptunnel_handle_offloads(skb, SKB_GSO_GRE), 0);
	EXPECT_EQ(skb->encapsulation, 1U);
	EXPECT_EQ(skb->inner_network_header, skb->network_header);
	EXPECT_EQ(skb_shinfo(skb)->gso_type, unsigned(SKB_GSO_TCPV4 | SKB_GSO_GRE));
	// Without segmentation and a checksum already done: no longer marked.
	skb_shinfo(skb)->gso_size = 0;
	skb_shinfo(skb)->gso_type = 0;
	skb->encapsulation = 0;
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	EXPECT_EQ(iptunnel_handle_offloads(skb, SKB_GSO_GRE), 0);
	EXPECT_EQ(skb->encapsulation, 0U);
	EXPECT_EQ(skb->ip_summed, unsigned(CHECKSUM_NONE));
	kfree_skb(skb);
}

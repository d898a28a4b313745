// The flow dissector over a table of packets: TCP and UDP over IPv4 and
// IPv6, a VLAN tag, fragments (a later one has no ports), IP-in-IP with
// and without stopping at the encapsulation, a header cut short; the
// flow hash is the same both ways; the payload offset.
#include "ovtest.h"

#include <ovrin/byteorder.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/in.h>

namespace {

// A packet whose data starts at its network header, built header by
// header.
struct builder {
	u8 b[128] = {};
	unsigned int len = 0;

	builder &ipv4(u8 proto, u32 src, u32 dst, u16 frag_off = 0, unsigned int payload = 28)
	{
		u8 *h = b + len;
		h[0] = 0x45;
		h[2] = u8((20 + payload) >> 8);
		h[3] = u8(20 + payload);
		h[6] = u8(frag_off >> 8);
		h[7] = u8(frag_off);
		h[8] = 64;
		h[9] = proto;
		for (int i = 0; i < 4; i++) {
			h[12 + i] = u8(src >> (24 - 8 * i));
			h[16 + i] = u8(dst >> (24 - 8 * i));
		}
		len += 20;
		return *this;
	}
	builder &ipv6(u8 next, u8 last_src, u8 last_dst)
	{
		u8 *h = b + len;
		h[0] = 0x60;
		h[6] = next;
		h[7] = 64;
		h[8] = 0x20;
		h[23] = last_src;
		h[24] = 0x20;
		h[39] = last_dst;
		len += 40;
		return *this;
	}
	builder &vlan(u16 tci, u16 inner)
	{
		b[len] = u8(tci >> 8);
		b[len + 1] = u8(tci);
		b[len + 2] = u8(inner >> 8);
		b[len + 3] = u8(inner);
		len += 4;
		return *this;
	}
	builder &ports(u16 sport, u16 dport, unsigned int hdr = 20)
	{
		u8 *h = b + len;
		h[0] = u8(sport >> 8);
		h[1] = u8(sport);
		h[2] = u8(dport >> 8);
		h[3] = u8(dport);
		if (hdr == 20)
			h[12] = 0x50; // data offset 5 words
		h[13] = 0x12;	      // SYN and ACK
		len += hdr;
		return *this;
	}

	struct sk_buff *skb(u16 proto, unsigned int cut = 0) const
	{
		struct sk_buff *skb = alloc_skb(256, GFP_KERNEL);
		skb_reserve(skb, 32);
		skb_put_data(skb, b, cut ? cut : len);
		skb_reset_network_header(skb);
		skb->protocol = htons(proto);
		return skb;
	}
};

constexpr u32 A = 0x0a000001, B = 0x0a000002;

} // namespace

OVTEST(flow_dissector, a_table_of_packets)
{
	struct {
		const char *what;
		u16 proto;
		builder pkt;
		unsigned int cut;
		unsigned int flags;
		bool ok;
		u8 ip_proto;
		u16 n_proto;
		u16 sport, dport;
		u32 src; // IPv4 source seen (0: not checked)
		u32 control_flags;
		u16 vlan_id;
		u16 thoff;
	} cases[] = {
		{"tcp/ipv4", ETH_P_IP, builder().ipv4(IPPROTO_TCP, A, B).ports(1234, 80), 0, 0, true, IPPROTO_TCP,
		 ETH_P_IP, 1234, 80, A, 0, 0, 20},
		{"udp/ipv4", ETH_P_IP, builder().ipv4(IPPROTO_UDP, B, A).ports(53, 4000, 8), 0, 0, true, IPPROTO_UDP,
		 ETH_P_IP, 53, 4000, B, 0, 0, 20},
		{"udp/ipv6", ETH_P_IPV6, builder().ipv6(IPPROTO_UDP, 1, 2).ports(7, 9, 8), 0, 0, true, IPPROTO_UDP,
		 ETH_P_IPV6, 7, 9, 0, 0, 0, 40},
		{"vlan tcp/ipv4", ETH_P_8021Q, builder().vlan(0x2005, ETH_P_IP).ipv4(IPPROTO_TCP, A, B).ports(22, 5000),
		 0, 0, true, IPPROTO_TCP, ETH_P_IP, 22, 5000, A, 0, 5, 24},
		{"later fragment", ETH_P_IP, builder().ipv4(IPPROTO_UDP, A, B, 0x0010).ports(1, 2, 8), 0, 0, true,
		 IPPROTO_UDP, ETH_P_IP, 0, 0, A, FLOW_DIS_IS_FRAGMENT, 0, 20},
		{"first fragment", ETH_P_IP, builder().ipv4(IPPROTO_UDP, A, B, 0x2000).ports(1, 2, 8), 0,
		 FLOW_DISSECTOR_F_PARSE_1ST_FRAG, true, IPPROTO_UDP, ETH_P_IP, 1, 2, A,
		 FLOW_DIS_IS_FRAGMENT | FLOW_DIS_FIRST_FRAG, 0, 20},
		{"ipip stopped", ETH_P_IP,
		 builder().ipv4(IPPROTO_IPIP, A, B).ipv4(IPPROTO_TCP, 0x0b000001, 0x0b000002).ports(10, 20), 0,
		 FLOW_DISSECTOR_F_STOP_AT_ENCAP, true, IPPROTO_IPIP, ETH_P_IP, 0, 0, A, FLOW_DIS_ENCAPSULATION, 0, 20},
		{"ipip through", ETH_P_IP,
		 builder().ipv4(IPPROTO_IPIP, A, B).ipv4(IPPROTO_TCP, 0x0b000001, 0x0b000002).ports(10, 20), 0, 0, true,
		 IPPROTO_TCP, ETH_P_IP, 10, 20, 0x0b000001, FLOW_DIS_ENCAPSULATION, 0, 40},
		{"cut short", ETH_P_IP, builder().ipv4(IPPROTO_TCP, A, B).ports(1, 2), 12, 0, false, 0, ETH_P_IP, 0, 0,
		 0, 0, 0, 0},
		{"unknown", 0x1234, builder().ports(1, 2), 0, 0, false, 0, 0x1234, 0, 0, 0, 0, 0, 0},
	};
	for (auto &c : cases) {
		struct sk_buff *skb = c.pkt.skb(c.proto, c.cut);
		struct flow_keys keys;
		bool ok = skb_flow_dissect_flow_keys(skb, &keys, c.flags);
		ovtest_printf("case %s\n", c.what);
		EXPECT_EQ(ok, c.ok);
		EXPECT_EQ(keys.basic.ip_proto, c.ip_proto);
		EXPECT_EQ(ntohs(keys.basic.n_proto), c.n_proto);
		EXPECT_EQ(ntohs(keys.ports.src), c.sport);
		EXPECT_EQ(ntohs(keys.ports.dst), c.dport);
		if (c.src)
			EXPECT_EQ(ntohl(keys.addrs.v4addrs.src), c.src);
		EXPECT_EQ(keys.control.flags, c.control_flags);
		EXPECT_EQ(keys.vlan.vlan_id, c.vlan_id);
		if (c.ok)
			EXPECT_EQ(keys.control.thoff, c.thoff);
		kfree_skb(skb);
	}
}

OVTEST(flow_dissector, the_flow_hash_is_the_same_both_ways)
{
	struct sk_buff *ab = builder().ipv4(IPPROTO_TCP, A, B).ports(1234, 80).skb(ETH_P_IP);
	struct sk_buff *ba = builder().ipv4(IPPROTO_TCP, B, A).ports(80, 1234).skb(ETH_P_IP);
	struct sk_buff *other = builder().ipv4(IPPROTO_TCP, A, B).ports(1235, 80).skb(ETH_P_IP);
	__skb_get_hash(ab);
	__skb_get_hash(ba);
	__skb_get_hash(other);
	EXPECT_NE(ab->hash, 0u);
	EXPECT_EQ(ab->hash, ba->hash);
	EXPECT_NE(ab->hash, other->hash);
	EXPECT_TRUE(ab->l4_hash);
	EXPECT_TRUE(ab->sw_hash);
	// Without ports the hash is not a transport one.
	struct sk_buff *frag = builder().ipv4(IPPROTO_UDP, A, B, 0x0010).ports(1, 2, 8).skb(ETH_P_IP);
	__skb_get_hash(frag);
	EXPECT_FALSE(frag->l4_hash);
	// The payload starts after the transport header.
	EXPECT_EQ(skb_get_poff(ab), 40u);
	EXPECT_EQ(skb_get_poff(frag), 20u + 8u);
	struct sk_buff *all[] = {ab, ba, other, frag};
	for (struct sk_buff *skb : all)
		kfree_skb(skb);
}

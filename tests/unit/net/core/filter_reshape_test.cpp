// Packet helpers that reshape packets, on an Ethernet + IPv4 + TCP
// packet: the protocol switch both ways (headers moved, bytes kept, GSO
// kinds), the type, head, tail and room limits and what each leaves in
// the packet, VLAN tags, ECN marks with the header checksum re-verified,
// the hash helpers, event output, pulling, and the packet pointers
// programs see after a helper moved data.
#include "ovtest.h"
#include "skb_fixture.h"

#include <ovrin/bpf.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/filter.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <uapi/ovrin/bpf_ctx.h>

namespace {

u64 u(const void *p)
{
	return reinterpret_cast<unsigned long>(p);
}

s64 r(u64 v)
{
	return s64(v);
}

constexpr __be16 be16(u16 v)
{
	return __be16(__builtin_bswap16(v));
}

// Ethernet (14) + IPv4 (20, ECN field ecn, a valid checksum) + TCP (20)
// + 10 bytes of payload, the data at the link-layer header.
struct ip_packet {
	static constexpr int LEN = 64, HEADROOM = 64;
	struct sk_buff *skb;
	u8 orig[LEN];

	explicit ip_packet(u8 ecn = 0, unsigned room = 256)
	{
		skb = alloc_skb(HEADROOM + room, GFP_KERNEL);
		skb_reserve(skb, HEADROOM);
		u8 *p = static_cast<u8 *>(skb_put(skb, LEN));
		for (int i = 0; i < LEN; i++)
			p[i] = u8(0x30 + i);
		p[12] = 0x08;
		p[13] = 0x00;
		u8 *ip = p + 14;
		ip[0] = 0x45;
		ip[1] = u8(0xb8 | ecn);
		ip[10] = ip[11] = 0;
		__sum16 check = csum_fold(csum_partial(ip, 20, 0));
		memcpy(ip + 10, &check, 2);
		memcpy(orig, p, LEN);
		skb_reset_mac_header(skb);
		skb_set_network_header(skb, 14);
		skb_set_transport_header(skb, 34);
		skb->mac_len = 14;
		skb->protocol = be16(0x0800);
	}
	~ip_packet() { kfree_skb(skb); }
	ip_packet(const ip_packet &) = delete;

	u8 *ip() const { return skb_network_header(skb); }
	bool ip_csum_ok() const { return csum_fold(csum_partial(ip(), 20, 0)) == 0; }
	void *data_end() const { return reinterpret_cast<struct bpf_skb_data_end *>(skb->cb)->data_end; }
};

} // namespace

OVTEST(bpf_reshape, protocol_change)
{
	{
		ip_packet p;
		EXPECT_EQ(r(bpf_skb_change_proto(u(p.skb), be16(0x0800), 0, 0, 0)), -ENOTSUPP);
		EXPECT_EQ(r(bpf_skb_change_proto(u(p.skb), be16(0x86dd), 1, 0, 0)), -EINVAL);
		EXPECT_EQ(p.skb->len, 64u);
	}
	ip_packet p;
	struct sk_buff *skb = p.skb;
	skb->hash = 5;
	skb->sw_hash = 1;
	ASSERT_EQ(r(bpf_skb_change_proto(u(skb), be16(0x86dd), 0, 0, 0)), 0);
	EXPECT_EQ(skb->len, 84u);
	EXPECT_EQ(skb->protocol, be16(0x86dd));
	EXPECT_EQ(skb->hash, 0u);
	EXPECT_EQ(skb_mac_header(skb), skb->data);
	EXPECT_EQ(skb_network_offset(skb), 14);
	EXPECT_EQ(skb_transport_offset(skb), 54);
	EXPECT_EQ(memcmp(skb->data, p.orig, 14), 0);
	u8 zero[20] = {};
	EXPECT_EQ(memcmp(skb->data + 14, zero, 20), 0);
	EXPECT_EQ(memcmp(skb->data + 34, p.orig + 14, 50), 0);
	EXPECT_EQ(p.data_end(), skb->data + 84);
	// And back: the same bytes as before.
	ASSERT_EQ(r(bpf_skb_change_proto(u(skb), be16(0x0800), 0, 0, 0)), 0);
	EXPECT_EQ(skb->len, 64u);
	EXPECT_EQ(memcmp(skb->data, p.orig, 64), 0);
	EXPECT_EQ(skb_network_offset(skb), 14);
	EXPECT_EQ(skb_transport_offset(skb), 34);
	EXPECT_EQ(p.data_end(), skb->data + 64);

	// GSO: TCP switches kind and becomes dodgy with no segment count;
	// UDP is refused.
	skb_shinfo(skb)->gso_size = 1000;
	skb_shinfo(skb)->gso_segs = 4;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4 | SKB_GSO_TCP_ECN;
	ASSERT_EQ(r(bpf_skb_change_proto(u(skb), be16(0x86dd), 0, 0, 0)), 0);
	EXPECT_EQ(skb_shinfo(skb)->gso_type, unsigned(SKB_GSO_TCPV6 | SKB_GSO_TCP_ECN | SKB_GSO_DODGY));
	EXPECT_EQ(skb_shinfo(skb)->gso_segs, 0);
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4;
	EXPECT_EQ(r(bpf_skb_change_proto(u(skb), be16(0x0800), 0, 0, 0)), -ENOTSUPP);
	skb_shinfo(skb)->gso_size = 0;
}

OVTEST(bpf_reshape, type_head_and_tail)
{
	ip_packet p;
	struct sk_buff *skb = p.skb;
	const struct {
		u32 from, to;
		int result;
	} types[] = {{0, 3, 0}, {3, 1, 0}, {1, 4, -EINVAL}, {4, 0, -EINVAL}};
	for (const auto &c : types) {
		skb->pkt_type = c.from;
		EXPECT_EQ(r(bpf_skb_change_type(u(skb), c.to, 0, 0, 0)), c.result);
		EXPECT_EQ(skb->pkt_type, c.result ? c.from : c.to);
	}

	// Head: up to 16128 bytes in all.
	EXPECT_EQ(r(bpf_skb_change_head(u(skb), 16129 - 64, 0, 0, 0)), -EINVAL);
	EXPECT_EQ(r(bpf_skb_change_head(u(skb), 8, 1, 0, 0)), -EINVAL);
	EXPECT_EQ(skb->len, 64u);
	ASSERT_EQ(r(bpf_skb_change_head(u(skb), 16128 - 64, 0, 0, 0)), 0);
	EXPECT_EQ(skb->len, 16128u);
	EXPECT_EQ(skb_mac_header(skb), skb->data);
	EXPECT_EQ(skb->mac_len, 16128 - 64 + 14);
	EXPECT_EQ(memchr_inv(skb->data, 0, 16128 - 64), nullptr);
	EXPECT_EQ(memcmp(skb->data + 16128 - 64, p.orig, 64), 0);
	EXPECT_EQ(p.data_end(), skb->data + 16128);

	// Tail: never below the transport header; grown with zeroes.
	ip_packet q;
	skb = q.skb;
	EXPECT_EQ(r(bpf_skb_change_tail(u(skb), 33, 0, 0, 0)), -EINVAL);
	EXPECT_EQ(r(bpf_skb_change_tail(u(skb), 16129, 0, 0, 0)), -EINVAL);
	EXPECT_EQ(r(bpf_skb_change_tail(u(skb), 80, 2, 0, 0)), -EINVAL);
	skb->ip_summed = CHECKSUM_COMPLETE;
	ASSERT_EQ(r(bpf_skb_change_tail(u(skb), 600, 0, 0, 0)), 0);
	EXPECT_EQ(skb->len, 600u);
	EXPECT_EQ(int(skb->ip_summed), CHECKSUM_NONE);
	EXPECT_EQ(memcmp(skb->data, q.orig, 64), 0);
	EXPECT_EQ(memchr_inv(skb->data + 64, 0, 600 - 64), nullptr);
	EXPECT_EQ(q.data_end(), skb->data + 600);
	ASSERT_EQ(r(bpf_skb_change_tail(u(skb), 34, 0, 0, 0)), 0);
	EXPECT_EQ(skb->len, 34u);
	skb->encapsulation = 1;
	EXPECT_EQ(r(bpf_skb_change_tail(u(skb), 40, 0, 0, 0)), -ENOTSUPP);
	skb->encapsulation = 0;
}

OVTEST(bpf_reshape, adjust_room)
{
	{
		ip_packet p;
		struct sk_buff *skb = p.skb;
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 4096, BPF_ADJ_ROOM_NET, 0, 0)), -EFAULT);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), u32(-4096), BPF_ADJ_ROOM_NET, 0, 0)), -EFAULT);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 8, 2, 0, 0)), -ENOTSUPP);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 8, BPF_ADJ_ROOM_NET, 1u << 6, 0)), -EINVAL);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), u32(-8), BPF_ADJ_ROOM_MAC, BPF_F_ADJ_ROOM_ENCAP_L3_IPV4, 0)),
			  -EINVAL);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 8, BPF_ADJ_ROOM_MAC,
						BPF_F_ADJ_ROOM_ENCAP_L3_IPV4 | BPF_F_ADJ_ROOM_ENCAP_L4_GRE |
							BPF_F_ADJ_ROOM_ENCAP_L4_UDP,
						0)),
			  -EINVAL);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 8, BPF_ADJ_ROOM_MAC,
						BPF_F_ADJ_ROOM_ENCAP_L3_IPV4 | BPF_F_ADJ_ROOM_ENCAP_L3_IPV6, 0)),
			  -EINVAL);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 4, BPF_ADJ_ROOM_MAC,
						BPF_F_ADJ_ROOM_ENCAP_L3_IPV4 | BPF_F_ADJ_ROOM_ENCAP_L2(5), 0)),
			  -EINVAL);
		// Shrinking may not eat into the network header's base length.
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), u32(-31), BPF_ADJ_ROOM_MAC, 0, 0)), -ENOTSUPP);
		EXPECT_EQ(skb->len, 64u);
		EXPECT_EQ(memcmp(skb->data, p.orig, 64), 0);
		skb->protocol = be16(0x88b5);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 8, BPF_ADJ_ROOM_MAC, 0, 0)), -ENOTSUPP);
	}
	{
		// 4095 bytes after the IPv4 header, then taken out again.
		ip_packet p(0, 8192);
		struct sk_buff *skb = p.skb;
		skb->ip_summed = CHECKSUM_UNNECESSARY;
		skb->csum_level = 1;
		ASSERT_EQ(r(bpf_skb_adjust_room(u(skb), 4095, BPF_ADJ_ROOM_NET, BPF_F_ADJ_ROOM_NO_CSUM_RESET, 0)), 0);
		EXPECT_EQ(skb->len, 64u + 4095);
		EXPECT_EQ(int(skb->ip_summed), CHECKSUM_UNNECESSARY);
		EXPECT_EQ(memcmp(skb->data, p.orig, 34), 0);
		EXPECT_EQ(memchr_inv(skb->data + 34, 0, 4095), nullptr);
		EXPECT_EQ(memcmp(skb->data + 34 + 4095, p.orig + 34, 30), 0);
		EXPECT_EQ(p.data_end(), skb->data + 64 + 4095);
		ASSERT_EQ(r(bpf_skb_adjust_room(u(skb), u32(-4095), BPF_ADJ_ROOM_NET, 0, 0)), 0);
		EXPECT_EQ(skb->len, 64u);
		EXPECT_EQ(memcmp(skb->data, p.orig, 64), 0);
		EXPECT_EQ(int(skb->ip_summed), CHECKSUM_NONE);
		EXPECT_EQ(int(skb->csum_level), 0);
	}
	{
		// Encapsulating IPv4 in IPv6 with a UDP header: the inner headers
		// stay where the packet's were.
		ip_packet p;
		struct sk_buff *skb = p.skb;
		const u16 mac = skb->mac_header, net = skb->network_header, trans = skb->transport_header;
		ASSERT_EQ(r(bpf_skb_adjust_room(u(skb), 48, BPF_ADJ_ROOM_MAC,
						BPF_F_ADJ_ROOM_ENCAP_L3_IPV6 | BPF_F_ADJ_ROOM_ENCAP_L4_UDP |
							BPF_F_ADJ_ROOM_ENCAP_L2(14),
						0)),
			  0);
		EXPECT_EQ(skb->protocol, be16(0x86dd));
		EXPECT_EQ(skb->inner_protocol, be16(0x0800));
		EXPECT_TRUE(skb->encapsulation);
		EXPECT_EQ(skb->inner_network_header, net);
		EXPECT_EQ(skb->inner_transport_header, trans);
		EXPECT_EQ(skb->inner_mac_header, net - 14);
		EXPECT_EQ(skb->mac_header, mac - 48);
		EXPECT_EQ(skb_network_offset(skb), 14);
		EXPECT_EQ(skb_transport_offset(skb), 14 + 40);
		EXPECT_EQ(memcmp(skb->data, p.orig, 14), 0);
		EXPECT_EQ(memcmp(skb->data + 62, p.orig + 14, 50), 0);
		EXPECT_EQ(r(bpf_skb_adjust_room(u(skb), 8, BPF_ADJ_ROOM_MAC, BPF_F_ADJ_ROOM_ENCAP_L3_IPV4, 0)),
			  -EALREADY);
	}
}

OVTEST(bpf_reshape, vlan_tags)
{
	ip_packet p;
	struct sk_buff *skb = p.skb;
	ASSERT_EQ(r(bpf_skb_vlan_push(u(skb), be16(0x1234), 0x0567, 0, 0)), 0);
	EXPECT_TRUE(skb_vlan_tag_present(skb));
	EXPECT_EQ(skb->vlan_proto, be16(0x8100));
	EXPECT_EQ(skb->vlan_tci, 0x0567);
	// A second push puts the first tag into the packet.
	ASSERT_EQ(r(bpf_skb_vlan_push(u(skb), be16(0x88a8), 0x0123, 0, 0)), 0);
	EXPECT_EQ(skb->vlan_proto, be16(0x88a8));
	EXPECT_EQ(skb->len, 68u);
	EXPECT_EQ(skb->data[12], 0x81);
	EXPECT_EQ(p.data_end(), skb->data + 68);
	ASSERT_EQ(r(bpf_skb_vlan_pop(u(skb), 0, 0, 0, 0)), 0);
	EXPECT_EQ(skb->vlan_tci, 0x0567);
	EXPECT_EQ(skb->len, 64u);
	EXPECT_EQ(p.data_end(), skb->data + 64);
}

OVTEST(bpf_reshape, ecn_marks)
{
	const struct {
		u8 ecn;
		u64 result;
		u8 after;
	} cases[] = {{0, 0, 0}, {1, 1, 3}, {2, 1, 3}, {3, 1, 3}};
	for (const auto &c : cases) {
		ip_packet p(c.ecn);
		__sum16 before;
		memcpy(&before, p.ip() + 10, 2);
		EXPECT_EQ(bpf_skb_ecn_set_ce(u(p.skb), 0, 0, 0, 0), c.result);
		EXPECT_EQ(p.ip()[1] & 3, c.after);
		EXPECT_EQ(p.ip()[1] & 0xfc, 0xb8);
		EXPECT_TRUE(p.ip_csum_ok());
		if (c.ecn == 0 || c.ecn == 3)
			EXPECT_EQ(memcmp(p.ip() + 10, &before, 2), 0);
	}
	// Behind a VLAN header in the packet (the second push writes the
	// first tag into the data); an unknown protocol behind it is no mark.
	ip_packet v(2);
	ASSERT_EQ(r(bpf_skb_vlan_push(u(v.skb), be16(0x8100), 1, 0, 0)), 0);
	ASSERT_EQ(r(bpf_skb_vlan_push(u(v.skb), be16(0x8100), 2, 0, 0)), 0);
	v.skb->protocol = be16(0x8100);
	v.skb->mac_len = 18;
	ASSERT_EQ(v.skb->data[16], 0x08);
	v.skb->data[16] = 0x88;
	EXPECT_EQ(bpf_skb_ecn_set_ce(u(v.skb), 0, 0, 0, 0), 0u);
	v.skb->data[16] = 0x08;
	EXPECT_EQ(bpf_skb_ecn_set_ce(u(v.skb), 0, 0, 0, 0), 1u);
	EXPECT_EQ(v.ip()[1] & 3, 3);
	EXPECT_TRUE(v.ip_csum_ok());
	// An IPv6 packet: the traffic class's ECN bits in the first word.
	ip_packet q;
	struct sk_buff *skb = q.skb;
	q.ip()[0] = 0x60;
	q.ip()[1] = 0x10;
	skb->protocol = be16(0x86dd);
	skb->ip_summed = CHECKSUM_COMPLETE;
	skb->csum = csum_partial(skb->data, int(skb->len), 0);
	EXPECT_EQ(bpf_skb_ecn_set_ce(u(skb), 0, 0, 0, 0), 1u);
	EXPECT_EQ(q.ip()[1], 0x30);
	EXPECT_EQ(csum_fold(skb->csum), csum_fold(csum_partial(skb->data, int(skb->len), 0)));
	q.ip()[1] = 0x00;
	EXPECT_EQ(bpf_skb_ecn_set_ce(u(skb), 0, 0, 0, 0), 0u);
}

OVTEST(bpf_reshape, hash_event_output_and_pulling)
{
	ip_packet p;
	struct sk_buff *skb = p.skb;
	EXPECT_EQ(bpf_set_hash(u(skb), 0x1234, 0, 0, 0), 0u);
	EXPECT_EQ(skb->hash, 0x1234u);
	EXPECT_TRUE(skb->sw_hash && skb->l4_hash);
	EXPECT_EQ(bpf_get_hash_recalc(u(skb), 0, 0, 0, 0), 0x1234u);
	EXPECT_EQ(bpf_set_hash_invalid(u(skb), 0, 0, 0, 0), 0u);
	EXPECT_FALSE(skb->hash || skb->sw_hash || skb->l4_hash);
	u32 h = u32(bpf_get_hash_recalc(u(skb), 0, 0, 0, 0));
	EXPECT_NE(h, 0u);
	EXPECT_EQ(skb->hash, h);
	EXPECT_EQ(bpf_get_route_realm(u(skb), 0, 0, 0, 0), 0u);

	u8 meta[8] = {};
	EXPECT_EQ(r(bpf_skb_event_output(u(skb), 0, 1ull << 52, u(meta), 8)), -EINVAL);
	EXPECT_EQ(r(bpf_skb_event_output(u(skb), 0, 65ull << 32, u(meta), 8)), -EFAULT);
	EXPECT_EQ(r(bpf_skb_event_output(u(skb), 0, (64ull << 32) | BPF_F_CURRENT_CPU, u(meta), 8)), -ENOTSUPP);
	u8 out[8];
	EXPECT_EQ(bpf_skb_copy(out, skb, 60, 4), 0u);
	EXPECT_EQ(memcmp(out, p.orig + 60, 4), 0);
	EXPECT_EQ(bpf_skb_copy(out, skb, 61, 4), 4u);

	// Pulling makes the requested bytes linear and moves data_end.
	skb_test::layered_packet layered;
	struct sk_buff *nl = layered.build();
	bpf_compute_data_pointers(nl);
	EXPECT_EQ(r(bpf_skb_pull_data(u(nl), 200, 0, 0, 0)), 0);
	EXPECT_GE(skb_headlen(nl), 200u);
	EXPECT_EQ(memcmp(nl->data, layered.flat, 200), 0);
	EXPECT_EQ(reinterpret_cast<struct bpf_skb_data_end *>(nl->cb)->data_end, nl->data + skb_headlen(nl));
	EXPECT_EQ(r(bpf_skb_pull_data(u(nl), skb_test::layered_packet::TOTAL + 1, 0, 0, 0)), -ENOMEM);
	// Stream programs get their data end in TCP's control block.
	EXPECT_EQ(r(sk_skb_pull_data(u(nl), 0, 0, 0, 0)), 0);
	kfree_skb(nl);

	// The flow dissector's copy: offsets up to 0xffff, and a packet.
	u8 buf[4];
	struct bpf_flow_dissector d = {nullptr, skb, skb->data, skb->data + 64};
	EXPECT_EQ(r(bpf_flow_dissector_load_bytes(u(&d), 10, u(buf), 4, 0)), 0);
	EXPECT_EQ(memcmp(buf, p.orig + 10, 4), 0);
	EXPECT_EQ(r(bpf_flow_dissector_load_bytes(u(&d), 65536, u(buf), 4, 0)), -EFAULT);
	EXPECT_EQ(memchr_inv(buf, 0, 4), nullptr);
	d.skb = nullptr;
	EXPECT_EQ(r(bpf_flow_dissector_load_bytes(u(&d), 0, u(buf), 4, 0)), -EFAULT);
}

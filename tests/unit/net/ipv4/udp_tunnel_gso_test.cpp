// Segmentation of a large UDP datagram carried in a UDP tunnel (an
// Ethernet frame behind an 8-byte tunnel header): every piece is a whole
// packet, outer IPv4 and UDP lengths and sums redone per piece (the outer
// UDP sum only when the tunnel has one), the inner datagram cut at the
// segment size with its own sums; malformed tunnel packets are refused.
#include "udp_fixture.h"

#include <ovrin/netdev_path.h>

using namespace udptest;

namespace {

constexpr __be32 OUT_SRC = addr(10, 0, 0, 1), OUT_DST = addr(10, 0, 0, 2);
constexpr __be32 IN_SRC = addr(192, 168, 0, 1), IN_DST = addr(192, 168, 0, 2);
// Outer link, IPv4, UDP, tunnel header; inner link, IPv4, UDP.
constexpr unsigned int OUTER = ETH_HLEN + 20 + 8 + 8, INNER = ETH_HLEN + 20 + 8;

__wsum pseudo(__be32 saddr, __be32 daddr, unsigned int len)
{
	u64 s = u64(saddr) + daddr + (u64(IPPROTO_UDP + len) << 8);
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return __wsum(s);
}

bool udp_ok(__be32 saddr, __be32 daddr, const u8 *uh, unsigned int len)
{
	return !csum_fold(csum_add(csum_partial(uh, int(len), 0), pseudo(saddr, daddr, len)));
}

void put_ip(u8 *p, __be32 saddr, __be32 daddr, unsigned int len)
{
	auto *iph = reinterpret_cast<struct iphdr *>(p);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(len));
	iph->id = htons(0x100);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = saddr;
	iph->daddr = daddr;
	ip_send_check(iph);
}

// The packet as a tunnel device hands it down: outer headers at the
// data, the inner UDP sum left partial, the outer one (with csum) the
// pseudo-header's for whoever completes it.
struct sk_buff *tunnelled(struct net_device *dev, unsigned int payload, unsigned int gso_size, bool csum)
{
	struct sk_buff *skb = alloc_skb(66 + OUTER + INNER + payload, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 66);
	u8 *h = static_cast<u8 *>(skb_put_zero(skb, OUTER + INNER));
	h[12] = 0x08;
	put_ip(h + ETH_HLEN, OUT_SRC, OUT_DST, 20 + 8 + 8 + INNER + payload);
	auto *ouh = reinterpret_cast<struct udphdr *>(h + ETH_HLEN + 20);
	const unsigned int olen = 8 + 8 + INNER + payload;
	ouh->source = htons(40000);
	ouh->dest = htons(4789);
	ouh->len = htons(u16(olen));
	if (csum)
		ouh->check = __sum16(~csum_fold(pseudo(OUT_SRC, OUT_DST, olen)));
	u8 *in = h + OUTER;
	in[12] = 0x08;
	put_ip(in + ETH_HLEN, IN_SRC, IN_DST, 20 + 8 + payload);
	auto *iuh = reinterpret_cast<struct udphdr *>(in + ETH_HLEN + 20);
	iuh->source = htons(1000);
	iuh->dest = htons(2000);
	iuh->len = htons(u16(8 + payload));
	iuh->check = __sum16(~csum_fold(pseudo(IN_SRC, IN_DST, 8 + payload)));
	u8 *data = static_cast<u8 *>(skb_put(skb, payload));
	for (unsigned int i = 0; i < payload; i++)
		data[i] = byte_at(i, 5);
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb_set_transport_header(skb, ETH_HLEN + 20);
	skb->inner_mac_header = u16(skb->mac_header + OUTER);
	skb->inner_network_header = u16(skb->inner_mac_header + ETH_HLEN);
	skb->inner_transport_header = u16(skb->inner_network_header + 20);
	skb->inner_protocol = htons(ETH_P_TEB);
	skb->inner_protocol_type = 0;
	skb->encapsulation = 1;
	skb->protocol = htons(ETH_P_IP);
	skb->dev = dev;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb->inner_transport_header);
	skb->csum_offset = offsetof(struct udphdr, check);
	skb_shinfo(skb)->gso_size = u16(gso_size);
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4 | (csum ? SKB_GSO_UDP_TUNNEL_CSUM : SKB_GSO_UDP_TUNNEL);
	skb_shinfo(skb)->gso_segs = u16((payload + gso_size - 1) / gso_size);
	return skb;
}

} // namespace

OVTEST(udp_tunnel_gso, each_piece_is_a_whole_packet_with_outer_and_inner_sums)
{
	net_fixture f;
	const bool kinds[] = {true, false};
	for (bool csum : kinds) {
		t->context = csum ? "tunnel with a checksum" : "tunnel without one";
		struct sk_buff *skb = tunnelled(f.sim, 4000, 1400, csum);
		struct sk_buff *segs = skb_gso_segment(skb, NETIF_F_SG);
		ASSERT_TRUE(!IS_ERR_OR_NULL(segs));
		kfree_skb(skb);
		const unsigned int want[] = {1400, 1400, 1200};
		unsigned int n = 0, at = 0;
		static u8 w[2048];
		for (struct sk_buff *seg = segs, *next; seg; seg = next, n++) {
			next = seg->next;
			seg->next = nullptr;
			ASSERT_TRUE(n < 3);
			const unsigned int len = seg->len;
			ASSERT_EQ(len, OUTER + INNER + want[n]);
			ASSERT_EQ(skb_copy_bits(seg, 0, w, int(len)), 0);
			const auto *oip = reinterpret_cast<const struct iphdr *>(w + ETH_HLEN);
			EXPECT_EQ(ntohs(oip->tot_len), len - ETH_HLEN);
			EXPECT_EQ(ip_fast_csum(oip, 5), 0);
			const u8 *ouh = w + ETH_HLEN + 20;
			const unsigned int olen = len - ETH_HLEN - 20;
			EXPECT_EQ(ntohs(reinterpret_cast<const struct udphdr *>(ouh)->len), olen);
			if (csum)
				EXPECT_TRUE(udp_ok(OUT_SRC, OUT_DST, ouh, olen));
			else
				EXPECT_EQ(reinterpret_cast<const struct udphdr *>(ouh)->check, 0);
			const auto *iip = reinterpret_cast<const struct iphdr *>(w + OUTER + ETH_HLEN);
			EXPECT_EQ(ntohs(iip->tot_len), 28 + want[n]);
			EXPECT_EQ(ip_fast_csum(iip, 5), 0);
			const u8 *iuh = w + OUTER + ETH_HLEN + 20;
			EXPECT_EQ(ntohs(reinterpret_cast<const struct udphdr *>(iuh)->len), 8 + want[n]);
			EXPECT_TRUE(udp_ok(IN_SRC, IN_DST, iuh, 8 + want[n]));
			EXPECT_TRUE(payload_is(iuh + 8, want[n], 5, at));
			at += want[n];
			kfree_skb(seg);
		}
		EXPECT_EQ(n, 3u);
	}
}

OVTEST(udp_tunnel_gso, malformed_tunnel_packets_are_refused_untouched)
{
	net_fixture f;
	struct bad_case {
		const char *name;
		void (*spoil)(struct sk_buff *);
	} cases[] = {
		{"inner header before the UDP header",
		 [](struct sk_buff *skb) { skb->inner_mac_header = u16(skb->transport_header - 4); }},
		{"IP protocol without segmentation",
		 [](struct sk_buff *skb) {
			 skb->inner_protocol_type = 1;
			 skb->inner_ipproto = 250;
		 }},
	};
	for (const bad_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = tunnelled(f.sim, 4000, 1400, true);
		c.spoil(skb);
		const unsigned int len = skb->len;
		struct sk_buff *segs = skb_gso_segment(skb, NETIF_F_SG);
		EXPECT_EQ(IS_ERR(segs) ? PTR_ERR(segs) : 0, long(-EINVAL));
		EXPECT_EQ(skb->len, len);
		EXPECT_EQ(int(skb->encapsulation), 1);
		kfree_skb(skb);
	}
}

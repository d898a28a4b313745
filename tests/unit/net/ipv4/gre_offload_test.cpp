// GRE offloads: received GRE packets of one tunnel merge through their
// inner packets (same flags, protocol and key), never with sequence
// numbers or a second GRE level; a large GRE packet with a checksum is
// cut into packets whose outer headers, GRE checksums and inner
// datagrams are each whole; registration leaves no half.
#include "udp_fixture.h"

#include <ovrin/ipv6.h>
#include <ovrin/netdev_path.h>

using namespace udptest;

namespace {

constexpr __be32 LOCAL = addr(10, 0, 0, 1), PEER = addr(10, 0, 0, 2);

struct gre_pkt {
	u16 flags = 0; // GRE flags (checksum 0x8000, key 0x2000, sequence 0x1000)
	u32 key = 0;
	int levels = 1; // GRE levels around the datagram
	u16 id = 7;
	gro_result_t want;
};

// A UDP datagram to LOCAL:5000 inside p.levels GRE headers, each in an
// IPv4 header from PEER.
struct sk_buff *gre_packet(struct net_device *dev, const gre_pkt &p)
{
	dgram d;
	d.saddr = PEER;
	d.daddr = LOCAL;
	d.payload = 500;
	struct sk_buff *skb = udp_packet(dev, d);
	auto *inner = reinterpret_cast<struct iphdr *>(skb->data);
	inner->id = htons(p.id);
	ip_send_check(inner);
	for (int level = 0; level < p.levels; level++) {
		unsigned int hlen =
			4 + ((p.flags & 0x8000) ? 4 : 0) + ((p.flags & 0x2000) ? 4 : 0) + ((p.flags & 0x1000) ? 4 : 0);
		u8 *g = static_cast<u8 *>(skb_push(skb, hlen));
		memset(g, 0, hlen);
		*reinterpret_cast<__be16 *>(g) = htons(p.flags);
		*reinterpret_cast<__be16 *>(g + 2) = htons(ETH_P_IP);
		unsigned int at = 4 + ((p.flags & 0x8000) ? 4 : 0);
		if (p.flags & 0x2000)
			*reinterpret_cast<__be32 *>(g + at) = htonl(p.key);
		if (p.flags & 0x8000)
			*reinterpret_cast<__sum16 *>(g + 4) = csum_fold(csum_partial(g, int(skb->len), 0));
		auto *outer = static_cast<struct iphdr *>(skb_push(skb, sizeof(struct iphdr)));
		*outer = {};
		outer->version = 4;
		outer->ihl = 5;
		outer->tot_len = htons(u16(skb->len));
		outer->id = htons(p.id);
		outer->ttl = 64;
		outer->protocol = IPPROTO_GRE;
		outer->saddr = PEER;
		outer->daddr = LOCAL;
		ip_send_check(outer);
	}
	skb_reset_network_header(skb);
	return skb;
}

gro_result_t gro(struct net_device *dev, struct sk_buff *skb)
{
	local_bh_disable();
	gro_result_t ret = napi_gro_receive(&netsim::priv_of(dev)->napi, skb);
	local_bh_enable();
	return ret;
}

} // namespace

OVTEST(gre_offload, packets_of_one_tunnel_merge_through_their_inner_datagrams)
{
	struct gre_case {
		const char *name;
		gre_pkt first, second;
		int held_after;
	};
	const gre_case cases[] = {
		{"plain", {.want = GRO_HELD}, {.id = 8, .want = GRO_MERGED}, 1},
		{"equal keys",
		 {.flags = 0x2000, .key = 1, .want = GRO_HELD},
		 {.flags = 0x2000, .key = 1, .id = 8, .want = GRO_MERGED},
		 1},
		{"keys 1 and 2",
		 {.flags = 0x2000, .key = 1, .want = GRO_HELD},
		 {.flags = 0x2000, .key = 2, .id = 8, .want = GRO_HELD},
		 2},
		{"key and no key", {.want = GRO_HELD}, {.flags = 0x2000, .key = 1, .id = 8, .want = GRO_HELD}, 2},
		{"with checksums",
		 {.flags = 0xA000, .key = 3, .want = GRO_HELD},
		 {.flags = 0xA000, .key = 3, .id = 8, .want = GRO_MERGED},
		 1},
		{"sequence numbers",
		 {.flags = 0x1000, .want = GRO_NORMAL},
		 {.flags = 0x1000, .id = 8, .want = GRO_NORMAL},
		 0},
		{"GRE in GRE", {.levels = 2, .want = GRO_NORMAL}, {.levels = 2, .id = 8, .want = GRO_NORMAL}, 0},
	};
	for (const gre_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		usock s(f.net());
		ASSERT_EQ(s.setopt(SOL_UDP, UDP_GRO, 1), 0);
		ASSERT_EQ(s.bind(0, 5000), 0);
		EXPECT_EQ(int(gro(f.sim, gre_packet(f.sim, c.first))), int(c.first.want));
		gro_result_t r = gro(f.sim, gre_packet(f.sim, c.second));
		if (c.second.want == GRO_MERGED)
			EXPECT_TRUE(r == GRO_MERGED || r == GRO_MERGED_FREE);
		else
			EXPECT_EQ(int(r), int(c.second.want));
		EXPECT_EQ(netsim::priv_of(f.sim)->napi.gro_count, c.held_after);
		local_bh_disable();
		napi_gro_flush(&netsim::priv_of(f.sim)->napi, false);
		local_bh_enable();
	}
}

OVTEST(gre_offload, a_large_packet_with_a_gre_checksum_is_cut_into_whole_packets)
{
	net_fixture f;
	// Ethernet, IPv4, GRE with a checksum, IPv4, UDP, 3000 bytes cut
	// at 1000.
	constexpr unsigned int payload = 3000, mss = 1000, outer = ETH_HLEN + 20 + 8, inner = 20 + 8;
	struct sk_buff *skb = alloc_skb(66 + outer + inner + payload, GFP_KERNEL);
	ASSERT_TRUE(skb != nullptr);
	// The IPv4 headers on word boundaries.
	skb_reserve(skb, 64 + 2);
	u8 *h = static_cast<u8 *>(skb_put_zero(skb, outer + inner + payload));
	h[12] = 0x08;
	auto *oip = reinterpret_cast<struct iphdr *>(h + ETH_HLEN);
	oip->version = 4;
	oip->ihl = 5;
	oip->ttl = 64;
	oip->protocol = IPPROTO_GRE;
	oip->saddr = LOCAL;
	oip->daddr = PEER;
	oip->id = htons(100);
	h[ETH_HLEN + 20] = 0x80; // checksum present
	*reinterpret_cast<__be16 *>(h + ETH_HLEN + 22) = htons(ETH_P_IP);
	auto *iip = reinterpret_cast<struct iphdr *>(h + outer);
	iip->version = 4;
	iip->ihl = 5;
	iip->ttl = 64;
	iip->protocol = IPPROTO_UDP;
	iip->saddr = addr(192, 168, 0, 1);
	iip->daddr = addr(192, 168, 0, 2);
	iip->id = htons(500);
	auto *uh = reinterpret_cast<struct udphdr *>(h + outer + 20);
	uh->source = htons(1);
	uh->dest = htons(2);
	uh->len = htons(8 + payload);
	for (unsigned int i = 0; i < payload; i++)
		h[outer + inner + i] = byte_at(i, 4);
	{
		u64 s = u64(iip->saddr) + iip->daddr + (u64(IPPROTO_UDP + 8 + payload) << 8);
		s = (s & 0xffffffff) + (s >> 32);
		s = (s & 0xffffffff) + (s >> 32);
		uh->check = __sum16(~csum_fold(__wsum(s)));
	}
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb_set_transport_header(skb, ETH_HLEN + 20);
	skb->inner_mac_header = u16(skb->data + outer - skb->head);
	skb->inner_network_header = skb->inner_mac_header;
	skb->inner_transport_header = u16(skb->inner_mac_header + 20);
	skb->inner_protocol = htons(ETH_P_IP);
	skb->encapsulation = 1;
	skb->protocol = htons(ETH_P_IP);
	skb->dev = f.sim;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb->data + outer + 20 - skb->head);
	skb->csum_offset = offsetof(struct udphdr, check);
	skb_shinfo(skb)->gso_size = mss;
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4 | SKB_GSO_GRE | SKB_GSO_GRE_CSUM;
	skb_shinfo(skb)->gso_segs = 3;
	struct sk_buff *segs = skb_gso_segment(skb, NETIF_F_SG);
	ASSERT_TRUE(!IS_ERR_OR_NULL(segs));
	kfree_skb(skb);
	unsigned int n = 0;
	static u8 buf[2048];
	for (struct sk_buff *seg = segs, *next; seg; seg = next, n++) {
		next = seg->next;
		seg->next = nullptr;
		const unsigned int len = seg->len;
		ASSERT_TRUE(len <= sizeof buf);
		ASSERT_EQ(skb_copy_bits(seg, 0, buf, int(len)), 0);
		kfree_skb(seg);
		auto *o = reinterpret_cast<const struct iphdr *>(buf + ETH_HLEN);
		auto *i = reinterpret_cast<const struct iphdr *>(buf + outer);
		EXPECT_EQ(buf[12], 0x08);
		EXPECT_EQ(o->protocol, IPPROTO_GRE);
		EXPECT_EQ(ntohs(o->tot_len), len - ETH_HLEN);
		EXPECT_EQ(ntohs(o->id), 100 + n);
		EXPECT_EQ(ip_fast_csum(o, 5), 0);
		// The GRE checksum covers the GRE header and all after it.
		EXPECT_EQ(csum_fold(csum_partial(buf + ETH_HLEN + 20, int(len - ETH_HLEN - 20), 0)), 0);
		EXPECT_EQ(ntohs(i->tot_len), len - outer);
		EXPECT_EQ(ntohs(i->id), 500 + n);
		EXPECT_EQ(ip_fast_csum(i, 5), 0);
		EXPECT_EQ(udp_checksum(i->saddr, i->daddr, buf + outer + 20, len - outer - 20), 0);
		EXPECT_TRUE(payload_is(buf + outer + inner, len - outer - inner, 4, n * mss));
	}
	EXPECT_EQ(n, 3u);
}

OVTEST(gre_offload, a_failed_ipv6_registration_leaves_no_ipv4_entry)
{
	const struct net_offload *gre = inet_offloads[IPPROTO_GRE];
	ASSERT_TRUE(gre != nullptr);
	ASSERT_TRUE(inet6_offloads[IPPROTO_GRE] == gre);
	ASSERT_EQ(inet_del_offload(gre, IPPROTO_GRE), 0);
	ASSERT_EQ(inet6_del_offload(gre, IPPROTO_GRE), 0);
	static const struct net_offload squatter = {};
	ASSERT_EQ(inet6_add_offload(&squatter, IPPROTO_GRE), 0);
	EXPECT_EQ(gre_offload_init(), -1);
	EXPECT_TRUE(inet_offloads[IPPROTO_GRE] == nullptr);
	EXPECT_EQ(inet6_del_offload(&squatter, IPPROTO_GRE), 0);
	// Taken in IPv4: nothing is added to IPv6 either.
	ASSERT_EQ(inet_add_offload(&squatter, IPPROTO_GRE), 0);
	EXPECT_EQ(gre_offload_init(), -1);
	EXPECT_TRUE(inet6_offloads[IPPROTO_GRE] == nullptr);
	EXPECT_EQ(inet_del_offload(&squatter, IPPROTO_GRE), 0);
	EXPECT_EQ(gre_offload_init(), 0);
	EXPECT_TRUE(inet_offloads[IPPROTO_GRE] == gre);
	EXPECT_TRUE(inet6_offloads[IPPROTO_GRE] == gre);
}

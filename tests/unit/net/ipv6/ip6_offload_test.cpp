// IPv6 offloads on packet fixtures: which received packets of a flow
// merge (flow label, addresses, hop limit and extension headers must
// match; a traffic-class change or link padding ends the held packet),
// extension headers stepped over before the transport, one tunnel
// level; segmentation's lengths and fragment fields; start-up's order
// and its rollback of the extension-header pair.
#include "../ipv4/udp_fixture.h"
#include "pseudo_header.h"

#include <ovrin/ipv6.h>
#include <ovrin/netdev_path.h>
#include <ovrin/tcp.h>

using namespace udptest;

namespace {

__sum16 csum_ipv6_magic(const struct in6_addr *saddr, const struct in6_addr *daddr, u32 len, u32 proto, __wsum sum)
{
	return csum_fold(ipv6test::pseudo6(saddr, daddr, len, u8(proto), sum));
}

// A transport of our own (an unassigned next-header value): an 8-byte
// header, merged by payload, noting what the IPv6 layer handed it.
constexpr u8 TEST_NEXTHDR = 253;

struct seen {
	int proto = -1;	   // the GRO protocol at the transport
	int thoff = -1;	   // transport header from the network header
	int completes = 0; // merged packets completed (sent up)
	int complete_off = -1;
} seen;

struct sk_buff *test_gro_receive(struct sk_buff *head, struct sk_buff *skb)
{
	seen.proto = NAPI_GRO_CB(skb)->proto;
	seen.thoff = int(skb_transport_header(skb) - skb_network_header(skb));
	skb_gro_pull(skb, 8);
	for (struct sk_buff *p = head; p; p = p->next) {
		if (!NAPI_GRO_CB(p)->same_flow)
			continue;
		if (NAPI_GRO_CB(p)->flush || skb_gro_receive(p, skb))
			return p;
		return nullptr;
	}
	return nullptr;
}

int test_gro_complete(struct sk_buff *, int nhoff)
{
	seen.completes++;
	seen.complete_off = nhoff;
	return 0;
}

constinit const struct net_offload test_offload = {
	.callbacks = {.gro_receive = test_gro_receive, .gro_complete = test_gro_complete},
};

// Holds a next-header slot for a record while a case runs.
struct slot_guard {
	const struct net_offload *off;
	u8 num;
	const struct net_offload *was;
	slot_guard(const struct net_offload *o, u8 n) : off(o), num(n), was(inet6_offloads[n])
	{
		if (was)
			inet6_del_offload(was, n);
		BUG_ON(inet6_add_offload(off, num));
	}
	~slot_guard()
	{
		inet6_del_offload(off, num);
		if (was)
			inet6_add_offload(was, num);
	}
};

struct in6_addr v6addr(u8 last)
{
	struct in6_addr a = {};
	a.s6_addr[0] = 0x20;
	a.s6_addr[1] = 0x01;
	a.s6_addr[2] = 0x0d;
	a.s6_addr[3] = 0xb8;
	a.s6_addr[15] = last;
	return a;
}

struct v6pkt {
	u8 tclass = 0;
	u32 flow = 0x12345;
	u8 hop = 64;
	u8 src = 2;
	int hbh = -1; // a hop-by-hop header with this option byte
	unsigned int payload = 500;
	unsigned int padding = 0; // link padding the payload length leaves out
	int ipv4_levels = 0;	  // IPv6 in IPv4 (sit), and one more IPv4-in-IPv4 level
	u16 id = 7;
	gro_result_t want;
};

void put_ipv6(struct ipv6hdr *h, const v6pkt &p, u8 nexthdr, unsigned int payload_len)
{
	*h = {};
	const u32 w = (6u << 28) | (u32(p.tclass) << 20) | p.flow;
	*reinterpret_cast<__be32 *>(h) = htonl(w);
	h->payload_len = htons(u16(payload_len));
	h->nexthdr = nexthdr;
	h->hop_limit = p.hop;
	h->saddr = v6addr(p.src);
	h->daddr = v6addr(1);
}

// The packet as a device receives it: IPv6 (maybe in IPv4) at the data.
struct sk_buff *v6_rx(struct net_device *dev, const v6pkt &p)
{
	const unsigned int ext = p.hbh >= 0 ? 8 : 0;
	struct sk_buff *skb = alloc_skb(128 + 40 + ext + 8 + p.payload + p.padding, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 96);
	auto *h = static_cast<struct ipv6hdr *>(skb_put(skb, 40));
	put_ipv6(h, p, p.hbh >= 0 ? NEXTHDR_HOP : TEST_NEXTHDR, ext + 8 + p.payload);
	if (p.hbh >= 0) {
		u8 *o = static_cast<u8 *>(skb_put_zero(skb, 8));
		o[0] = TEST_NEXTHDR;
		o[2] = 1; // a PadN option of 4 bytes carrying the byte
		o[3] = 4;
		o[4] = u8(p.hbh);
	}
	u8 *th = static_cast<u8 *>(skb_put_zero(skb, 8));
	th[1] = 40;
	th[3] = 50;
	u8 *data = static_cast<u8 *>(skb_put(skb, p.payload + p.padding));
	for (unsigned int i = 0; i < p.payload + p.padding; i++)
		data[i] = u8(i * 7 + p.id);
	skb->protocol = htons(ETH_P_IPV6);
	for (int level = 0; level < p.ipv4_levels; level++) {
		auto *iph = static_cast<struct iphdr *>(skb_push(skb, sizeof(struct iphdr)));
		*iph = {};
		iph->version = 4;
		iph->ihl = 5;
		iph->tot_len = htons(u16(skb->len));
		iph->id = htons(p.id);
		iph->ttl = 64;
		iph->protocol = level == 0 ? IPPROTO_IPV6 : IPPROTO_IPIP;
		iph->saddr = addr(10, 0, 0, 2);
		iph->daddr = addr(10, 0, 0, 1);
		ip_send_check(iph);
		skb->protocol = htons(ETH_P_IP);
	}
	skb_reset_network_header(skb);
	skb->dev = dev;
	return skb;
}

gro_result_t gro(struct net_device *dev, struct sk_buff *skb)
{
	local_bh_disable();
	gro_result_t ret = napi_gro_receive(&netsim::priv_of(dev)->napi, skb);
	local_bh_enable();
	return ret;
}

void gro_flush(struct net_device *dev)
{
	local_bh_disable();
	napi_gro_flush(&netsim::priv_of(dev)->napi, false);
	local_bh_enable();
}

} // namespace

OVTEST(ip6_offload, packets_of_one_flow_merge_only_when_their_headers_allow)
{
	constexpr gro_result_t HELD = GRO_HELD, NORMAL = GRO_NORMAL, MERGED = GRO_MERGED;
	struct gro_case {
		const char *name;
		v6pkt first, second;
		int held_after;
		int completes; // merged held packets sent up by the second one
	};
	const gro_case cases[] = {
		{"same flow", {.want = HELD}, {.id = 8, .want = MERGED}, 1, 0},
		// Same flow, but the held one goes up and the new one is held.
		{"traffic class changed", {.want = HELD}, {.tclass = 0x20, .id = 8, .want = HELD}, 1, 1},
		{"flow label differs", {.want = HELD}, {.flow = 0x54321, .id = 8, .want = HELD}, 2, 0},
		{"hop limit differs", {.want = HELD}, {.hop = 63, .id = 8, .want = HELD}, 2, 0},
		{"source differs", {.want = HELD}, {.src = 3, .id = 8, .want = HELD}, 2, 0},
		// Link padding: not merged, and it ends the held packet.
		{"padded", {.want = HELD}, {.padding = 6, .id = 8, .want = NORMAL}, 0, 1},
		{"hop-by-hop, same", {.hbh = 1, .want = HELD}, {.hbh = 1, .id = 8, .want = MERGED}, 1, 0},
		{"hop-by-hop differs", {.hbh = 1, .want = HELD}, {.hbh = 2, .id = 8, .want = HELD}, 2, 0},
		{"in IPv4", {.ipv4_levels = 1, .want = HELD}, {.ipv4_levels = 1, .id = 8, .want = MERGED}, 1, 0},
		// A second tunnel level goes up as it is.
		{"in IPv4 in IPv4",
		 {.ipv4_levels = 2, .want = NORMAL},
		 {.ipv4_levels = 2, .id = 8, .want = NORMAL},
		 0,
		 0},
	};
	slot_guard slot(&test_offload, TEST_NEXTHDR);
	for (const gro_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		// The held packet takes a copy of the first before the second
		// comes (so that sending it up completes a merged packet).
		EXPECT_EQ(int(gro(f.sim, v6_rx(f.sim, c.first))), int(c.first.want));
		v6pkt copy = c.first, second = c.second;
		copy.id = 8;
		second.id = 9;
		gro_result_t r = gro(f.sim, v6_rx(f.sim, copy));
		if (c.first.want == HELD)
			EXPECT_TRUE(r == GRO_MERGED || r == GRO_MERGED_FREE);
		seen = {};
		r = gro(f.sim, v6_rx(f.sim, second));
		if (c.second.want == MERGED)
			EXPECT_TRUE(r == GRO_MERGED || r == GRO_MERGED_FREE);
		else
			EXPECT_EQ(int(r), int(c.second.want));
		EXPECT_EQ(netsim::priv_of(f.sim)->napi.gro_count, c.held_after);
		EXPECT_EQ(seen.completes, c.completes);
		if (c.first.want == HELD) {
			// The transport was reached past the extension headers.
			EXPECT_EQ(seen.proto, TEST_NEXTHDR);
			EXPECT_EQ(seen.thoff, c.second.hbh >= 0 ? 48 : 40);
		}
		seen = {};
		gro_flush(f.sim);
		if (c.held_after == 1 && c.completes == 0) {
			// The merged packet completes at its transport header.
			EXPECT_EQ(seen.completes, 1);
			EXPECT_EQ(seen.complete_off, 20 * c.first.ipv4_levels + (c.first.hbh >= 0 ? 48 : 40));
		}
	}
}

namespace {

int tcp_calls, tcp_thoff;

struct sk_buff *tcp_probe(struct sk_buff *head, struct sk_buff *skb)
{
	tcp_calls++;
	tcp_thoff = int(skb_transport_header(skb) - skb_network_header(skb));
	return tcp6_gro_receive(head, skb);
}

constinit const struct net_offload tcp_probe_offload = {
	.callbacks = {.gro_receive = tcp_probe, .gro_complete = tcp6_gro_complete},
};

// Ethernet, IPv6, a hop-by-hop header, TCP and payload bytes, its TCP
// checksum whole; data at the IPv6 header.
struct sk_buff *tcp6_packet(struct net_device *dev, unsigned int payload)
{
	struct sk_buff *skb = alloc_skb(98 + ETH_HLEN + 40 + 8 + 20 + payload, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 96 + 2); // the IPv6 header on a word boundary
	u8 *eth = static_cast<u8 *>(skb_put_zero(skb, ETH_HLEN));
	eth[12] = 0x86;
	eth[13] = 0xDD;
	skb_reset_mac_header(skb);
	skb_pull(skb, ETH_HLEN);
	auto *h = static_cast<struct ipv6hdr *>(skb_put(skb, 40));
	put_ipv6(h, v6pkt{}, NEXTHDR_HOP, 8 + 20 + payload);
	u8 *o = static_cast<u8 *>(skb_put_zero(skb, 8));
	o[0] = NEXTHDR_TCP;
	auto *th = static_cast<struct tcphdr *>(skb_put_zero(skb, 20 + payload));
	th->source = htons(4000);
	th->dest = htons(80);
	th->seq = htonl(1000);
	th->doff = 5;
	th->ack = 1;
	for (unsigned int i = 0; i < payload; i++)
		reinterpret_cast<u8 *>(th + 1)[i] = u8(i * 3);
	th->check = csum_ipv6_magic(&h->saddr, &h->daddr, 20 + payload, IPPROTO_TCP,
				    csum_partial(th, int(20 + payload), 0));
	skb->protocol = htons(ETH_P_IPV6);
	skb_reset_network_header(skb);
	skb_set_transport_header(skb, 48);
	skb->dev = dev;
	return skb;
}

bool tcp6_sum_ok(const struct sk_buff *seg, const struct ipv6hdr *h, const struct tcphdr *th)
{
	const unsigned int len = unsigned(seg->len - (reinterpret_cast<const u8 *>(th) - seg->data));
	return !csum_ipv6_magic(&h->saddr, &h->daddr, len, IPPROTO_TCP, csum_partial(th, int(len), 0));
}

} // namespace

OVTEST(ip6_offload, tcp_is_reached_past_a_hop_by_hop_header_and_segments_only_with_its_type)
{
	net_fixture f;
	{
		slot_guard slot(&tcp_probe_offload, NEXTHDR_TCP);
		tcp_calls = 0;
		// TCP holds the segment for the ones that may follow.
		EXPECT_EQ(int(gro(f.sim, tcp6_packet(f.sim, 100))), int(GRO_HELD));
		EXPECT_EQ(tcp_calls, 1);
		EXPECT_EQ(tcp_thoff, 48);
		gro_flush(f.sim);
	}
	// Completion writes the pseudo-header sum for the segments to come.
	struct sk_buff *skb = tcp6_packet(f.sim, 100);
	auto *th = tcp_hdr(skb);
	EXPECT_EQ(tcp6_gro_complete(skb, 48), 0);
	EXPECT_EQ(th->check,
		  __sum16(~csum_ipv6_magic(&ipv6_hdr(skb)->saddr, &ipv6_hdr(skb)->daddr, 120, IPPROTO_TCP, 0)));
	EXPECT_TRUE(skb_shinfo(skb)->gso_type & SKB_GSO_TCPV6);
	kfree_skb(skb);

	// 3000 bytes at 1000: three packets, each with its own payload
	// length, the extension header and a right TCP sum.
	skb = tcp6_packet(f.sim, 3000);
	skb_push(skb, ETH_HLEN);
	skb_shinfo(skb)->gso_size = 1000;
	skb_shinfo(skb)->gso_type = SKB_GSO_TCPV6;
	skb_shinfo(skb)->gso_segs = 3;
	struct sk_buff *segs = skb_gso_segment(skb, NETIF_F_SG);
	ASSERT_TRUE(!IS_ERR_OR_NULL(segs));
	kfree_skb(skb);
	int n = 0;
	for (struct sk_buff *seg = segs, *next; seg; seg = next, n++) {
		next = seg->next;
		seg->next = nullptr;
		auto *h = reinterpret_cast<struct ipv6hdr *>(skb_mac_header(seg) + ETH_HLEN);
		EXPECT_EQ(ntohs(h->payload_len), 8 + 20 + 1000);
		EXPECT_EQ(h->nexthdr, NEXTHDR_HOP);
		auto *sth = reinterpret_cast<struct tcphdr *>(reinterpret_cast<u8 *>(h) + 48);
		EXPECT_EQ(ntohl(sth->seq), u32(1000 + 1000 * n));
		if (seg->ip_summed != CHECKSUM_PARTIAL)
			EXPECT_TRUE(tcp6_sum_ok(seg, h, sth));
		kfree_skb(seg);
	}
	EXPECT_EQ(n, 3);

	// Wrong kinds are refused.
	struct kind_case {
		const char *name;
		struct sk_buff *(*segment)(struct sk_buff *, netdev_features_t);
		unsigned int gso_type;
	} kinds[] = {
		{"TCP without its kind", tcp6_gso_segment, SKB_GSO_TCPV4},
		{"sit without IPv6 in IPv4", sit_gso_segment, SKB_GSO_IPXIP6},
		{"IPv6 in IPv6 without its kind", ip6ip6_gso_segment, SKB_GSO_IPXIP4},
		{"IPv4 in IPv6 without its kind", ip4ip6_gso_segment, SKB_GSO_IPXIP4},
	};
	for (const kind_case &k : kinds) {
		t->context = k.name;
		skb = tcp6_packet(f.sim, 3000);
		skb_pull(skb, 48);
		skb_shinfo(skb)->gso_size = 1000;
		skb_shinfo(skb)->gso_type = k.gso_type;
		EXPECT_EQ(PTR_ERR(k.segment(skb, NETIF_F_SG)), long(-EINVAL));
		kfree_skb(skb);
	}
}

namespace {

// UDP fragmentation as an IPv6 module does it: the datagram is cut with
// its UDP header in the first piece, and every piece gets a fragment
// header after the IPv6 header; the IPv6 layer fills in the offsets.
struct sk_buff *test_ufo6(struct sk_buff *skb, netdev_features_t features)
{
	skb->ip_summed = CHECKSUM_UNNECESSARY;
	struct sk_buff *segs = skb_segment(skb, features);
	if (IS_ERR_OR_NULL(segs))
		return segs;
	for (struct sk_buff *seg = segs; seg; seg = seg->next) {
		BUG_ON(skb_cow_head(seg, 8));
		const unsigned int hdrs = ETH_HLEN + 40;
		u8 *from = skb_mac_header(seg);
		BUG_ON(seg->data != from);
		skb_push(seg, 8);
		memmove(from - 8, from, hdrs);
		seg->mac_header = u16(seg->mac_header - 8);
		auto *h = reinterpret_cast<struct ipv6hdr *>(skb_mac_header(seg) + ETH_HLEN);
		auto *fh = reinterpret_cast<struct frag_hdr *>(h + 1);
		*fh = {};
		fh->nexthdr = IPPROTO_UDP;
		fh->identification = htonl(0x77);
		h->nexthdr = NEXTHDR_FRAGMENT;
	}
	return segs;
}

constinit const struct net_offload test_udp6_offload = {
	.callbacks = {.gso_segment = test_ufo6},
};

} // namespace

OVTEST(ip6_offload, udp_fragments_get_offsets_in_steps_and_more_fragments_on_all_but_the_last)
{
	net_fixture f;
	slot_guard slot(&test_udp6_offload, IPPROTO_UDP);
	constexpr unsigned int payload = 3000, piece = 1200;
	struct sk_buff *skb = alloc_skb(98 + ETH_HLEN + 40 + 8 + payload, GFP_KERNEL);
	skb_reserve(skb, 96 + 2); // the IPv6 header on a word boundary
	u8 *eth = static_cast<u8 *>(skb_put_zero(skb, ETH_HLEN));
	eth[12] = 0x86;
	eth[13] = 0xDD;
	auto *h = static_cast<struct ipv6hdr *>(skb_put(skb, 40));
	put_ipv6(h, v6pkt{}, IPPROTO_UDP, 8 + payload);
	skb_put_zero(skb, 8 + payload);
	skb_set_network_header(skb, ETH_HLEN);
	skb->protocol = htons(ETH_P_IPV6);
	skb->dev = f.sim;
	skb_shinfo(skb)->gso_size = piece;
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP;
	skb_shinfo(skb)->gso_segs = 3;
	struct sk_buff *segs = skb_gso_segment(skb, NETIF_F_SG | NETIF_F_HW_CSUM);
	ASSERT_TRUE(!IS_ERR_OR_NULL(segs));
	kfree_skb(skb);
	unsigned int offset = 0, n = 0;
	for (struct sk_buff *seg = segs, *next; seg; seg = next, n++) {
		next = seg->next;
		seg->next = nullptr;
		auto *sh = reinterpret_cast<struct ipv6hdr *>(skb_mac_header(seg) + ETH_HLEN);
		auto *fh = reinterpret_cast<struct frag_hdr *>(sh + 1);
		const unsigned int frag_payload = ntohs(sh->payload_len) - 8u;
		EXPECT_EQ(unsigned(ntohs(fh->frag_off) & IP6_OFFSET), offset);
		EXPECT_EQ(bool(ntohs(fh->frag_off) & IP6_MF), next != nullptr);
		EXPECT_EQ(frag_payload, next ? piece : 8 + payload - 2 * piece);
		offset += frag_payload;
		kfree_skb(seg);
	}
	EXPECT_EQ(n, 3u);
	EXPECT_EQ(offset, 8 + payload);
}

OVTEST(ip6_offload, start_up_reports_what_it_cannot_add_and_never_leaves_half_a_pair)
{
	// Everything is registered already.  Free the routing-header slot
	// and keep the destination-options one taken: the routing marker is
	// added, then taken out again when its partner cannot be.
	struct packet_offload *v6 = gro_find_receive_by_type(htons(ETH_P_IPV6));
	ASSERT_TRUE(v6 != nullptr);
	const struct net_offload *rthdr = inet6_offloads[NEXTHDR_ROUTING];
	const struct net_offload *tcp = inet6_offloads[NEXTHDR_TCP];
	ASSERT_TRUE(rthdr != nullptr && inet6_offloads[NEXTHDR_DEST] != nullptr && tcp != nullptr);
	EXPECT_EQ(rthdr->flags, unsigned(INET6_PROTO_GSO_EXTHDR));
	ASSERT_EQ(inet6_del_offload(rthdr, NEXTHDR_ROUTING), 0);
	dev_remove_offload(v6);
	ovtest_capture_start();
	EXPECT_EQ(ipv6_offload_init(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("ipv6_offload_init: Cannot add TCP protocol offload");
	EXPECT_LOGGED("ipv6_offload_init: Cannot add EXTHDRS protocol offload");
	EXPECT_TRUE(inet6_offloads[NEXTHDR_ROUTING] == nullptr);
	EXPECT_TRUE(inet6_offloads[NEXTHDR_TCP] == tcp);
	EXPECT_TRUE(gro_find_receive_by_type(htons(ETH_P_IPV6)) == v6);
	EXPECT_EQ(inet6_add_offload(rthdr, NEXTHDR_ROUTING), 0);
}

// UDP over IPv4 segmentation and receive merging: a segmented send leaves
// a device without UDP segmentation offload as datagrams of the segment
// size with their own lengths, ids and checksums (and reaches a reader
// over "lo" the same way); fragmentation offload cuts one datagram into
// fragments; malformed packets are refused.  On receive, datagrams of one
// flow merge into one packet for a socket that asked for it, unless the
// IPv4 or UDP header says they must not: then the held packet goes up
// and nothing is lost.
#include "udp_fixture.h"

#include <ovrin/etherdevice.h>
#include <ovrin/netdev_path.h>
#include <ovrin/socket.h>
#include <ovrin/uio.h>

using namespace udptest;

namespace {

constexpr __be32 SRC = addr(10, 0, 0, 1), DST = addr(10, 0, 0, 2);

// Whether the UDP checksum of a datagram at uh (len bytes) is right.
bool udp_sum_ok(__be32 saddr, __be32 daddr, const u8 *uh, unsigned int len)
{
	u64 s = csum_partial(uh, int(len), 0);
	s += saddr;
	s += daddr;
	s += u64(IPPROTO_UDP + len) << 8;
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return csum_fold(__wsum(s)) == 0;
}

// A transmitted frame taken apart, its checksum completed as a device
// would.
struct wire {
	u16 id, frag_off, tot_len, ulen;
	bool ip_sum_ok, udp_sum_ok;
	unsigned int payload;
	u8 data[2048];
};

bool take_apart(struct sk_buff *skb, wire *w)
{
	if (skb->ip_summed == CHECKSUM_PARTIAL && skb_checksum_help(skb))
		return false;
	const unsigned int len = skb->len - ETH_HLEN;
	if (len > sizeof w->data || skb_copy_bits(skb, ETH_HLEN, w->data, int(len)))
		return false;
	const auto *iph = reinterpret_cast<const struct iphdr *>(w->data);
	w->id = ntohs(iph->id);
	w->frag_off = ntohs(iph->frag_off);
	w->tot_len = ntohs(iph->tot_len);
	w->ip_sum_ok = ip_fast_csum(iph, iph->ihl) == 0;
	const auto *uh = reinterpret_cast<const struct udphdr *>(w->data + 20);
	w->ulen = ntohs(uh->len);
	w->udp_sum_ok = udp_sum_ok(iph->saddr, iph->daddr, w->data + 20, len - 20);
	w->payload = len - 28;
	return true;
}

// A large UDP packet as the send path hands it to the device: link,
// IPv4 and UDP headers at the data, the checksum partial.
// whole: 0 leaves the checksum partial; 1 gives the datagram its whole
// checksum (as a receiver may get it), 2 a corrupted one.
struct sk_buff *large(struct net_device *dev, unsigned int payload, unsigned int gso_size, unsigned int gso_type,
		      int whole = 0)
{
	const unsigned int hdrs = ETH_HLEN + 20 + 8;
	struct sk_buff *skb = alloc_skb(66 + hdrs + payload, GFP_KERNEL);
	BUG_ON(!skb);
	skb_reserve(skb, 66);
	u8 *h = static_cast<u8 *>(skb_put_zero(skb, hdrs));
	memcpy(h + ETH_ALEN, dev->dev_addr, ETH_ALEN);
	h[12] = 0x08;
	auto *iph = reinterpret_cast<struct iphdr *>(h + ETH_HLEN);
	iph->version = 4;
	iph->ihl = 5;
	iph->tot_len = htons(u16(28 + payload));
	iph->id = htons(0x4000);
	iph->ttl = 64;
	iph->protocol = IPPROTO_UDP;
	iph->saddr = SRC;
	iph->daddr = DST;
	ip_send_check(iph);
	auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
	uh->source = htons(4000);
	uh->dest = htons(5000);
	uh->len = htons(u16(8 + payload));
	u8 *data = static_cast<u8 *>(skb_put(skb, payload));
	for (unsigned int i = 0; i < payload; i++)
		data[i] = byte_at(i, 3);
	// The pseudo-header's sum, left for whoever completes the checksum.
	{
		u64 s = u64(SRC) + DST + (u64(IPPROTO_UDP + 8 + payload) << 8);
		s = (s & 0xffffffff) + (s >> 32);
		s = (s & 0xffffffff) + (s >> 32);
		uh->check = __sum16(~csum_fold(__wsum(s)));
	}
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb_set_transport_header(skb, ETH_HLEN + 20);
	skb->protocol = htons(ETH_P_IP);
	skb->dev = dev;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb_transport_header(skb) - skb->head);
	skb->csum_offset = offsetof(struct udphdr, check);
	if (whole) {
		skb->ip_summed = CHECKSUM_NONE;
		uh->check = 0;
		uh->check = udp_checksum(SRC, DST, uh, 8 + payload) ^ (whole == 2 ? 0x0101 : 0);
	}
	skb_shinfo(skb)->gso_size = u16(gso_size);
	skb_shinfo(skb)->gso_type = gso_type;
	skb_shinfo(skb)->gso_segs = u16((payload + gso_size - 1) / gso_size);
	return skb;
}

} // namespace

OVTEST(udp_offload, a_segmented_send_leaves_as_datagrams_of_the_segment_size)
{
	net_fixture f;
	struct net_device *dev = netsim::create(f.net(), NETIF_F_HW_CSUM | NETIF_F_SG);
	ASSERT_TRUE(dev != nullptr);
	ASSERT_EQ(add_addr(dev, addr(10, 1, 0, 1), 24), 0);
	resolve_peer(dev, addr(10, 1, 0, 2));
	usock tx(f.net());
	ASSERT_EQ(tx.setopt(SOL_UDP, UDP_SEGMENT, 1400), 0);
	static u8 out[4000];
	for (unsigned int i = 0; i < sizeof out; i++)
		out[i] = byte_at(i, 9);
	const int wmem_before = sk_wmem_alloc_get(tx.sk());
	EXPECT_EQ(tx.send(out, sizeof out, addr(10, 1, 0, 2), 9000), int(sizeof out));
	const unsigned int want[] = {1400, 1400, 1200};
	static wire w;
	u16 first_id = 0;
	unsigned int at = 0;
	for (unsigned int i = 0; i < 3; i++) {
		t->context = i == 0 ? "first" : i == 1 ? "second" : "last";
		struct sk_buff *frame = netsim::captured(dev);
		ASSERT_TRUE(frame != nullptr);
		EXPECT_FALSE(skb_is_gso(frame));
		ASSERT_TRUE(take_apart(frame, &w));
		kfree_skb(frame);
		EXPECT_EQ(w.payload, want[i]);
		EXPECT_EQ(w.ulen, want[i] + 8);
		EXPECT_EQ(w.tot_len, want[i] + 28);
		EXPECT_TRUE(w.ip_sum_ok);
		EXPECT_TRUE(w.udp_sum_ok);
		EXPECT_EQ(w.frag_off & IP_MF, 0);
		if (i == 0)
			first_id = w.id;
		else
			EXPECT_EQ(w.id, u16(first_id + i));
		EXPECT_EQ(memcmp(w.data + 28, out + at, want[i]), 0);
		at += want[i];
	}
	EXPECT_TRUE(netsim::captured(dev) == nullptr);
	// The device let go of every segment: nothing stays charged.
	EXPECT_EQ(sk_wmem_alloc_get(tx.sk()), wmem_before);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
	}
	netdevtest::finish_cleanups();
	destroy_device(dev);
}

OVTEST(udp_offload, a_segmented_send_over_lo_reaches_a_plain_reader_as_separate_datagrams)
{
	net_fixture f;
	usock rx(f.net()), tx(f.net());
	ASSERT_EQ(rx.bind(addr(127, 0, 0, 1), 5000), 0);
	ASSERT_EQ(tx.setopt(SOL_UDP, UDP_SEGMENT, 1000), 0);
	static u8 out[2500];
	for (unsigned int i = 0; i < sizeof out; i++)
		out[i] = byte_at(i, 5);
	EXPECT_EQ(tx.send(out, sizeof out, addr(127, 0, 0, 1), 5000), int(sizeof out));
	static u8 in[4096];
	const int want[] = {1000, 1000, 500};
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(rx.recv(in, sizeof in), want[i]);
		EXPECT_EQ(memcmp(in, out + i * 1000, size_t(want[i])), 0);
	}
	EXPECT_EQ(rx.recv(in, sizeof in), -EAGAIN);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 0u);
}

OVTEST(udp_offload, software_segmentation_sums_cuts_and_refuses)
{
	net_fixture f;
	struct gso_case {
		const char *name;
		unsigned int payload, gso_size, gso_type;
		netdev_features_t features;
		int err;		 // 0: segments expected
		unsigned int segs, last; // count and the last one's payload
		int whole = 0;		 // as large() takes it
	};
	const gso_case cases[] = {
		// Sums completed in software (no checksum offload).
		{"segmentation, summed here", 4000, 1400, SKB_GSO_UDP_L4, NETIF_F_SG, 0, 3, 1200},
		// An exact multiple: the last segment is a full one.
		{"segmentation, exact multiple", 2800, 1400, SKB_GSO_UDP_L4, NETIF_F_SG | NETIF_F_HW_CSUM, 0, 2, 1400},
		{"one segment's worth", 1400, 1400, SKB_GSO_UDP_L4, NETIF_F_SG, -EINVAL, 0, 0},
		// A whole checksum: verified, then each segment summed anew.
		{"whole checksum", 4000, 1400, SKB_GSO_UDP_L4, NETIF_F_SG | NETIF_F_HW_CSUM, 0, 3, 1200, 1},
		{"whole checksum, corrupted", 4000, 1400, SKB_GSO_UDP_L4, NETIF_F_SG | NETIF_F_HW_CSUM, -EINVAL, 0, 0,
		 2},
		{"not a UDP kind", 3000, 1000, SKB_GSO_TCPV4, NETIF_F_SG, -EINVAL, 0, 0},
		// Fragments: the UDP header travels in the first one only.
		{"fragmentation", 3000, 1200, SKB_GSO_UDP, NETIF_F_SG, 0, 3, 3008 - 2400},
		{"fragmentation of one piece", 1000, 1008, SKB_GSO_UDP, NETIF_F_SG, -EINVAL, 0, 0},
	};
	static wire w;
	for (const gso_case &c : cases) {
		t->context = c.name;
		struct sk_buff *skb = large(f.sim, c.payload, c.gso_size, c.gso_type, c.whole);
		struct sk_buff *segs = skb_gso_segment(skb, c.features);
		if (c.err) {
			EXPECT_EQ(IS_ERR(segs) ? PTR_ERR(segs) : 0, long(c.err));
			kfree_skb(skb);
			continue;
		}
		ASSERT_TRUE(!IS_ERR_OR_NULL(segs));
		kfree_skb(skb);
		unsigned int n = 0, offset = 0;
		static u8 whole[4096];
		for (struct sk_buff *seg = segs, *next; seg; seg = next, n++) {
			next = seg->next;
			seg->next = nullptr;
			ASSERT_TRUE(take_apart(seg, &w));
			EXPECT_TRUE(w.ip_sum_ok);
			EXPECT_EQ(w.tot_len, seg->len - ETH_HLEN);
			const unsigned int body = w.tot_len - 20u;
			if (c.gso_type == SKB_GSO_UDP) {
				// One datagram in pieces: one id, offsets in
				// 8-byte units, more-fragments on all but the last.
				EXPECT_EQ(w.id, 0x4000);
				EXPECT_EQ(unsigned(w.frag_off & IP_OFFSET) * 8, offset);
				EXPECT_EQ(bool(w.frag_off & IP_MF), next != nullptr);
				memcpy(whole + offset, w.data + 20, body);
				if (!next)
					EXPECT_EQ(body, c.last);
			} else {
				EXPECT_EQ(w.id, u16(0x4000 + n));
				EXPECT_TRUE(w.udp_sum_ok);
				EXPECT_EQ(w.ulen, body);
				EXPECT_EQ(w.payload, next ? c.gso_size : c.last);
				EXPECT_TRUE(payload_is(w.data + 28, w.payload, 3, n * c.gso_size));
			}
			offset += body;
			kfree_skb(seg);
		}
		EXPECT_EQ(n, c.segs);
		if (c.gso_type == SKB_GSO_UDP) {
			// Put together, the datagram and its checksum are whole.
			EXPECT_EQ(offset, 8 + c.payload);
			EXPECT_TRUE(udp_sum_ok(SRC, DST, whole, offset));
			EXPECT_TRUE(payload_is(whole + 8, c.payload, 3));
		}
	}
}

namespace {

// How one received datagram of a merge sequence is made.
struct rx {
	unsigned int payload = 1000;
	u16 id = 7;
	bool df = false;
	u8 ttl = 64;
	u8 tos = 0;
	u16 frag = 0; // more-fragments and offset bits
	u8 first_byte = 0x45;
	bool zero_csum = false;
	bool bad_csum = false;
	u16 dport = 5000;
	int tunnels = 0; // IPv4-in-IPv4 levels around it
	gro_result_t want;
};

struct sk_buff *rx_packet(struct net_device *dev, const rx &r, u8 seed)
{
	dgram d;
	d.payload = r.payload;
	d.dport = r.dport;
	d.seed = seed;
	d.zero_csum = r.zero_csum;
	d.bad_csum = r.bad_csum;
	d.saddr = DST;
	d.daddr = SRC;
	struct sk_buff *skb = udp_packet(dev, d);
	auto *iph = reinterpret_cast<struct iphdr *>(skb->data);
	iph->id = htons(r.id);
	iph->frag_off = htons(u16((r.df ? IP_DF : 0) | r.frag));
	iph->ttl = r.ttl;
	iph->tos = r.tos;
	*reinterpret_cast<u8 *>(iph) = r.first_byte;
	ip_send_check(iph);
	for (int i = 0; i < r.tunnels; i++) {
		auto *outer = static_cast<struct iphdr *>(skb_push(skb, sizeof(struct iphdr)));
		*outer = *reinterpret_cast<struct iphdr *>(skb->data + sizeof *outer);
		outer->protocol = IPPROTO_IPIP;
		outer->tot_len = htons(u16(skb->len));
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

void gro_flush(struct net_device *dev)
{
	local_bh_disable();
	napi_gro_flush(&netsim::priv_of(dev)->napi, false);
	local_bh_enable();
}

// Reads one datagram with its merge size (0: none given).
int read_merged(usock &s, u8 *buf, size_t len, int *seg)
{
	union {
		struct cmsghdr h;
		u8 room[64];
	} control = {};
	struct msghdr msg = {};
	msg.msg_control = &control;
	msg.msg_controllen = sizeof control;
	struct kvec vec = {buf, len};
	int r = kernel_recvmsg(s.sock, &msg, &vec, 1, len, MSG_DONTWAIT);
	*seg = 0;
	if (r > 0 && msg.msg_controllen && control.h.cmsg_level == SOL_UDP && control.h.cmsg_type == UDP_GRO)
		memcpy(seg, CMSG_DATA(&control.h), sizeof *seg);
	return r;
}

} // namespace

OVTEST(udp_offload, received_datagrams_merge_only_when_their_headers_allow)
{
	constexpr gro_result_t HELD = GRO_HELD, NORMAL = GRO_NORMAL;
	// GRO_MERGED or GRO_MERGED_FREE: either way the packet joined.
	constexpr gro_result_t MERGED = GRO_MERGED;
	struct gro_case {
		const char *name;
		rx first, second;
		int held_after; // flows held after both
		int reads;	// datagrams the reader gets after a flush
	};
	const gro_case cases[] = {
		{"ids 7 then 8", {.want = HELD}, {.id = 8, .want = MERGED}, 1, 1},
		{"ids 7 then 9", {.want = HELD}, {.id = 9, .want = HELD}, 1, 2},
		{"DF with a fixed id", {.df = true, .want = HELD}, {.id = 7, .df = true, .want = MERGED}, 1, 1},
		{"DF clears", {.df = true, .want = HELD}, {.id = 8, .want = HELD}, 1, 2},
		{"TTL changes", {.want = HELD}, {.id = 8, .ttl = 63, .want = HELD}, 1, 2},
		{"TOS changes", {.want = HELD}, {.id = 8, .tos = 4, .want = HELD}, 1, 2},
		{"IP options", {.want = HELD}, {.id = 8, .first_byte = 0x46, .want = NORMAL}, 1, 1},
		{"more fragments", {.want = HELD}, {.id = 8, .frag = IP_MF, .want = NORMAL}, 1, 1},
		{"no checksum",
		 {.zero_csum = true, .want = NORMAL},
		 {.id = 8, .zero_csum = true, .want = NORMAL},
		 0,
		 2},
		{"bad checksum", {.want = HELD}, {.id = 8, .bad_csum = true, .want = NORMAL}, 1, 1},
		{"port without merging",
		 {.dport = 5001, .want = NORMAL},
		 {.id = 8, .dport = 5001, .want = NORMAL},
		 0,
		 2},
		{"other port", {.want = HELD}, {.id = 8, .dport = 5001, .want = NORMAL}, 1, 2},
		{"longer second", {.payload = 500, .want = HELD}, {.id = 8, .want = HELD}, 1, 2},
		{"shorter second ends it", {.want = HELD}, {.payload = 300, .id = 8, .want = MERGED}, 0, 1},
		{"one tunnel level", {.tunnels = 1, .want = HELD}, {.id = 8, .tunnels = 1, .want = MERGED}, 1, 0},
		{"two tunnel levels", {.tunnels = 2, .want = NORMAL}, {.id = 8, .tunnels = 2, .want = NORMAL}, 0, 0},
	};
	static u8 buf[4096];
	for (const gro_case &c : cases) {
		t->context = c.name;
		net_fixture f;
		usock merging(f.net()), plain(f.net());
		ASSERT_EQ(merging.setopt(SOL_UDP, UDP_GRO, 1), 0);
		ASSERT_EQ(merging.bind(0, 5000), 0);
		ASSERT_EQ(plain.bind(0, 5001), 0);
		gro_result_t r = gro(f.sim, rx_packet(f.sim, c.first, 0));
		EXPECT_EQ(int(r), int(c.first.want));
		r = gro(f.sim, rx_packet(f.sim, c.second, u8(c.first.payload)));
		if (c.second.want == MERGED)
			EXPECT_TRUE(r == GRO_MERGED || r == GRO_MERGED_FREE);
		else
			EXPECT_EQ(int(r), int(c.second.want));
		EXPECT_EQ(netsim::priv_of(f.sim)->napi.gro_count, c.held_after);
		gro_flush(f.sim);
		// Whatever was merged or not, the reader gets every byte: the
		// merged packet whole, with its segment size.
		int reads = 0;
		unsigned int bytes = 0;
		usock *const readers[] = {&merging, &plain};
		for (usock *s : readers) {
			int seg, n;
			while ((n = read_merged(*s, buf, sizeof buf, &seg)) > 0) {
				reads++;
				bytes += unsigned(n);
				// Only a merged datagram names its segment size.
				if (seg)
					EXPECT_EQ(seg, int(c.first.payload));
			}
		}
		EXPECT_EQ(reads, c.reads);
		if (c.reads == 1 && c.second.want == MERGED)
			EXPECT_EQ(bytes, c.first.payload + c.second.payload);
	}
}

OVTEST(udp_offload, a_flow_merges_at_most_64_datagrams_and_the_merged_one_reads_whole)
{
	net_fixture f;
	usock s(f.net());
	ASSERT_EQ(s.setopt(SOL_UDP, UDP_GRO, 1), 0);
	ASSERT_EQ(s.bind(0, 5000), 0);
	for (u16 i = 0; i < 65; i++) {
		rx r;
		r.payload = 100;
		r.id = u16(7 + i);
		gro_result_t got = gro(f.sim, rx_packet(f.sim, r, u8(i * 100)));
		if (i == 0 || i == 64)
			EXPECT_EQ(int(got), int(GRO_HELD));
		else
			EXPECT_TRUE(got == GRO_MERGED || got == GRO_MERGED_FREE);
	}
	// The 64th merged sent the packet up; the 65th waits alone.
	EXPECT_EQ(netsim::priv_of(f.sim)->napi.gro_count, 1);
	static u8 buf[8192];
	int seg;
	ASSERT_EQ(read_merged(s, buf, sizeof buf, &seg), 6400);
	EXPECT_EQ(seg, 100);
	for (unsigned int i = 0; i < 64; i++)
		EXPECT_TRUE(payload_is(buf + i * 100, 100, u8(i * 100)));
	EXPECT_EQ(read_merged(s, buf, sizeof buf, &seg), -EAGAIN);
	gro_flush(f.sim);
	EXPECT_EQ(read_merged(s, buf, sizeof buf, &seg), 100);
	EXPECT_EQ(seg, 0);

	// 1000, 1000 and 600 bytes merge into one of three segments; a
	// 1000-byte datagram after the short one starts anew.
	const unsigned int sizes[] = {1000, 1000, 600, 1000};
	for (unsigned int i = 0; i < 4; i++) {
		rx r;
		r.payload = sizes[i];
		r.id = u16(100 + i);
		gro(f.sim, rx_packet(f.sim, r, u8(i)));
	}
	gro_flush(f.sim);
	EXPECT_EQ(read_merged(s, buf, sizeof buf, &seg), 2600);
	EXPECT_EQ(seg, 1000);
	EXPECT_TRUE(payload_is(buf + 2000, 600, 2));
	EXPECT_EQ(read_merged(s, buf, sizeof buf, &seg), 1000);
}

OVTEST(udp_offload, a_device_that_chains_merges_for_forwarding_and_a_plain_reader_gets_every_datagram)
{
	net_fixture f;
	struct net_device *dev = netsim::create(f.net(), NETIF_F_GRO_FRAGLIST);
	ASSERT_TRUE(dev != nullptr);
	ASSERT_EQ(add_addr(dev, addr(10, 2, 0, 1), 24), 0);
	usock s(f.net());
	ASSERT_EQ(s.bind(0, 5000), 0);
	// No socket asked for merging: datagrams are chained whole.
	const unsigned int sizes[] = {700, 700, 300};
	for (unsigned int i = 0; i < 3; i++) {
		rx r;
		r.payload = sizes[i];
		r.id = u16(20 + i);
		struct sk_buff *skb = rx_packet(dev, r, u8(i * 3));
		auto *iph = reinterpret_cast<struct iphdr *>(skb->data);
		iph->daddr = addr(10, 2, 0, 1);
		ip_send_check(iph);
		auto *uh = reinterpret_cast<struct udphdr *>(iph + 1);
		uh->check = 0;
		uh->check = udp_checksum(iph->saddr, iph->daddr, uh, 8 + sizes[i]);
		gro_result_t got = gro(dev, skb);
		if (i == 0)
			EXPECT_EQ(int(got), int(GRO_HELD));
		else
			EXPECT_TRUE(got == GRO_MERGED || got == GRO_MERGED_FREE);
	}
	// The short one ended the series: it went up as one chained packet,
	// cut again for the reader.
	EXPECT_EQ(netsim::priv_of(dev)->napi.gro_count, 0);
	static u8 buf[2048];
	for (unsigned int i = 0; i < 3; i++) {
		t->context = i == 0 ? "first" : i == 1 ? "second" : "third";
		EXPECT_EQ(s.recv(buf, sizeof buf), int(sizes[i]));
		EXPECT_TRUE(payload_is(buf, sizes[i], u8(i * 3)));
	}
	EXPECT_EQ(s.recv(buf, sizeof buf), -EAGAIN);
	EXPECT_EQ(udpstat(f.net(), UDP_MIB_INERRORS), 0u);
	{
		ovrin::rtnl_guard rtnl;
		dev_close(dev);
	}
	netdevtest::finish_cleanups();
	destroy_device(dev);
}

OVTEST(udp_offload, start_up_reports_each_protocol_it_cannot_add_and_still_registers_ipv4)
{
	// Everything is registered already: the second start-up finds every
	// slot taken, says so for each, and still offers IPv4 to the device
	// core (once: the first registration is taken out first).
	struct packet_offload *ip = gro_find_receive_by_type(htons(ETH_P_IP));
	ASSERT_TRUE(ip != nullptr);
	const struct net_offload *udp = inet_offloads[IPPROTO_UDP];
	ASSERT_TRUE(udp != nullptr);
	dev_remove_offload(ip);
	EXPECT_TRUE(gro_find_receive_by_type(htons(ETH_P_IP)) == nullptr);
	ovtest_capture_start();
	EXPECT_EQ(ipv4_offload_init(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("IPv4: ipv4_offload_init: Cannot add UDP protocol offload");
	EXPECT_LOGGED("IPv4: ipv4_offload_init: Cannot add TCP protocol offload");
	EXPECT_LOGGED("IPv4: ipv4_offload_init: Cannot add IPIP protocol offload");
	EXPECT_TRUE(gro_find_receive_by_type(htons(ETH_P_IP)) == ip);
	EXPECT_TRUE(inet_offloads[IPPROTO_UDP] == udp);
}

// Software segmentation of TCP over IPv4: a packet of several MSS handed
// to a device without TCP segmentation offload leaves as MSS segments
// with their own sequence numbers, flags, IP ids, lengths and
// checksums (completed in software, or left partial for a device that
// sums); a packet of one segment passes as it is; what cannot be cut is
// refused with the right error; and a write through the socket calls
// reaches the wire cut the same way, its memory still charged to the
// socket until the device lets go of the segments.  On receive, a
// connection's segments are merged while nothing in them differs that
// the connection must see segment by segment.
#include "tcp_calls_fixture.h"

#include <ovrin/mm.h>
#include <ovrin/netdev_path.h>

using namespace ipv4test;

namespace {

constexpr __be32 SRC = addr(10, 0, 0, 1), DST = addr(10, 0, 0, 2);
constexpr u16 SPORT = 5000, DPORT = 4000;
constexpr u32 SEQ = 0xFFFFF000; // segments wrap round the sequence space
constexpr unsigned int HDRS = ETH_HLEN + 20 + 20;

u8 pattern(unsigned int i)
{
	return u8(i * 13 + 1);
}

// The pseudo-header's sum folded but not complemented: what the send
// path leaves in the checksum field for whoever completes it.
__sum16 pseudo_partial(unsigned int tcp_len)
{
	u64 s = u64(SRC) + DST + (u64(IPPROTO_TCP + tcp_len) << 8);
	s = (s & 0xffffffff) + (s >> 32);
	s = (s & 0xffffffff) + (s >> 32);
	return __sum16(~csum_fold(__wsum(s)));
}

struct pkt {
	unsigned int payload;
	unsigned int mss; // 0: not a segmentation packet
	u8 flags = TCPHDR_ACK;
	u16 id = 0x1234;
	bool df = true;
	unsigned int gso_type = SKB_GSO_TCPV4;
	bool in_page = false; // the payload in a page fragment, the headers in the head
	u8 proto = IPPROTO_TCP;
	u8 ihl = 5;
	u8 doff = 5;
	int tstamp_at = -1; // payload offset a software time stamp is asked for at
};

// The packet as the TCP send path hands it to dev: link, IPv4 and TCP
// headers at the data, the TCP checksum partial.
struct sk_buff *build(struct net_device *dev, const pkt &p)
{
	struct sk_buff *skb = alloc_skb(66 + HDRS + (p.in_page ? 0 : p.payload), GFP_KERNEL);
	BUG_ON(!skb);
	// The IP header on a word boundary, as drivers and the stack leave it.
	skb_reserve(skb, 64 + 2);
	u8 *h = static_cast<u8 *>(skb_put(skb, HDRS));
	memset(h, 0, HDRS);
	memcpy(h, PEER_HW, ETH_ALEN);
	memcpy(h + ETH_ALEN, dev->dev_addr, ETH_ALEN);
	h[12] = 0x08;
	auto *iph = reinterpret_cast<struct iphdr *>(h + ETH_HLEN);
	iph->version = 4;
	iph->ihl = p.ihl;
	iph->tot_len = htons(u16(40 + p.payload));
	iph->id = htons(p.id);
	iph->frag_off = p.df ? htons(IP_DF) : 0;
	iph->ttl = 64;
	iph->protocol = p.proto;
	iph->saddr = SRC;
	iph->daddr = DST;
	ip_send_check(iph);
	auto *th = reinterpret_cast<struct tcphdr *>(h + ETH_HLEN + 20);
	th->source = htons(SPORT);
	th->dest = htons(DPORT);
	th->seq = htonl(SEQ);
	th->ack_seq = htonl(777);
	th->doff = p.doff;
	reinterpret_cast<u8 *>(th)[13] = p.flags;
	th->window = htons(1000);
	th->check = pseudo_partial(20 + p.payload);
	if (p.in_page) {
		for (unsigned int off = 0, i = 0; off < p.payload; off += PAGE_SIZE, i++) {
			struct page *page = alloc_page(GFP_KERNEL);
			BUG_ON(!page);
			const unsigned int n = p.payload - off < PAGE_SIZE ? p.payload - off : PAGE_SIZE;
			u8 *data = static_cast<u8 *>(page_address(page));
			for (unsigned int j = 0; j < n; j++)
				data[j] = pattern(off + j);
			skb_fill_page_desc(skb, int(i), page, 0, int(n));
			skb->len += n;
			skb->data_len += n;
			skb->truesize += PAGE_SIZE;
		}
	} else {
		u8 *data = static_cast<u8 *>(skb_put(skb, p.payload));
		for (unsigned int i = 0; i < p.payload; i++)
			data[i] = pattern(i);
	}
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH_HLEN);
	skb_set_transport_header(skb, ETH_HLEN + 20);
	skb->protocol = htons(ETH_P_IP);
	skb->dev = dev;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->csum_start = u16(skb_transport_header(skb) - skb->head);
	skb->csum_offset = offsetof(struct tcphdr, check);
	if (p.mss) {
		skb_shinfo(skb)->gso_size = u16(p.mss);
		skb_shinfo(skb)->gso_type = p.gso_type;
		skb_shinfo(skb)->gso_segs = u16((p.payload + p.mss - 1) / p.mss);
	}
	if (p.tstamp_at >= 0) {
		skb_shinfo(skb)->tx_flags |= SKBTX_SW_TSTAMP;
		skb_shinfo(skb)->tskey = SEQ + u32(p.tstamp_at);
	}
	return skb;
}

// One transmitted frame, its checksum completed as the device would,
// taken apart.
struct frame {
	tcppeer::parsed tcp;
	u16 id = 0;
	bool partial = false;
	bool partial_at_tcp = false;
	u8 tx_flags = 0;
	u32 tskey = 0;
	bool payload_ok = true;
};

bool next_frame(struct net_device *dev, frame *f, unsigned int payload_from)
{
	struct sk_buff *skb = netsim::captured(dev);
	if (!skb)
		return false;
	*f = frame{};
	f->tx_flags = skb_shinfo(skb)->tx_flags;
	f->tskey = skb_shinfo(skb)->tskey;
	if (skb->ip_summed == CHECKSUM_PARTIAL) {
		f->partial = true;
		f->partial_at_tcp = skb->csum_start == skb_headroom(skb) + ETH_HLEN + 20 &&
				    skb->csum_offset == offsetof(struct tcphdr, check);
		skb_checksum_help(skb);
	}
	static u8 buf[2048];
	unsigned int len = skb->len - ETH_HLEN;
	if (len <= sizeof buf && !skb_copy_bits(skb, ETH_HLEN, buf, int(len))) {
		tcppeer::parse(buf, len, &f->tcp);
		f->id = u16(buf[4] << 8 | buf[5]);
		for (unsigned int i = 0; f->tcp.valid && i < f->tcp.len; i++)
			if (buf[40 + i] != pattern(payload_from + i))
				f->payload_ok = false;
	}
	kfree_skb(skb);
	return true;
}

} // namespace

OVTEST(inet_gso, a_packet_of_several_segments_leaves_a_device_without_offload_cut_into_mss_segments)
{
	struct row {
		const char *what;
		netdev_features_t features;
		pkt p;
		bool partial; // the device completes the checksums
	} const rows[] = {
		{"linear, software sums, FIN PSH CWR",
		 0,
		 {.payload = 3500, .mss = 1000, .flags = TCPHDR_ACK | TCPHDR_PSH | TCPHDR_FIN | TCPHDR_CWR},
		 false},
		{"page, scatter-gather and sums, ids wrap",
		 NETIF_F_SG | NETIF_F_HW_CSUM,
		 {.payload = 3 * 1448 + 1,
		  .mss = 1448,
		  .flags = TCPHDR_ACK | TCPHDR_PSH,
		  .id = 0xFFFE,
		  .in_page = true},
		 true},
		{"page copied, whole last segment, fixed id",
		 NETIF_F_IP_CSUM,
		 {.payload = 4 * 536, .mss = 536, .gso_type = SKB_GSO_TCPV4 | SKB_GSO_TCP_FIXEDID, .in_page = true},
		 true},
		{"time stamp asked on the second segment", 0, {.payload = 2500, .mss = 1000, .tstamp_at = 1005}, false},
		{"one segment, not cut", 0, {.payload = 1000, .mss = 0, .flags = TCPHDR_ACK | TCPHDR_FIN}, false},
	};
	net_fixture f;
	for (const row &r : rows) {
		t->context = r.what;
		struct net_device *dev = netsim::create(f.net(), r.features);
		ASSERT_TRUE(dev);
		const long dropped = atomic_long_read(&dev->tx_dropped);
		EXPECT_EQ(dev_queue_xmit(build(dev, r.p)), NET_XMIT_SUCCESS);
		const unsigned int mss = r.p.mss ? r.p.mss : r.p.payload;
		const unsigned int n = (r.p.payload + mss - 1) / mss;
		const bool fixed = r.p.gso_type & SKB_GSO_TCP_FIXEDID;
		unsigned int got = 0;
		frame fr;
		while (next_frame(dev, &fr, got * mss)) {
			const tcppeer::parsed &s = fr.tcp;
			const bool last = got == n - 1;
			const unsigned int len = last ? r.p.payload - got * mss : mss;
			EXPECT_TRUE(s.valid);
			EXPECT_EQ(fr.partial, r.partial);
			if (r.partial)
				EXPECT_TRUE(fr.partial_at_tcp);
			EXPECT_TRUE(s.ip_csum_ok);
			EXPECT_TRUE(s.tcp_csum_ok);
			EXPECT_EQ(s.tot_len, 40 + len);
			EXPECT_EQ(s.len, len);
			EXPECT_TRUE(fr.payload_ok);
			EXPECT_EQ(s.seq, SEQ + got * mss);
			EXPECT_EQ(s.ack, 777u);
			EXPECT_EQ(s.frag_off, r.p.df ? IP_DF : 0);
			EXPECT_EQ(fr.id, fixed ? r.p.id : u16(r.p.id + got));
			u8 want = r.p.flags;
			if (!last)
				want &= u8(~(TCPHDR_FIN | TCPHDR_PSH));
			if (got)
				want &= u8(~TCPHDR_CWR);
			EXPECT_EQ(s.flags, want);
			const bool stamped = r.p.tstamp_at >= 0 && unsigned(r.p.tstamp_at) / mss == got;
			EXPECT_EQ(bool(fr.tx_flags & SKBTX_SW_TSTAMP), stamped);
			if (stamped)
				EXPECT_EQ(fr.tskey, SEQ + u32(r.p.tstamp_at));
			got++;
		}
		EXPECT_EQ(got, n);
		EXPECT_EQ(atomic_long_read(&dev->tx_dropped), dropped);
		destroy_device(dev);
	}
	t->context = nullptr;
}

OVTEST(inet_gso, what_cannot_be_cut_is_refused_and_a_device_with_offload_gets_it_whole)
{
	struct row {
		const char *what;
		pkt p;
		netdev_features_t features;
		int err; // 0: no segments, the packet goes whole
	} const rows[] = {
		{"a protocol without offload", {.payload = 3000, .mss = 1000, .proto = 253}, 0, -EPROTONOSUPPORT},
		{"not a TCP segmentation type", {.payload = 3000, .mss = 1000, .gso_type = SKB_GSO_UDP_L4}, 0, -EINVAL},
		{"an IP header under 20 bytes", {.payload = 3000, .mss = 1000, .ihl = 4}, 0, -EINVAL},
		{"a TCP header under 20 bytes", {.payload = 3000, .mss = 1000, .doff = 4}, 0, -EINVAL},
		{"no more than one segment of payload", {.payload = 1000, .mss = 1000}, 0, -EINVAL},
		{"a fixed id without DF",
		 {.payload = 3000, .mss = 1000, .df = false, .gso_type = SKB_GSO_TCPV4 | SKB_GSO_TCP_FIXEDID},
		 0,
		 -EINVAL},
		{"a device that cuts it itself",
		 {.payload = 3000, .mss = 700},
		 NETIF_F_SG | NETIF_F_HW_CSUM | NETIF_F_TSO,
		 0},
	};
	net_fixture f;
	for (const row &r : rows) {
		t->context = r.what;
		struct sk_buff *skb = build(f.sim, r.p);
		skb_shinfo(skb)->gso_segs = 1;
		struct sk_buff *segs = skb_gso_segment(skb, r.features);
		if (r.err)
			EXPECT_EQ(PTR_ERR(segs), long(r.err));
		else
			EXPECT_TRUE(segs == nullptr);
		// Whatever the answer, the packet's data is at its link header
		// again, for the caller to free or send.
		EXPECT_TRUE(skb->data == skb_mac_header(skb));
		EXPECT_EQ(skb->len, HDRS + r.p.payload);
		if (!r.err)
			EXPECT_EQ(skb_shinfo(skb)->gso_segs, 5);
		kfree_skb(skb);
	}
	t->context = nullptr;
	// Through the device: the refused packet is dropped and counted.
	const long dropped = atomic_long_read(&f.sim->tx_dropped);
	EXPECT_EQ(dev_queue_xmit(build(f.sim, {.payload = 3000, .mss = 1000, .proto = 253})), NET_XMIT_DROP);
	EXPECT_EQ(atomic_long_read(&f.sim->tx_dropped), dropped + 1);
	EXPECT_TRUE(netsim::captured(f.sim) == nullptr);
}

OVTEST(inet_gso, a_write_through_the_socket_calls_reaches_the_wire_in_mss_segments)
{
	using namespace tcpcalls;
	conn k;
	k.sk()->sk_gso_max_segs = 64;
	const int baseline = sk_wmem_alloc_get(k.sk());
	const unsigned int total = 3 * 1460 + 100;
	ASSERT_EQ(k.send(total), int(total));
	// The segments sit in the device's ring: their memory is still the
	// socket's.
	EXPECT_GT(sk_wmem_alloc_get(k.sk()), baseline);
	unsigned int got = 0, bytes = 0;
	while (true) {
		tcppeer::parsed s = k.peer.next();
		if (!s.valid)
			break;
		EXPECT_TRUE(s.ip_csum_ok);
		EXPECT_TRUE(s.tcp_csum_ok);
		EXPECT_EQ(s.seq, ISS + 1 + bytes);
		EXPECT_EQ(s.len, got < 3 ? 1460u : 100u);
		EXPECT_EQ(s.data[0], tcpcalls::pattern(s.seq));
		EXPECT_EQ(s.data[s.len > 256 ? 255 : s.len - 1],
			  tcpcalls::pattern(s.seq + (s.len > 256 ? 255 : s.len - 1)));
		EXPECT_EQ(bool(s.flags & tcppeer::PSH), got == 3);
		bytes += s.len;
		got++;
	}
	EXPECT_EQ(got, 4u);
	EXPECT_EQ(bytes, total);
	// The device let go of every segment: nothing is charged any more.
	EXPECT_EQ(sk_wmem_alloc_get(k.sk()), baseline);
}

// Receive merging of a connection's segments: a first segment of 500
// bytes is held, then a second one differing as each row says is merged
// or not; either way the connection gets every byte in order, in as many
// IPv4 packets as the merge left.
OVTEST(inet_gso, received_segments_merge_only_when_their_headers_allow)
{
	using namespace tcpcalls;
	using namespace tcppeer;
	constexpr int HELD = GRO_HELD, NORMAL = GRO_NORMAL, MERGED = GRO_MERGED;
	static const u8 ts1[12] = {1, 1, 8, 10, 0, 0, 0, 1, 0, 0, 0, 2};
	static const u8 ts2[12] = {1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 2};
	struct row {
		const char *name;
		u8 flags = ACK;	   // of the second
		u32 ack_delta = 0; // its acknowledgment past the first's (mod 2^32)
		u32 seq_gap = 0;   // bytes missing before it
		unsigned int len = 500;
		const u8 *opts = nullptr; // the first always carries ts1 when set
		int want;		  // GRO's answer for the second
		int held_after;		  // flows held after it
		unsigned int packets;	  // IPv4 packets up, after a flush
	};
	const row rows[] = {
		{.name = "in order", .want = MERGED, .held_after = 1, .packets = 1},
		{.name = "PSH ends it", .flags = ACK | PSH, .want = MERGED, .held_after = 0, .packets = 1},
		{.name = "FIN ends it", .flags = ACK | FIN, .want = MERGED, .held_after = 0, .packets = 1},
		{.name = "URG", .flags = ACK | URG, .want = NORMAL, .held_after = 0, .packets = 2},
		{.name = "RST", .flags = ACK | RST, .want = NORMAL, .held_after = 0, .packets = 2},
		{.name = "CWR", .flags = ACK | CWR, .want = HELD, .held_after = 1, .packets = 2},
		{.name = "another acknowledgment", .ack_delta = u32(-100), .want = HELD, .held_after = 1, .packets = 2},
		{.name = "same time stamp", .opts = ts1, .want = MERGED, .held_after = 1, .packets = 1},
		{.name = "new time stamp", .opts = ts2, .want = HELD, .held_after = 1, .packets = 2},
		{.name = "a gap", .seq_gap = 100, .want = HELD, .held_after = 1, .packets = 2},
		{.name = "longer than the first", .len = 600, .want = HELD, .held_after = 1, .packets = 2},
		{.name = "shorter ends it", .len = 300, .want = MERGED, .held_after = 0, .packets = 1},
	};
	static u8 buf[4096];
	for (const row &r : rows) {
		t->context = r.name;
		conn k;
		const u64 in = ipstat(k.f.net(), IPSTATS_MIB_INPKTS);
		segment a;
		a.seq = IRS + 1;
		a.ack = ISS + 1;
		a.len = 500;
		if (r.opts) {
			a.opts = ts1;
			a.optlen = sizeof ts1;
		}
		unsigned int len = 0;
		u8 *frame = k.peer.frame(a, &len);
		ASSERT_TRUE(frame);
		EXPECT_EQ(netsim::inject_gro(k.f.sim, frame, len), HELD);
		kfree(frame);
		segment b = a;
		b.flags = r.flags;
		b.ack = a.ack + r.ack_delta;
		b.seq = a.seq + a.len + r.seq_gap;
		b.len = r.len;
		if (r.opts)
			b.opts = r.opts;
		frame = k.peer.frame(b, &len);
		ASSERT_TRUE(frame);
		const int got = netsim::inject_gro(k.f.sim, frame, len);
		kfree(frame);
		if (r.want == MERGED)
			EXPECT_TRUE(got == GRO_MERGED || got == GRO_MERGED_FREE);
		else
			EXPECT_EQ(got, r.want);
		EXPECT_EQ(netsim::priv_of(k.f.sim)->napi.gro_count, r.held_after);
		local_bh_disable();
		napi_gro_flush(&netsim::priv_of(k.f.sim)->napi, false);
		local_bh_enable();
		EXPECT_EQ(ipstat(k.f.net(), IPSTATS_MIB_INPKTS), in + r.packets);
		// The bytes in order (a gap leaves the first's); a reset or urgent
		// data make their own story.
		if (!(r.flags & (RST | URG))) {
			unsigned int bytes = 0;
			int n;
			while ((n = k.recv(buf, sizeof buf, MSG_DONTWAIT)) > 0) {
				EXPECT_EQ(buf[0], u8(IRS + 1 + bytes));
				EXPECT_EQ(buf[n - 1], u8(IRS + 1 + bytes + unsigned(n) - 1));
				bytes += unsigned(n);
			}
			EXPECT_EQ(bytes, r.seq_gap ? 500 : 500 + r.len);
		}
		k.peer.drain();
	}
}

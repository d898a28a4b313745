// Packet buffers moved between packets: segmentation with copied headers,
// receive-offload merging up to its limits, coalescing, shifting and
// splitting with their memory accounting, and the page references each
// leaves behind.
#include "ovtest.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

#include "skb_fixture.h"

using skb_test::pattern;

namespace {

constexpr int ETH = 14, IP = 20, TCP = 20, HDRS = ETH + IP + TCP;

// Pages the test owns a reference on, so that it can see which ones a
// packet still holds.
struct page_set {
	struct page *pages[20] = {};
	int n = 0;

	struct page *add(int fill_from)
	{
		struct page *page = alloc_page(GFP_KERNEL);
		u8 *p = static_cast<u8 *>(page_address(page));
		for (int i = 0; i < int(PAGE_SIZE); i++)
			p[i] = pattern(fill_from + i);
		get_page(page);
		pages[n++] = page;
		return page;
	}

	int refs(int i) const { return page_count(pages[i]) - 1; }

	bool none_held() const
	{
		for (int i = 0; i < n; i++) {
			if (refs(i))
				return false;
		}
		return true;
	}

	~page_set()
	{
		for (int i = 0; i < n; i++)
			put_page(pages[i]);
	}
};

// Headers for every segment: Ethernet, IPv4 and TCP, with data offset 5.
void put_headers(struct sk_buff *skb)
{
	u8 *h = static_cast<u8 *>(skb_put(skb, HDRS));
	for (int i = 0; i < HDRS; i++)
		h[i] = u8(0xa0 + i);
	h[ETH + IP + 12] = 5 << 4;
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, ETH);
	skb_set_transport_header(skb, ETH + IP);
}

} // namespace

OVTEST(skb_gso, segments_repeat_the_headers_before_each_mss_of_payload)
{
	struct row {
		netdev_features_t features;
		unsigned int payload, mss;
		int segs;
	};
	static const row rows[] = {
		{0, 3 * 1448, 1448, 3},
		{NETIF_F_SG | NETIF_F_HW_CSUM, 3 * 1448, 1448, 3},
		{NETIF_F_SG, 3 * 1448 + 100, 1448, 4},
		{NETIF_F_SG | NETIF_F_IP_CSUM, 3 * 1448, 1000, 5},
	};
	for (const row &r : rows) {
		page_set pages;
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		skb_reserve(skb, 32);
		put_headers(skb);
		__skb_pull(skb, HDRS);
		for (unsigned int off = 0, i = 0; off < r.payload; off += PAGE_SIZE, i++) {
			unsigned int size = ovrin::min(r.payload - off, unsigned(PAGE_SIZE));
			skb_add_rx_frag(skb, int(i), pages.add(int(off)), 0, int(size), PAGE_SIZE);
		}
		skb_shinfo(skb)->gso_size = u16(r.mss);
		skb_shinfo(skb)->gso_type = SKB_GSO_TCPV4;
		skb->ip_summed = CHECKSUM_PARTIAL;
		struct sk_buff *segs = skb_segment(skb, r.features);
		ASSERT_TRUE(!IS_ERR(segs));
		int n = 0;
		unsigned int payload_off = 0;
		for (struct sk_buff *seg = segs; seg; seg = seg->next, n++) {
			unsigned int seglen = ovrin::min(r.mss, r.payload - payload_off);
			EXPECT_EQ(seg->len, HDRS + seglen);
			EXPECT_EQ(memcmp(seg->data, skb_mac_header(skb), HDRS), 0);
			EXPECT_EQ(skb_network_header(seg) - seg->data, ETH);
			EXPECT_EQ(skb_transport_header(seg) - seg->data, ETH + IP);
			EXPECT_EQ(skb_shinfo(seg)->gso_size, 0);
			static u8 buf[2048];
			EXPECT_EQ(skb_copy_bits(seg, HDRS, buf, int(seglen)), 0);
			bool same = true;
			for (unsigned int i = 0; i < seglen; i++)
				same = same && buf[i] == pattern(int(payload_off + i));
			EXPECT_TRUE(same);
			// With scatter-gather the payload stays in the pages.
			EXPECT_EQ(skb_headlen(seg), (r.features & NETIF_F_SG) ? unsigned(HDRS) : seg->len);
			if (!(r.features & NETIF_F_CSUM_MASK)) {
				EXPECT_EQ(int(seg->ip_summed), CHECKSUM_NONE);
				EXPECT_EQ(csum_fold(SKB_GSO_CB(seg)->csum),
					  csum_fold(csum_partial(buf, int(seglen), 0)));
			}
			payload_off += seglen;
		}
		EXPECT_EQ(n, r.segs);
		EXPECT_TRUE(segs->prev != nullptr && segs->prev->next == nullptr);
		kfree_skb_list(segs);
		consume_skb(skb);
		EXPECT_TRUE(pages.none_held());
	}
	// A packet that asks for no segmentation is refused.
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	put_headers(skb);
	EXPECT_EQ(PTR_ERR(skb_segment(skb, 0)), -EINVAL);
	kfree_skb(skb);
}

namespace {

// A received packet: headers, then 100 bytes of payload in a page.
struct sk_buff *gro_packet(page_set &pages, int seq)
{
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	put_headers(skb);
	skb_add_rx_frag(skb, 0, pages.add(seq * 100), 0, 100, PAGE_SIZE);
	memset(skb->cb, 0, sizeof skb->cb);
	NAPI_GRO_CB(skb)->data_offset = HDRS;
	NAPI_GRO_CB(skb)->last = skb;
	NAPI_GRO_CB(skb)->count = 1;
	return skb;
}

} // namespace

// Pages fill the held packet's 17 slots; the packet after that joins its
// chain whole, and the ones after it fill the chained packet's slots.
OVTEST(skb_gro, merges_17_fragments_then_chains)
{
	page_set pages;
	constexpr int N = MAX_SKB_FRAGS + 2; // packets merged into the first
	struct sk_buff *p = gro_packet(pages, 0);
	for (int i = 1; i <= N; i++) {
		struct sk_buff *skb = gro_packet(pages, i);
		unsigned int p_truesize = p->truesize, skb_truesize = skb->truesize;
		int ret = skb_gro_receive(p, skb);
		EXPECT_EQ(ret, 0);
		EXPECT_EQ(p->len, unsigned(HDRS + 100 * (i + 1)));
		EXPECT_EQ(p->data_len, unsigned(100 * (i + 1)));
		EXPECT_TRUE(NAPI_GRO_CB(skb)->same_flow);
		if (i < MAX_SKB_FRAGS) {
			EXPECT_EQ(skb_shinfo(p)->nr_frags, i + 1);
			EXPECT_EQ(int(NAPI_GRO_CB(skb)->free), NAPI_GRO_FREE);
			// The page and its share of the memory went over; what
			// stays is the header the caller frees.
			EXPECT_EQ(p->truesize - p_truesize, skb_truesize - SKB_TRUESIZE(skb_end_offset(skb)));
			EXPECT_EQ(skb->truesize, SKB_TRUESIZE(skb_end_offset(skb)));
			EXPECT_EQ(skb_shinfo(skb)->nr_frags, 0);
			consume_skb(skb);
		} else if (i == MAX_SKB_FRAGS) {
			// The eighteenth page has no slot: its packet is chained,
			// headers pulled, and belongs to p now.
			EXPECT_EQ(skb_shinfo(p)->nr_frags, MAX_SKB_FRAGS);
			EXPECT_TRUE(skb_shinfo(p)->frag_list == skb);
			EXPECT_TRUE(NAPI_GRO_CB(p)->last == skb);
			EXPECT_EQ(int(NAPI_GRO_CB(skb)->free), 0);
			EXPECT_EQ(skb->len, 100u);
			EXPECT_EQ(p->truesize - p_truesize, skb_truesize);
		} else {
			// Later pages go into the chained packet's slots.
			struct sk_buff *last = skb_shinfo(p)->frag_list;
			EXPECT_TRUE(NAPI_GRO_CB(p)->last == last);
			EXPECT_EQ(skb_shinfo(last)->nr_frags, i - MAX_SKB_FRAGS + 1);
			EXPECT_EQ(last->len, unsigned(100 * (i - MAX_SKB_FRAGS + 1)));
			EXPECT_EQ(int(NAPI_GRO_CB(skb)->free), NAPI_GRO_FREE);
			consume_skb(skb);
		}
	}
	EXPECT_EQ(NAPI_GRO_CB(p)->count, N + 1);
	static u8 buf[100 * (N + 1)];
	EXPECT_EQ(skb_copy_bits(p, HDRS, buf, sizeof buf), 0);
	bool same = true;
	for (int i = 0; i < int(sizeof buf); i++)
		same = same && buf[i] == pattern(i);
	EXPECT_TRUE(same);
	consume_skb(p);
	EXPECT_TRUE(pages.none_held());

	// A merge that would reach 64 KiB is refused too.
	page_set more;
	p = gro_packet(more, 0);
	p->len = 65536 - 100;
	struct sk_buff *skb = gro_packet(more, 1);
	EXPECT_EQ(skb_gro_receive(p, skb), -E2BIG);
	p->len = HDRS + 100;
	consume_skb(skb);
	consume_skb(p);
	EXPECT_TRUE(more.none_held());
}

OVTEST(skb_gro, a_page_backed_head_is_taken_whole)
{
	page_set pages;
	struct sk_buff *p = gro_packet(pages, 0);
	// A received packet whose head is a page fragment with headers and
	// payload: the payload part of the head becomes p's fragment.
	struct page *head_page = alloc_page(GFP_KERNEL);
	struct sk_buff *skb = build_skb(page_address(head_page), PAGE_SIZE);
	ASSERT_TRUE(skb != nullptr);
	skb_reserve(skb, 64);
	put_headers(skb);
	u8 *payload = static_cast<u8 *>(skb_put(skb, 50));
	for (int i = 0; i < 50; i++)
		payload[i] = pattern(100 + i);
	memset(skb->cb, 0, sizeof skb->cb);
	NAPI_GRO_CB(skb)->data_offset = HDRS;
	get_page(head_page);
	EXPECT_EQ(skb_gro_receive(p, skb), 0);
	EXPECT_EQ(int(NAPI_GRO_CB(skb)->free), NAPI_GRO_FREE_STOLEN_HEAD);
	EXPECT_EQ(skb_shinfo(p)->nr_frags, 2);
	u8 buf[150];
	EXPECT_EQ(skb_copy_bits(p, HDRS, buf, 150), 0);
	bool same = true;
	for (int i = 0; i < 150; i++)
		same = same && buf[i] == pattern(i);
	EXPECT_TRUE(same);
	// Its header goes; the page stays with p until p goes.
	kfree_skb_partial(skb, true);
	EXPECT_EQ(page_count(head_page), 2);
	consume_skb(p);
	EXPECT_EQ(page_count(head_page), 1);
	put_page(head_page);
	EXPECT_TRUE(pages.none_held());
}

OVTEST(skb_coalesce, keeps_truesize_right)
{
	enum kind { FITS_TAILROOM, FRAGS_ONLY, PAGE_HEAD, CLONED_TARGET };
	static const kind rows[] = {FITS_TAILROOM, FRAGS_ONLY, PAGE_HEAD, CLONED_TARGET};
	for (kind k : rows) {
		page_set pages;
		// The target: linear with room, or its tail room full and one
		// fragment.
		struct sk_buff *to = alloc_skb(64, GFP_KERNEL);
		if (k != FITS_TAILROOM) {
			skb_put_zero(to, unsigned(skb_tailroom(to)));
			skb_add_rx_frag(to, 0, pages.add(0), 0, 100, PAGE_SIZE);
		}
		struct sk_buff *clone = k == CLONED_TARGET ? skb_clone(to, GFP_KERNEL) : nullptr;
		struct sk_buff *from;
		struct page *head_page = nullptr;
		if (k == PAGE_HEAD) {
			head_page = alloc_page(GFP_KERNEL);
			get_page(head_page);
			from = build_skb(page_address(head_page), PAGE_SIZE);
			skb_put_zero(from, 40);
		} else if (k == FITS_TAILROOM) {
			from = alloc_skb(32, GFP_KERNEL);
			skb_put_zero(from, 20);
		} else {
			from = alloc_skb(32, GFP_KERNEL);
			skb_add_rx_frag(from, 0, pages.add(1000), 0, 300, PAGE_SIZE);
			skb_add_rx_frag(from, 1, pages.add(2000), 0, 200, PAGE_SIZE);
		}
		unsigned int to_len = to->len, from_len = from->len, to_truesize = to->truesize;
		unsigned int from_truesize = from->truesize;
		bool stolen = false;
		int delta = -1;
		bool merged = skb_try_coalesce(to, from, &stolen, &delta);
		EXPECT_EQ(merged, k != CLONED_TARGET);
		if (merged) {
			EXPECT_EQ(to->len, to_len + from_len);
			EXPECT_EQ(to->truesize, to_truesize + unsigned(delta));
			int want;
			switch (k) {
			case FITS_TAILROOM:
				want = 0;
				break;
			case FRAGS_ONLY:
				want = int(from_truesize - SKB_TRUESIZE(skb_end_offset(from)));
				break;
			default:
				want = int(from_truesize - SKB_DATA_ALIGN(sizeof(struct sk_buff)));
				break;
			}
			EXPECT_EQ(delta, want);
			EXPECT_EQ(stolen, k == PAGE_HEAD);
			kfree_skb_partial(from, stolen);
		} else {
			EXPECT_EQ(to->len, to_len);
			consume_skb(from);
			consume_skb(clone);
		}
		consume_skb(to);
		EXPECT_TRUE(pages.none_held());
		if (head_page) {
			EXPECT_EQ(page_count(head_page), 1);
			put_page(head_page);
		}
	}
}

OVTEST(skb_shift, moves_fragments_and_their_accounting)
{
	page_set pages;
	struct sk_buff *tgt = alloc_skb(32, GFP_KERNEL);
	struct sk_buff *skb = alloc_skb(32, GFP_KERNEL);
	skb_add_rx_frag(tgt, 0, pages.add(0), 0, 100, 100);
	// skb's first fragment continues tgt's on the same page.
	get_page(pages.pages[0]);
	skb_add_rx_frag(skb, 0, pages.pages[0], 100, 50, 50);
	skb_add_rx_frag(skb, 1, pages.add(4096), 0, 300, 300);
	unsigned int total = tgt->truesize + skb->truesize;
	// 50 continue tgt's fragment, then 100 of the next page.
	EXPECT_EQ(skb_shift(tgt, skb, 150), 150);
	EXPECT_EQ(skb_shinfo(tgt)->nr_frags, 2);
	EXPECT_EQ(skb_frag_size(&skb_shinfo(tgt)->frags[0]), 150U);
	EXPECT_EQ(tgt->len, 250U);
	EXPECT_EQ(skb->len, 200U);
	EXPECT_EQ(tgt->truesize + skb->truesize, total);
	EXPECT_EQ(pages.refs(0), 1);
	EXPECT_EQ(pages.refs(1), 2);
	// A packet with linear data shifts nothing.
	struct sk_buff *linear = alloc_skb(32, GFP_KERNEL);
	skb_put_zero(linear, 10);
	EXPECT_EQ(skb_shift(tgt, linear, 10), 0);
	consume_skb(linear);
	consume_skb(tgt);
	consume_skb(skb);
	EXPECT_TRUE(pages.none_held());
}

OVTEST(skb_split, a_cut_inside_a_fragment_leaves_both_parts_a_reference)
{
	struct row {
		unsigned int at;
	};
	static const row rows[] = {{10}, {30}, {130}, {80}};
	for (const row &r : rows) {
		page_set pages;
		struct sk_buff *skb = alloc_skb(64, GFP_KERNEL);
		u8 *lin = static_cast<u8 *>(skb_put(skb, 30));
		for (int i = 0; i < 30; i++)
			lin[i] = pattern(i);
		skb_add_rx_frag(skb, 0, pages.add(30), 0, 100, PAGE_SIZE);
		skb_add_rx_frag(skb, 1, pages.add(130), 0, 100, PAGE_SIZE);
		struct sk_buff *skb1 = alloc_skb(64, GFP_KERNEL);
		skb_split(skb, skb1, r.at);
		EXPECT_EQ(skb->len, r.at);
		EXPECT_EQ(skb1->len, 230 - r.at);
		u8 buf[230];
		EXPECT_EQ(skb_copy_bits(skb, 0, buf, int(r.at)), 0);
		EXPECT_EQ(skb_copy_bits(skb1, 0, buf + r.at, int(230 - r.at)), 0);
		bool same = true;
		for (int i = 0; i < 230; i++)
			same = same && buf[i] == pattern(i);
		EXPECT_TRUE(same);
		consume_skb(skb);
		consume_skb(skb1);
		EXPECT_TRUE(pages.none_held());
	}
}

// Whether every segment fits an MTU: the network and transport headers
// each segment repeats, plus the segment size (or each list buffer).
OVTEST(skb_gso, segments_are_checked_against_the_mtu)
{
	struct row {
		unsigned int gso_type, gso_size, mtu;
		bool fits;
	};
	static const row rows[] = {
		{SKB_GSO_TCPV4, 1460, 1500, true},
		{SKB_GSO_TCPV4, 1460, 1499, false},
		{SKB_GSO_UDP_L4, 1472, 1500, true},
		{SKB_GSO_UDP_L4, 1473, 1500, false},
		// Fragmentation offload counts the UDP header in the size.
		{SKB_GSO_UDP, 1480, 1500, true},
	};
	for (const row &r : rows) {
		struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
		put_headers(skb);
		skb_shinfo(skb)->gso_type = r.gso_type;
		skb_shinfo(skb)->gso_size = u16(r.gso_size);
		EXPECT_EQ(skb_gso_validate_network_len(skb, r.mtu), r.fits);
		kfree_skb(skb);
	}
	// Segments given by the fragment list: each buffer's own length.
	struct sk_buff *skb = alloc_skb(128, GFP_KERNEL);
	put_headers(skb);
	skb_shinfo(skb)->gso_type = SKB_GSO_UDP_L4 | SKB_GSO_FRAGLIST;
	skb_shinfo(skb)->gso_size = GSO_BY_FRAGS;
	struct sk_buff *a = alloc_skb(2048, GFP_KERNEL), *b = alloc_skb(2048, GFP_KERNEL);
	skb_put_zero(a, 1000);
	skb_put_zero(b, 1472);
	a->next = b;
	b->next = nullptr;
	skb_shinfo(skb)->frag_list = a;
	EXPECT_TRUE(skb_gso_validate_network_len(skb, 1500));
	EXPECT_FALSE(skb_gso_validate_network_len(skb, 1499));
	kfree_skb(skb);
}

// A packet with bytes in every place a packet keeps them: linear data,
// three page fragments (the last one crossing from one page of a
// two-page block into the next), and a fragment list of two buffers, the
// second with a fragment of its own.  Its bytes in order are those of
// flat[], so any operation can be checked against a flat copy.  Every
// page it uses is also held by the fixture, so a test can see which pages
// the packet still references.
#pragma once

#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

namespace skb_test {

inline u8 pattern(int i)
{
	return u8(i * 7 + 13);
}

struct layered_packet {
	// Where the parts end, in packet offsets.
	static constexpr int LINEAR = 37;
	static constexpr int FRAG0 = LINEAR + 100;
	static constexpr int FRAG1 = FRAG0 + 513;
	static constexpr int FRAG2 = FRAG1 + 300;
	static constexpr int LIST0 = FRAG2 + 61;
	static constexpr int LIST1_HEAD = LIST0 + 5;
	static constexpr int TOTAL = LIST1_HEAD + 77;
	static constexpr int HEADROOM = 16;

	u8 flat[TOTAL];
	struct sk_buff *skb = nullptr;
	// The page of each fragment (frags 0-2, then the list's).
	struct page *pages[4] = {};

	layered_packet()
	{
		for (int i = 0; i < TOTAL; i++)
			flat[i] = pattern(i);
	}

	~layered_packet()
	{
		for (struct page *page : pages) {
			if (page)
				put_page(page);
		}
	}

	// A page (or two-page block) with len bytes of flat from pos at off;
	// the packet gets one reference, the fixture keeps one.
	struct page *page_with(int slot, unsigned int order, unsigned int off, int pos, int len)
	{
		struct page *page = alloc_pages(GFP_KERNEL | (order ? __GFP_COMP : 0), order);
		memcpy(static_cast<u8 *>(page_address(page)) + off, flat + pos, size_t(len));
		get_page(page);
		pages[slot] = page;
		return page;
	}

	struct sk_buff *linear_part(int pos, int len)
	{
		struct sk_buff *part = alloc_skb(unsigned(HEADROOM + len), GFP_KERNEL);
		skb_reserve(part, HEADROOM);
		skb_put_data(part, flat + pos, unsigned(len));
		return part;
	}

	struct sk_buff *build()
	{
		skb = linear_part(0, LINEAR);
		skb_add_rx_frag(skb, 0, page_with(0, 0, 100, LINEAR, FRAG0 - LINEAR), 100, FRAG0 - LINEAR, PAGE_SIZE);
		skb_add_rx_frag(skb, 1, page_with(1, 0, 3000, FRAG0, FRAG1 - FRAG0), 3000, FRAG1 - FRAG0, PAGE_SIZE);
		skb_add_rx_frag(skb, 2, page_with(2, 1, 4000, FRAG1, FRAG2 - FRAG1), 4000, FRAG2 - FRAG1,
				2 * PAGE_SIZE);
		struct sk_buff *list0 = linear_part(FRAG2, LIST0 - FRAG2);
		struct sk_buff *list1 = linear_part(LIST0, LIST1_HEAD - LIST0);
		skb_add_rx_frag(list1, 0, page_with(3, 0, 7, LIST1_HEAD, TOTAL - LIST1_HEAD), 7, TOTAL - LIST1_HEAD,
				PAGE_SIZE);
		list0->next = list1;
		skb_shinfo(skb)->frag_list = list0;
		unsigned int list_len = list0->len + list1->len;
		skb->len += list_len;
		skb->data_len += list_len;
		skb->truesize += list0->truesize + list1->truesize;
		return skb;
	}

	// References the packet holds on the fragment's page.
	int packet_refs(int slot) const { return page_count(pages[slot]) - 1; }
};

} // namespace skb_test

// Packet buffers: software segmentation of a large packet into packets of
// the segment size with its headers copied, receive-offload merging of
// packets of one flow into a held one, and the check that segments fit an
// MTU.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

#include "skbuff_internal.h"

namespace {

// Packets merged by receive offload stay below this length.
constexpr unsigned int GRO_MAX_SIZE = 65536;

// The run [offset, offset + len) of the packet's data lies in its own
// page fragments: the first fragment and the offset into it.
bool range_in_frags(const struct sk_buff *skb, unsigned int offset, unsigned int len, int *first,
		    unsigned int *first_off)
{
	unsigned int pos = skb_headlen(skb);
	if (offset < pos)
		return false;
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; i < shinfo->nr_frags; i++) {
		unsigned int size = skb_frag_size(&shinfo->frags[i]);
		if (offset < pos + size) {
			*first = i;
			*first_off = offset - pos;
			unsigned int avail = pos + size - offset;
			for (int j = i + 1; avail < len && j < shinfo->nr_frags; j++)
				avail += skb_frag_size(&shinfo->frags[j]);
			return avail >= len;
		}
		pos += size;
	}
	return false;
}

// Gives nskb references to len bytes of skb's fragments from fragment
// first, off bytes into it.
void add_frag_refs(struct sk_buff *nskb, const struct sk_buff *skb, int first, unsigned int off, unsigned int len)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	struct skb_shared_info *nshinfo = skb_shinfo(nskb);
	int n = 0;
	for (int i = first; len; i++) {
		skb_frag_t *frag = &nshinfo->frags[n++];
		*frag = shinfo->frags[i];
		__skb_frag_ref(frag);
		skb_frag_off_add(frag, int(off));
		skb_frag_size_sub(frag, int(off));
		if (skb_frag_size(frag) > len)
			skb_frag_size_set(frag, len);
		len -= skb_frag_size(frag);
		off = 0;
	}
	nshinfo->nr_frags = u8(n);
}

// Length of the transport header a segment repeats.
unsigned int gso_transport_hdrlen(const struct sk_buff *skb)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	const unsigned char *th =
		skb->encapsulation ? skb->head + skb->inner_transport_header : skb_transport_header(skb);
	unsigned int thlen = 0;
	if (skb->encapsulation)
		thlen = unsigned(skb->inner_transport_header - skb->transport_header);
	if (shinfo->gso_type & (SKB_GSO_TCPV4 | SKB_GSO_TCPV6))
		thlen += (th[12] >> 4) * 4u; // the TCP data offset, in words
	else if (!skb->encapsulation && (shinfo->gso_type & SKB_GSO_UDP_L4))
		thlen += 8; // the UDP header
	return thlen;
}

} // namespace

extern "C" {

struct sk_buff *skb_segment(struct sk_buff *head_skb, netdev_features_t features)
{
	unsigned int mss = skb_shinfo(head_skb)->gso_size;
	if (!mss || mss == GSO_BY_FRAGS || !skb_mac_header_was_set(head_skb))
		return static_cast<struct sk_buff *>(ERR_PTR(-EINVAL));
	// Each segment repeats the headers from the MAC header to the data,
	// at the same place in its own area, so header positions carry over.
	int doffset = int(head_skb->data - skb_mac_header(head_skb));
	if (doffset < 0)
		return static_cast<struct sk_buff *>(ERR_PTR(-EINVAL));
	unsigned int hroom = head_skb->mac_header;
	bool sg = features & NETIF_F_SG;
	bool hw_csum = features & NETIF_F_CSUM_MASK;
	struct sk_buff *segs = nullptr, *tail = nullptr;
	for (unsigned int offset = 0; offset < head_skb->len;) {
		unsigned int seglen = ovrin::min(mss, head_skb->len - offset);
		int first;
		unsigned int first_off;
		bool by_ref = sg && range_in_frags(head_skb, offset, seglen, &first, &first_off);
		struct sk_buff *nskb =
			__alloc_skb(hroom + unsigned(doffset) + (by_ref ? 0 : seglen), GFP_ATOMIC, 0, -1);
		if (!nskb)
			goto err;
		if (tail)
			tail->next = nskb;
		else
			segs = nskb;
		tail = nskb;
		skb_reserve(nskb, int(hroom));
		__copy_skb_header(nskb, head_skb);
		skb_put_data(nskb, skb_mac_header(head_skb), unsigned(doffset));
		skb_shinfo(nskb)->tx_flags |= skb_shinfo(head_skb)->tx_flags & SKBTX_SHARED_FRAG;
		if (by_ref) {
			if (skb_zerocopy_clone(nskb, head_skb, GFP_ATOMIC))
				goto err;
			add_frag_refs(nskb, head_skb, first, first_off, seglen);
			nskb->len += seglen;
			nskb->data_len = seglen;
			nskb->truesize += seglen;
		} else {
			BUG_ON(skb_copy_bits(head_skb, int(offset), skb_put(nskb, seglen), int(seglen)));
		}
		if (!hw_csum) {
			// The transport layer completes the sum from these.
			nskb->ip_summed = CHECKSUM_NONE;
			SKB_GSO_CB(nskb)->csum = skb_checksum(nskb, doffset, int(seglen), 0);
			SKB_GSO_CB(nskb)->csum_start = u16(skb_headroom(nskb) + unsigned(doffset));
		}
		offset += seglen;
	}
	segs->prev = tail;
	return segs;

err:
	kfree_skb_list(segs);
	return static_cast<struct sk_buff *>(ERR_PTR(-ENOMEM));
}

struct sk_buff *skb_segment_list(struct sk_buff *skb, netdev_features_t features, unsigned int offset)
{
	struct sk_buff *list_skb = skb_shinfo(skb)->frag_list;
	if (!list_skb)
		return static_cast<struct sk_buff *>(ERR_PTR(-EINVAL));
	// Every buffer of the list becomes a packet of its own: it keeps
	// its own network and transport headers and takes the head's offset
	// bytes before the network header (its link-layer header).
	for (struct sk_buff *nskb = skb; nskb; nskb = nskb == skb ? list_skb : nskb->next) {
		if (nskb->network_header < offset || skb_network_offset(nskb) > 0)
			return static_cast<struct sk_buff *>(ERR_PTR(-EINVAL));
	}
	unsigned int delta_truesize = 0, delta_len = 0;
	skb_push(skb, unsigned(-skb_network_offset(skb)) + offset);
	skb_shinfo(skb)->frag_list = nullptr;
	struct sk_buff *tail = nullptr;
	for (struct sk_buff *nskb = list_skb; nskb; nskb = nskb->next) {
		if (tail)
			tail->next = nskb;
		else
			skb->next = nskb;
		tail = nskb;
		delta_len += nskb->len;
		delta_truesize += nskb->truesize;
		skb_push(nskb, unsigned(-skb_network_offset(nskb)) + offset);
		skb_release_head_state(nskb);
		__copy_skb_header(nskb, skb);
		skb_headers_offset_update(nskb, int(skb_headroom(nskb)) - int(skb_headroom(skb)));
		memcpy(nskb->data, skb->data, offset);
	}
	skb->truesize -= delta_truesize;
	skb->data_len -= delta_len;
	skb->len -= delta_len;
	skb_shinfo(skb)->gso_size = 0;
	skb_shinfo(skb)->gso_segs = 0;
	skb_shinfo(skb)->gso_type = 0;
	skb->prev = tail;
	skb_get(skb);
	return skb;
}

int skb_gro_receive(struct sk_buff *p, struct sk_buff *skb)
{
	struct napi_gro_cb *pcb = NAPI_GRO_CB(p), *cb = NAPI_GRO_CB(skb);
	unsigned int offset = unsigned(cb->data_offset);
	unsigned int headlen = skb_headlen(skb);
	unsigned int len = skb->len - offset;
	if (unlikely(p->len + len >= GRO_MAX_SIZE || cb->flush))
		return -E2BIG;
	struct sk_buff *lp = pcb->last;
	struct skb_shared_info *pinfo = skb_shinfo(lp), *skbinfo = skb_shinfo(skb);
	unsigned int delta_truesize;
	// Pages move into the last packet of the chain while its slots last;
	// past that the packet itself joins the chain, and the next ones
	// fill its slots.
	const bool frags_only = headlen <= offset;
	const bool fits = frags_only ? pinfo->nr_frags + skbinfo->nr_frags <= MAX_SKB_FRAGS
				     : skb->head_frag && pinfo->nr_frags + 1 + skbinfo->nr_frags <= MAX_SKB_FRAGS;
	if (fits && frags_only) {
		// The payload is all in fragments: they move over.
		int i = skbinfo->nr_frags;
		int nr_frags = pinfo->nr_frags + i;
		offset -= headlen;
		pinfo->nr_frags = u8(nr_frags);
		skbinfo->nr_frags = 0;
		skb_frag_t *frag = pinfo->frags + nr_frags;
		skb_frag_t *frag2 = skbinfo->frags + i;
		do {
			*--frag = *--frag2;
		} while (--i);
		skb_frag_off_add(frag, int(offset));
		skb_frag_size_sub(frag, int(offset));
		// The pages and the memory they account for go over together.
		delta_truesize = skb->truesize - SKB_TRUESIZE(skb_end_offset(skb));
		skb->truesize -= delta_truesize;
		skb->len -= skb->data_len;
		skb->data_len = 0;
		cb->free = NAPI_GRO_FREE;
	} else if (fits) {
		// The head is a page fragment: it moves over as one, with the
		// fragments after it.
		int nr_frags = pinfo->nr_frags;
		struct page *page = virt_to_head_page(skb->head);
		unsigned int first_offset =
			unsigned(skb->data - static_cast<unsigned char *>(page_address(page))) + offset;
		skb_frag_t *frag = pinfo->frags + nr_frags;
		pinfo->nr_frags = u8(nr_frags + 1 + skbinfo->nr_frags);
		frag->bv_page = page;
		frag->bv_offset = first_offset;
		frag->bv_len = headlen - offset;
		memcpy(frag + 1, skbinfo->frags, sizeof(*frag) * skbinfo->nr_frags);
		delta_truesize = skb->truesize - SKB_DATA_ALIGN(sizeof(struct sk_buff));
		cb->free = NAPI_GRO_FREE_STOLEN_HEAD;
	} else {
		// A linear head of its own, or no slots left: the packet joins
		// the list.
		delta_truesize = skb->truesize;
		if (offset > headlen) {
			unsigned int eat = offset - headlen;
			skb_frag_off_add(&skbinfo->frags[0], int(eat));
			skb_frag_size_sub(&skbinfo->frags[0], int(eat));
			skb->data_len -= eat;
			skb->len -= eat;
			offset = headlen;
		}
		__skb_pull(skb, offset);
		if (pcb->last == p)
			skb_shinfo(p)->frag_list = skb;
		else
			pcb->last->next = skb;
		pcb->last = skb;
		__skb_header_release(skb);
		lp = p;
	}
	pcb->count++;
	p->data_len += len;
	p->truesize += delta_truesize;
	p->len += len;
	if (lp != p) {
		lp->data_len += len;
		lp->truesize += delta_truesize;
		lp->len += len;
	}
	cb->same_flow = 1;
	return 0;
}

int skb_gro_receive_list(struct sk_buff *p, struct sk_buff *skb)
{
	struct napi_gro_cb *pcb = NAPI_GRO_CB(p), *cb = NAPI_GRO_CB(skb);
	if (unlikely(p->len + skb->len - unsigned(cb->data_offset) >= GRO_MAX_SIZE || cb->flush))
		return -E2BIG;
	if (pcb->last == p)
		skb_shinfo(p)->frag_list = skb;
	else
		pcb->last->next = skb;
	pcb->last = skb;
	skb_pull(skb, unsigned(cb->data_offset));
	pcb->count++;
	p->data_len += skb->len;
	p->truesize += skb->truesize;
	p->len += skb->len;
	cb->same_flow = 1;
	return 0;
}

bool skb_gso_validate_network_len(const struct sk_buff *skb, unsigned int mtu)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	unsigned int hdrlen = unsigned(skb_transport_header(skb) - skb_network_header(skb)) + gso_transport_hdrlen(skb);
	if (shinfo->gso_size != GSO_BY_FRAGS)
		return hdrlen + shinfo->gso_size <= mtu;
	// Each buffer of the list is a segment.
	const struct sk_buff *iter;
	skb_walk_frags(skb, iter)
	{
		if (hdrlen + skb_headlen(iter) > mtu)
			return false;
	}
	return true;
}

} // extern "C"

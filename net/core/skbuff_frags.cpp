// Packet buffers: moving data between packets by their page fragments
// (split at an offset, shift fragments from one to another, coalesce one
// into another, append a page), and replacing pinned user pages by kernel
// copies.
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/math.h>
#include <ovrin/highmem.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>

#include "skbuff_internal.h"

namespace {

// The head is a page fragment nobody else uses: it can become a fragment
// of another packet.
bool skb_head_is_locked(const struct sk_buff *skb)
{
	return !skb->head_frag || skb_cloned(skb);
}

void skb_split_inside_header(struct sk_buff *skb, struct sk_buff *skb1, u32 len, u32 pos)
{
	skb_put_data(skb1, skb->data + len, pos - len);
	struct skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(skb1);
	for (int i = 0; i < from->nr_frags; i++)
		to->frags[i] = from->frags[i];
	to->nr_frags = from->nr_frags;
	from->nr_frags = 0;
	skb1->data_len = skb->data_len;
	skb1->len += skb1->data_len;
	skb->data_len = 0;
	skb->len = len;
	skb_set_tail_pointer(skb, int(len));
}

void skb_split_no_header(struct sk_buff *skb, struct sk_buff *skb1, u32 len, u32 pos)
{
	struct skb_shared_info *from = skb_shinfo(skb), *to = skb_shinfo(skb1);
	const int nfrags = from->nr_frags;
	int k = 0;
	from->nr_frags = 0;
	skb1->len = skb1->data_len = skb->len - len;
	skb->len = len;
	skb->data_len = len - pos;
	for (int i = 0; i < nfrags; i++) {
		u32 size = skb_frag_size(&from->frags[i]);
		if (pos + size > len) {
			to->frags[k] = from->frags[i];
			if (pos < len) {
				// The fragment straddles the cut: both keep a part
				// of the page, each with a reference.
				__skb_frag_ref(&from->frags[i]);
				skb_frag_off_add(&to->frags[0], int(len - pos));
				skb_frag_size_sub(&to->frags[0], int(len - pos));
				skb_frag_size_set(&from->frags[i], len - pos);
				from->nr_frags++;
			}
			k++;
		} else {
			from->nr_frags++;
		}
		pos += size;
	}
	to->nr_frags = u8(k);
}

} // namespace

extern "C" {

void skb_split(struct sk_buff *skb, struct sk_buff *skb1, u32 len)
{
	u32 pos = skb_headlen(skb);
	skb_shinfo(skb1)->tx_flags |= skb_shinfo(skb)->tx_flags & SKBTX_SHARED_FRAG;
	skb_zerocopy_clone(skb1, skb, 0);
	if (len < pos)
		skb_split_inside_header(skb, skb1, len, pos);
	else
		skb_split_no_header(skb, skb1, len, pos);
}

int skb_prepare_for_shift(struct sk_buff *skb)
{
	if (!skb_cloned(skb))
		return 0;
	// Unsharing changes where the data lives, not what it accounts for.
	unsigned int save_truesize = skb->truesize;
	int ret = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
	skb->truesize = save_truesize;
	return ret;
}

int skb_shift(struct sk_buff *tgt, struct sk_buff *skb, int shiftlen)
{
	BUG_ON(shiftlen < 0 || unsigned(shiftlen) > skb->len);
	if (skb_headlen(skb))
		return 0;
	if (skb_zcopy(tgt) || skb_zcopy(skb))
		return 0;
	int todo = shiftlen;
	int from = 0, to = skb_shinfo(tgt)->nr_frags;
	skb_frag_t *fragfrom = &skb_shinfo(skb)->frags[from];
	skb_frag_t *fragto;
	// The first fragment may continue tgt's last one on the same page.
	int merge = -1;
	if (to && skb_can_coalesce(tgt, to, skb_frag_page(fragfrom), int(skb_frag_off(fragfrom)))) {
		merge = to - 1;
		todo -= int(skb_frag_size(fragfrom));
		if (todo < 0) {
			// Only part of it moves, into tgt's last fragment.
			if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
				return 0;
			fragfrom = &skb_shinfo(skb)->frags[from];
			fragto = &skb_shinfo(tgt)->frags[merge];
			skb_frag_size_add(fragto, shiftlen);
			skb_frag_size_sub(fragfrom, shiftlen);
			skb_frag_off_add(fragfrom, shiftlen);
			goto onlymerged;
		}
		from++;
	}
	// Not worth unsharing anything for a whole packet that cannot fit.
	if (unsigned(shiftlen) == skb->len && skb_shinfo(skb)->nr_frags - from > MAX_SKB_FRAGS - to)
		return 0;
	if (skb_prepare_for_shift(skb) || skb_prepare_for_shift(tgt))
		return 0;
	while (todo > 0 && from < skb_shinfo(skb)->nr_frags) {
		// Nothing has been given up so far: the references move only
		// below, when the new counts are stored.
		if (to == MAX_SKB_FRAGS)
			return 0;
		fragfrom = &skb_shinfo(skb)->frags[from];
		fragto = &skb_shinfo(tgt)->frags[to];
		if (todo >= int(skb_frag_size(fragfrom))) {
			*fragto = *fragfrom;
			todo -= int(skb_frag_size(fragfrom));
			from++;
			to++;
		} else {
			__skb_frag_ref(fragfrom);
			fragto->bv_page = fragfrom->bv_page;
			fragto->bv_offset = fragfrom->bv_offset;
			skb_frag_size_set(fragto, unsigned(todo));
			skb_frag_off_add(fragfrom, todo);
			skb_frag_size_sub(fragfrom, todo);
			todo = 0;
			to++;
			break;
		}
	}
	skb_shinfo(tgt)->nr_frags = u8(to);
	if (merge >= 0) {
		fragfrom = &skb_shinfo(skb)->frags[0];
		fragto = &skb_shinfo(tgt)->frags[merge];
		skb_frag_size_add(fragto, int(skb_frag_size(fragfrom)));
		__skb_frag_unref(fragfrom);
	}
	// What is left of skb moves to the front.
	to = 0;
	while (from < skb_shinfo(skb)->nr_frags)
		skb_shinfo(skb)->frags[to++] = skb_shinfo(skb)->frags[from++];
	skb_shinfo(skb)->nr_frags = u8(to);
	BUG_ON(todo > 0 && !skb_shinfo(skb)->nr_frags);

onlymerged:
	// Neither packet's sum is known any more.
	tgt->ip_summed = CHECKSUM_PARTIAL;
	skb->ip_summed = CHECKSUM_PARTIAL;
	skb->len -= unsigned(shiftlen);
	skb->data_len -= unsigned(shiftlen);
	skb->truesize -= unsigned(shiftlen);
	tgt->len += unsigned(shiftlen);
	tgt->data_len += unsigned(shiftlen);
	tgt->truesize += unsigned(shiftlen);
	return shiftlen;
}

bool skb_try_coalesce(struct sk_buff *to, struct sk_buff *from, bool *fragstolen, int *delta_truesize)
{
	int len = int(from->len);
	*fragstolen = false;
	if (skb_cloned(to))
		return false;
	if (len <= skb_tailroom(to)) {
		if (len)
			BUG_ON(skb_copy_bits(from, 0, skb_put(to, unsigned(len)), len));
		*delta_truesize = 0;
		return true;
	}
	if (skb_has_frag_list(to) || skb_has_frag_list(from))
		return false;
	if (skb_zcopy(to) || skb_zcopy(from))
		return false;
	struct skb_shared_info *tsh = skb_shinfo(to), *fsh = skb_shinfo(from);
	int delta;
	if (skb_headlen(from) != 0) {
		// The head goes along as one more fragment.
		if (tsh->nr_frags + fsh->nr_frags >= MAX_SKB_FRAGS)
			return false;
		if (skb_head_is_locked(from))
			return false;
		delta = int(from->truesize - SKB_DATA_ALIGN(sizeof(struct sk_buff)));
		struct page *page = virt_to_head_page(from->head);
		int offset = int(from->data - static_cast<unsigned char *>(page_address(page)));
		skb_fill_page_desc(to, tsh->nr_frags, page, offset, int(skb_headlen(from)));
		*fragstolen = true;
	} else {
		if (tsh->nr_frags + fsh->nr_frags > MAX_SKB_FRAGS)
			return false;
		delta = int(from->truesize - SKB_TRUESIZE(skb_end_offset(from)));
	}
	WARN_ON_ONCE(delta < len);
	memcpy(tsh->frags + tsh->nr_frags, fsh->frags, fsh->nr_frags * sizeof(skb_frag_t));
	tsh->nr_frags = u8(tsh->nr_frags + fsh->nr_frags);
	// A private from gives its page references away; a shared one keeps
	// its own and to takes new ones.
	if (!skb_cloned(from))
		fsh->nr_frags = 0;
	for (int i = 0; i < fsh->nr_frags; i++)
		__skb_frag_ref(&fsh->frags[i]);
	to->truesize += unsigned(delta);
	to->len += unsigned(len);
	to->data_len += unsigned(len);
	*delta_truesize = delta;
	return true;
}

int skb_append_pagefrags(struct sk_buff *skb, struct page *page, int offset, size_t size)
{
	int i = skb_shinfo(skb)->nr_frags;
	if (skb_can_coalesce(skb, i, page, offset)) {
		skb_frag_size_add(&skb_shinfo(skb)->frags[i - 1], int(size));
	} else if (i < MAX_SKB_FRAGS) {
		get_page(page);
		skb_fill_page_desc(skb, i, page, offset, int(size));
	} else {
		return -EMSGSIZE;
	}
	return 0;
}

int skb_copy_ubufs(struct sk_buff *skb, gfp_t gfp_mask)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	int num_frags = shinfo->nr_frags;
	if (skb_shared(skb) || skb_unclone(skb, gfp_mask))
		return -EINVAL;
	shinfo = skb_shinfo(skb);
	if (num_frags) {
		unsigned int total = 0;
		for (int i = 0; i < num_frags; i++)
			total += skb_frag_size(&shinfo->frags[i]);
		int new_frags = int((total + PAGE_SIZE - 1) >> PAGE_SHIFT);
		if (new_frags > MAX_SKB_FRAGS)
			return -ENOMEM;
		struct page *pages[MAX_SKB_FRAGS];
		for (int i = 0; i < new_frags; i++) {
			pages[i] = alloc_page(gfp_mask);
			if (!pages[i]) {
				while (i--)
					put_page(pages[i]);
				return -ENOMEM;
			}
		}
		// Pack the fragments' bytes into the new pages in order.
		unsigned int headlen = skb_headlen(skb);
		bool ok = ovrin::skb::walk(skb, int(headlen), int(total), [&pages](const u8 *p, int n, int pos) {
			while (n) {
				int page_off = pos & int(PAGE_SIZE - 1);
				int chunk = ovrin::min(n, int(PAGE_SIZE) - page_off);
				u8 *vaddr = static_cast<u8 *>(kmap_atomic(pages[pos >> PAGE_SHIFT]));
				memcpy(vaddr + page_off, p, size_t(chunk));
				kunmap_atomic(vaddr);
				p += chunk;
				pos += chunk;
				n -= chunk;
			}
		});
		BUG_ON(!ok);
		for (int i = 0; i < num_frags; i++)
			__skb_frag_unref(&shinfo->frags[i]);
		for (int i = 0; i < new_frags; i++) {
			unsigned int size = i < new_frags - 1 ? PAGE_SIZE : total - unsigned(i) * PAGE_SIZE;
			__skb_fill_page_desc(skb, i, pages[i], 0, int(size));
		}
		shinfo->nr_frags = u8(new_frags);
	}
	skb_zcopy_clear(skb, false);
	return 0;
}

} // extern "C"

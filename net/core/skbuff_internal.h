// What the packet-buffer files share among themselves: the header cache,
// the release steps, header copying, and a walk over a byte range of a
// packet wherever its bytes lie.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/highmem.h>
#include <ovrin/skbuff.h>

struct kmem_cache;

__BEGIN_DECLS
extern struct kmem_cache *skbuff_head_cache;

// Creates the extensions' cache (start-up).
void skb_extensions_init(void);

// Drops the route, runs the destructor, lets go of the extensions.
void skb_release_head_state(struct sk_buff *skb);
// Moves every set header position by off (the data moved in its area).
void skb_headers_offset_update(struct sk_buff *skb, int off);
// The header fields a clone or copy shares (route and extensions with
// references of their own), without the segmentation state.
void __copy_skb_header(struct sk_buff *n, const struct sk_buff *old);
// The same with the segmentation state.
void skb_copy_header(struct sk_buff *n, const struct sk_buff *old);
// A reference on each buffer of the fragment list.
void skb_clone_fraglist(struct sk_buff *skb);
// nskb shares orig's zero-copy record: 0 or -errno.
int skb_zerocopy_clone(struct sk_buff *nskb, struct sk_buff *orig, gfp_t gfp_mask);
__END_DECLS

namespace ovrin::skb {

// Calls fn(bytes, length, position) for each run of bytes of
// [offset, offset + len) of the packet, in order, position counting from
// offset; fragments are mapped a page at a time.  False (having called fn
// for a prefix at most) when the range leaves the packet or the headroom.
template <class Fn>
bool walk(const struct sk_buff *skb, int offset, int len, Fn &&fn, int pos = 0)
{
	if (len < 0 || offset < -int(skb_headroom(skb)) || offset > int(skb->len) - len)
		return false;
	int start = int(skb_headlen(skb));
	int copy = start - offset;
	if (copy > 0) {
		if (copy > len)
			copy = len;
		fn(skb->data + offset, copy, pos);
		len -= copy;
		offset += copy;
		pos += copy;
	}
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	for (int i = 0; len && i < shinfo->nr_frags; i++) {
		const skb_frag_t *frag = &shinfo->frags[i];
		int end = start + int(skb_frag_size(frag));
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			unsigned int p_off = skb_frag_off(frag) + unsigned(offset - start);
			struct page *page = skb_frag_page(frag) + (p_off >> PAGE_SHIFT);
			p_off &= ~PAGE_MASK;
			for (int left = copy; left;) {
				int chunk = left < int(PAGE_SIZE - p_off) ? left : int(PAGE_SIZE - p_off);
				u8 *vaddr = static_cast<u8 *>(kmap_atomic(page));
				fn(vaddr + p_off, chunk, pos);
				kunmap_atomic(vaddr);
				left -= chunk;
				pos += chunk;
				page++;
				p_off = 0;
			}
			len -= copy;
			offset += copy;
		}
		start = end;
	}
	for (const struct sk_buff *frag_iter = shinfo->frag_list; len && frag_iter; frag_iter = frag_iter->next) {
		int end = start + int(frag_iter->len);
		copy = end - offset;
		if (copy > 0) {
			if (copy > len)
				copy = len;
			if (!walk(frag_iter, offset - start, copy, fn, pos))
				return false;
			len -= copy;
			offset += copy;
			pos += copy;
		}
		start = end;
	}
	return len == 0;
}

} // namespace ovrin::skb

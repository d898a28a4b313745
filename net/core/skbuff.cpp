// Packet buffers: the header caches, allocation around a data area, the
// two ways of freeing (dropped or consumed, counted apart), clones that
// share the data area, copies, and growing the data area.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/math.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

#include "skbuff_internal.h"

extern "C" {
constinit struct kmem_cache *skbuff_head_cache = nullptr;
constinit struct skb_free_counts skb_free_counts = {};
}

namespace {

constinit struct kmem_cache *skbuff_fclone_cache = nullptr;

constexpr unsigned int SHINFO_SIZE = SKB_DATA_ALIGN(sizeof(struct skb_shared_info));
// Beyond this a size would overflow on its way to the allocator.
constexpr unsigned int SKB_MAX_ALLOC_SIZE = 0x3fffffff;

// A data area of size bytes (the shared information after them) for a
// header cleared up to tail.
void init_data_area(struct sk_buff *skb, void *data, unsigned int size)
{
	skb->truesize = SKB_TRUESIZE(size);
	refcount_set(&skb->users, 1);
	skb->head = static_cast<unsigned char *>(data);
	skb->data = skb->head;
	skb_reset_tail_pointer(skb);
	skb->end = skb->tail + size;
	skb->mac_header = SKB_HEADER_UNSET;
	skb->transport_header = SKB_HEADER_UNSET;
	// Everything of the shared information up to dataref starts clear
	// (stored field by field: cheaper than a call for nine words).
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	shinfo->__unused = 0;
	shinfo->meta_len = 0;
	shinfo->nr_frags = 0;
	shinfo->tx_flags = 0;
	shinfo->gso_size = 0;
	shinfo->gso_segs = 0;
	shinfo->frag_list = nullptr;
	shinfo->hwtstamps.hwtstamp = 0;
	shinfo->gso_type = 0;
	shinfo->tskey = 0;
	static_assert(offsetof(struct skb_shared_info, dataref) == 32);
	atomic_set(&shinfo->dataref, 1);
}

void skb_free_head(struct sk_buff *skb)
{
	if (skb->head_frag)
		put_page(virt_to_head_page(skb->head));
	else
		kfree(skb->head);
}

__always_inline void release_head_state(struct sk_buff *skb)
{
	skb_dst_drop(skb);
	if (skb->destructor)
		skb->destructor(skb);
	skb_ext_put(skb);
}

// Drops this header's share of the data area (frees it when last).
__always_inline void release_data(struct sk_buff *skb)
{
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (skb->cloned && atomic_sub_return(skb->nohdr ? (1 << SKB_DATAREF_SHIFT) + 1 : 1, &shinfo->dataref))
		return;
	for (int i = 0; i < shinfo->nr_frags; i++)
		__skb_frag_unref(&shinfo->frags[i]);
	if (shinfo->frag_list)
		kfree_skb_list(shinfo->frag_list);
	skb_zcopy_clear(skb, true);
	skb_free_head(skb);
}

__always_inline void skb_release_all(struct sk_buff *skb)
{
	release_head_state(skb);
	if (likely(skb->head))
		release_data(skb);
}

// Returns the header itself to its cache (or its fast-clone pair).
__always_inline void kfree_skbmem(struct sk_buff *skb)
{
	struct sk_buff_fclones *fclones;
	switch (skb->fclone) {
	case SKB_FCLONE_UNAVAILABLE:
		kmem_cache_free(skbuff_head_cache, skb);
		return;
	case SKB_FCLONE_ORIG:
		fclones = container_of(skb, struct sk_buff_fclones, skb1);
		// The companion was never handed out, or came back: no
		// atomic operation needed.
		if (refcount_read(&fclones->fclone_ref) == 1)
			break;
		if (!refcount_dec_and_test(&fclones->fclone_ref))
			return;
		break;
	default:
		fclones = container_of(skb, struct sk_buff_fclones, skb2);
		if (!refcount_dec_and_test(&fclones->fclone_ref))
			return;
		break;
	}
	kmem_cache_free(skbuff_fclone_cache, fclones);
}

__always_inline void free_skb_now(struct sk_buff *skb)
{
	skb_release_all(skb);
	kfree_skbmem(skb);
}

// n, a header not in use, becomes a clone of skb: a copy of every field
// up to the reference count, with the references that copy needs and the
// fields that are the header's own put right.
__always_inline struct sk_buff *__skb_clone(struct sk_buff *n, struct sk_buff *skb)
{
	u8 fclone = n->fclone;
	// Copied a double word at a time, without a call: headers are
	// 8-byte aligned, and this is every clone's main cost.
	constexpr size_t copied = offsetof(struct sk_buff, users);
	static_assert(copied % 4 == 0 && alignof(struct sk_buff) >= 8);
	auto *to = reinterpret_cast<u64 *>(n);
	auto *from = reinterpret_cast<const u64 *>(skb);
#pragma GCC unroll 32
	for (size_t i = 0; i < copied / 8; i++)
		to[i] = from[i];
	if (copied % 8)
		reinterpret_cast<u32 *>(n)[copied / 4 - 1] = reinterpret_cast<const u32 *>(skb)[copied / 4 - 1];
	n->next = n->prev = nullptr;
	n->sk = nullptr;
	n->destructor = nullptr;
	if (!(n->_skb_refdst & SKB_DST_NOREF))
		dst_clone(skb_dst(n));
	n->extensions = skb->extensions;
	if (n->active_extensions)
		refcount_inc(&n->extensions->refcnt);
	if (skb->nohdr)
		n->hdr_len = u16(skb_headroom(skb));
	n->cloned = 1;
	n->nohdr = 0;
	n->peeked = 0;
	n->fclone = fclone & 3;
	refcount_set(&n->users, 1);
	atomic_inc(&skb_shinfo(skb)->dataref);
	skb->cloned = 1;
	return n;
}

// Headers are written before use (cleared up to tail when allocated,
// copied field by field when cloned), so their caches opt out of the
// allocator's clearing: a constructor, with nothing to construct, says so.
void skb_head_ctor(void *)
{
}

} // namespace

extern "C" {

void __copy_skb_header(struct sk_buff *n, const struct sk_buff *old)
{
	n->tstamp = old->tstamp;
	n->dev = old->dev;
	memcpy(n->cb, old->cb, sizeof old->cb);
	skb_dst_copy(n, old);
	__skb_ext_copy(n, old);
	n->queue_mapping = old->queue_mapping;
	constexpr size_t first = offsetof(struct sk_buff, __flags);
	constexpr size_t last = offsetof(struct sk_buff, mac_header) + sizeof old->mac_header;
	memcpy(reinterpret_cast<char *>(n) + first, reinterpret_cast<const char *>(old) + first, last - first);
}

void __init skb_init(void)
{
	skbuff_head_cache = kmem_cache_create_usercopy(
		"skbuff_head_cache", sizeof(struct sk_buff), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
		offsetof(struct sk_buff, cb), sizeof(static_cast<struct sk_buff *>(nullptr)->cb), skb_head_ctor);
	skbuff_fclone_cache = kmem_cache_create("skbuff_fclone_cache", sizeof(struct sk_buff_fclones), 0,
						SLAB_HWCACHE_ALIGN | SLAB_PANIC, skb_head_ctor);
	skb_extensions_init();
}

} // extern "C"

namespace {

int __init skb_caches_init(void)
{
	skb_init();
	return 0;
}
core_initcall(skb_caches_init);

} // namespace

extern "C" {

struct sk_buff *__alloc_skb(unsigned int size, gfp_t gfp_mask, int flags, int node)
{
	if (unlikely(size > SKB_MAX_ALLOC_SIZE))
		return nullptr;
	struct kmem_cache *cache = (flags & SKB_ALLOC_FCLONE) ? skbuff_fclone_cache : skbuff_head_cache;
	auto *skb = static_cast<struct sk_buff *>(kmem_cache_alloc(cache, gfp_mask & ~GFP_DMA));
	if (unlikely(!skb))
		return nullptr;
	void *data = kmalloc(SKB_DATA_ALIGN(size) + SHINFO_SIZE, gfp_mask);
	if (unlikely(!data)) {
		kmem_cache_free(cache, skb);
		return nullptr;
	}
	memset(skb, 0, offsetof(struct sk_buff, tail));
	// Whatever the allocator rounded up to is tail room.
	init_data_area(skb, data, SKB_WITH_OVERHEAD(unsigned(ksize(data))));
	if (flags & SKB_ALLOC_FCLONE) {
		struct sk_buff_fclones *fclones = container_of(skb, struct sk_buff_fclones, skb1);
		skb->fclone = SKB_FCLONE_ORIG;
		refcount_set(&fclones->fclone_ref, 1);
		fclones->skb2.fclone = SKB_FCLONE_CLONE;
	}
	return skb;
}
EXPORT_SYMBOL(__alloc_skb);

struct sk_buff *build_skb_around(struct sk_buff *skb, void *data, unsigned int frag_size)
{
	if (unlikely(!skb))
		return nullptr;
	unsigned int size = frag_size ? frag_size : unsigned(ksize(data));
	if (unlikely(size < SHINFO_SIZE))
		return nullptr;
	memset(skb, 0, offsetof(struct sk_buff, tail));
	init_data_area(skb, data, SKB_WITH_OVERHEAD(size));
	if (frag_size)
		skb->head_frag = 1;
	return skb;
}

struct sk_buff *build_skb(void *data, unsigned int frag_size)
{
	auto *skb = static_cast<struct sk_buff *>(kmem_cache_alloc(skbuff_head_cache, GFP_ATOMIC));
	if (unlikely(!skb))
		return nullptr;
	if (!build_skb_around(skb, data, frag_size)) {
		kmem_cache_free(skbuff_head_cache, skb);
		return nullptr;
	}
	return skb;
}

struct sk_buff *alloc_skb_with_frags(unsigned long header_len, unsigned long data_len, int max_page_order, int *errcode,
				     gfp_t gfp_mask)
{
	int npages = int((data_len + (PAGE_SIZE - 1)) >> PAGE_SHIFT);
	*errcode = -EMSGSIZE;
	if (npages > MAX_SKB_FRAGS)
		return nullptr;
	*errcode = -ENOBUFS;
	struct sk_buff *skb = alloc_skb(unsigned(header_len), gfp_mask);
	if (!skb)
		return nullptr;
	skb->truesize += unsigned(npages) << PAGE_SHIFT;
	for (int i = 0; npages > 0; i++) {
		struct page *page = nullptr;
		int order = max_page_order;
		// The largest block that is not bigger than what is left; once
		// one fails, single pages only.
		for (; order > 0; order--) {
			if (npages >= 1 << order) {
				page = alloc_pages(gfp_mask | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY,
						   unsigned(order));
				if (page)
					break;
				max_page_order = 0;
			}
		}
		if (!page) {
			order = 0;
			page = alloc_page(gfp_mask);
			if (!page) {
				kfree_skb(skb);
				return nullptr;
			}
		}
		unsigned long chunk = ovrin::min(data_len, (unsigned long)PAGE_SIZE << order);
		skb_fill_page_desc(skb, i, page, 0, int(chunk));
		data_len -= chunk;
		npages -= 1 << order;
	}
	return skb;
}

void skb_release_head_state(struct sk_buff *skb)
{
	release_head_state(skb);
}

void __kfree_skb(struct sk_buff *skb)
{
	free_skb_now(skb);
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb_unref(skb))
		return;
	atomic_inc(&skb_free_counts.dropped);
	free_skb_now(skb);
}
EXPORT_SYMBOL(kfree_skb);

void consume_skb(struct sk_buff *skb)
{
	if (!skb_unref(skb))
		return;
	atomic_inc(&skb_free_counts.consumed);
	free_skb_now(skb);
}
EXPORT_SYMBOL(consume_skb);

void kfree_skb_list(struct sk_buff *segs)
{
	while (segs) {
		struct sk_buff *next = segs->next;
		kfree_skb(segs);
		segs = next;
	}
}

void kfree_skb_partial(struct sk_buff *skb, bool head_stolen)
{
	atomic_inc(&skb_free_counts.consumed);
	if (head_stolen) {
		// Another packet owns the data area now, with its fragments.
		release_head_state(skb);
		kfree_skbmem(skb);
	} else {
		free_skb_now(skb);
	}
}

unsigned int skb_rbtree_purge(struct rb_root *root)
{
	unsigned int sum = 0;
	struct rb_node *p = rb_first(root);
	while (p) {
		struct sk_buff *skb = rb_entry(p, struct sk_buff, rbnode);
		p = rb_next(p);
		rb_erase(&skb->rbnode, root);
		sum += skb->truesize;
		kfree_skb(skb);
	}
	return sum;
}

void skb_headers_offset_update(struct sk_buff *skb, int off)
{
	if (skb->ip_summed == CHECKSUM_PARTIAL)
		skb->csum_start = u16(skb->csum_start + off);
	if (skb_mac_header_was_set(skb))
		skb->mac_header = u16(skb->mac_header + off);
	skb->network_header = u16(skb->network_header + off);
	if (skb_transport_header_was_set(skb))
		skb->transport_header = u16(skb->transport_header + off);
	skb->inner_transport_header = u16(skb->inner_transport_header + off);
	skb->inner_network_header = u16(skb->inner_network_header + off);
	skb->inner_mac_header = u16(skb->inner_mac_header + off);
}

void skb_copy_header(struct sk_buff *n, const struct sk_buff *old)
{
	__copy_skb_header(n, old);
	skb_shinfo(n)->gso_size = skb_shinfo(old)->gso_size;
	skb_shinfo(n)->gso_segs = skb_shinfo(old)->gso_segs;
	skb_shinfo(n)->gso_type = skb_shinfo(old)->gso_type;
}

void skb_clone_fraglist(struct sk_buff *skb)
{
	struct sk_buff *list;
	skb_walk_frags(skb, list) skb_get(list);
}

int skb_zerocopy_clone(struct sk_buff *nskb, struct sk_buff *orig, gfp_t gfp_mask)
{
	struct ubuf_info *uarg = skb_zcopy(orig);
	if (!uarg)
		return 0;
	struct ubuf_info *mine = skb_zcopy(nskb);
	if (mine == uarg)
		return 0;
	// One record per packet: nskb's pinned pages become its own first.
	if (mine && skb_copy_ubufs(nskb, gfp_mask))
		return -EIO;
	skb_zcopy_set(nskb, uarg, nullptr);
	return 0;
}

void skb_release_zerocopy(struct sk_buff *skb, bool success)
{
	struct ubuf_info *uarg = skb_zcopy(skb);
	skb_shinfo(skb)->tx_flags &= u8(~SKBTX_DEV_ZEROCOPY);
	skb_shinfo(skb)->destructor_arg = nullptr;
	uarg->zerocopy = uarg->zerocopy && success;
	if (refcount_dec_and_test(&uarg->refcnt))
		uarg->callback(uarg, uarg->zerocopy);
}

struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t gfp_mask)
{
	struct sk_buff_fclones *fclones = container_of(skb, struct sk_buff_fclones, skb1);
	struct sk_buff *n;
	if (skb->fclone == SKB_FCLONE_ORIG && refcount_read(&fclones->fclone_ref) == 1) {
		n = &fclones->skb2;
		refcount_set(&fclones->fclone_ref, 2);
	} else {
		n = static_cast<struct sk_buff *>(kmem_cache_alloc(skbuff_head_cache, gfp_mask));
		if (!n)
			return nullptr;
		n->fclone = SKB_FCLONE_UNAVAILABLE;
	}
	return __skb_clone(n, skb);
}
EXPORT_SYMBOL_GPL(skb_clone);

struct sk_buff *skb_morph(struct sk_buff *dst, struct sk_buff *src)
{
	skb_release_all(dst);
	return __skb_clone(dst, src);
}

struct sk_buff *skb_copy(const struct sk_buff *skb, gfp_t gfp_mask)
{
	int headerlen = int(skb_headroom(skb));
	unsigned int size = skb_end_offset(skb) + skb->data_len;
	struct sk_buff *n = __alloc_skb(size, gfp_mask, 0, -1);
	if (!n)
		return nullptr;
	skb_reserve(n, headerlen);
	skb_put(n, skb->len);
	BUG_ON(skb_copy_bits(skb, -headerlen, n->head, headerlen + int(skb->len)));
	skb_copy_header(n, skb);
	return n;
}

struct sk_buff *__pskb_copy_fclone(struct sk_buff *skb, int headroom, gfp_t gfp_mask, bool fclone)
{
	if (headroom < 0)
		return nullptr;
	struct sk_buff *n =
		__alloc_skb(skb_headlen(skb) + unsigned(headroom), gfp_mask, fclone ? SKB_ALLOC_FCLONE : 0, -1);
	if (!n)
		return nullptr;
	skb_reserve(n, headroom);
	skb_put_data(n, skb->data, skb_headlen(skb));
	n->truesize += skb->data_len;
	n->data_len = skb->data_len;
	n->len = skb->len;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (shinfo->nr_frags) {
		if (skb_zerocopy_clone(n, skb, gfp_mask)) {
			kfree_skb(n);
			return nullptr;
		}
		for (int i = 0; i < shinfo->nr_frags; i++) {
			skb_shinfo(n)->frags[i] = shinfo->frags[i];
			__skb_frag_ref(&shinfo->frags[i]);
		}
		skb_shinfo(n)->nr_frags = shinfo->nr_frags;
	}
	if (shinfo->frag_list) {
		skb_shinfo(n)->frag_list = shinfo->frag_list;
		skb_clone_fraglist(n);
	}
	skb_copy_header(n, skb);
	skb_headers_offset_update(n, headroom - int(skb_headroom(skb)));
	return n;
}

struct sk_buff *skb_copy_expand(const struct sk_buff *skb, int newheadroom, int newtailroom, gfp_t gfp_mask)
{
	if (newheadroom < 0 || newtailroom < 0)
		return nullptr;
	struct sk_buff *n = __alloc_skb(unsigned(newheadroom) + skb->len + unsigned(newtailroom), gfp_mask, 0, -1);
	if (!n)
		return nullptr;
	int oldheadroom = int(skb_headroom(skb));
	skb_reserve(n, newheadroom);
	skb_put(n, skb->len);
	// As much of the old headroom as the new one holds, right-aligned.
	int head_copy_len = oldheadroom, head_copy_off = 0;
	if (newheadroom <= head_copy_len)
		head_copy_len = newheadroom;
	else
		head_copy_off = newheadroom - head_copy_len;
	BUG_ON(skb_copy_bits(skb, -head_copy_len, n->head + head_copy_off, int(skb->len) + head_copy_len));
	skb_copy_header(n, skb);
	skb_headers_offset_update(n, newheadroom - oldheadroom);
	return n;
}

struct sk_buff *skb_realloc_headroom(struct sk_buff *skb, unsigned int headroom)
{
	int delta = int(headroom) - int(skb_headroom(skb));
	if (delta <= 0)
		return pskb_copy(skb, GFP_ATOMIC);
	struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
	if (skb2 && pskb_expand_head(skb2, SKB_DATA_ALIGN(delta), 0, GFP_ATOMIC)) {
		kfree_skb(skb2);
		skb2 = nullptr;
	}
	return skb2;
}

int pskb_expand_head(struct sk_buff *skb, int nhead, int ntail, gfp_t gfp_mask)
{
	BUG_ON(nhead < 0 || ntail < 0);
	BUG_ON(skb_shared(skb));
	unsigned int osize = skb_end_offset(skb);
	unsigned int size = osize + unsigned(nhead) + unsigned(ntail);
	if (unlikely(size > SKB_MAX_ALLOC_SIZE))
		return -ENOMEM;
	auto *data = static_cast<unsigned char *>(kmalloc(SKB_DATA_ALIGN(size) + SHINFO_SIZE, gfp_mask));
	if (!data)
		return -ENOMEM;
	size = SKB_WITH_OVERHEAD(unsigned(ksize(data)));
	// The headroom and linear data (what lies past tail is not data),
	// then the shared information with the fragments in use.
	memcpy(data + nhead, skb->head, size_t(skb_tail_pointer(skb) - skb->head));
	struct skb_shared_info *old_shinfo = skb_shinfo(skb);
	memcpy(data + size, old_shinfo,
	       offsetof(struct skb_shared_info, frags) + old_shinfo->nr_frags * sizeof(skb_frag_t));
	if (skb_cloned(skb)) {
		// The old area stays with the clones: this copy takes its own
		// references on what the shared information names.
		if (skb_zcopy(skb))
			refcount_inc(&skb_zcopy(skb)->refcnt);
		for (int i = 0; i < old_shinfo->nr_frags; i++)
			__skb_frag_ref(&old_shinfo->frags[i]);
		if (old_shinfo->frag_list)
			skb_clone_fraglist(skb);
		release_data(skb);
	} else {
		skb_free_head(skb);
	}
	int off = int((data + nhead) - skb->head);
	skb->head = data;
	skb->head_frag = 0;
	skb->data += off;
	skb->end = skb->head + size;
	skb->tail += off;
	skb_headers_offset_update(skb, nhead);
	skb->cloned = 0;
	skb->hdr_len = 0;
	skb->nohdr = 0;
	atomic_set(&skb_shinfo(skb)->dataref, 1);
	// A packet charged to a socket keeps the charge it has.
	if (!skb->sk)
		skb->truesize += size - osize;
	return 0;
}
EXPORT_SYMBOL(pskb_expand_head);

void skb_condense(struct sk_buff *skb)
{
	if (skb->data_len) {
		if (skb->data_len > unsigned(skb->end - skb->tail) || skb_cloned(skb))
			return;
		// Nothing can fail: the room is there.
		__pskb_pull_tail(skb, int(skb->data_len));
	}
	skb->truesize = SKB_TRUESIZE(skb_end_offset(skb));
}

} // extern "C"

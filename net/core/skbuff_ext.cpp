// Packet extensions: records a packet carries beside its data (here the
// security path of a received IPsec packet), in one block shared by the
// packet's clones and copied before it is written.  A copy holds its own
// reference on every transform state the security path names.
#include <ovrin/init.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

#include "skbuff_internal.h"

namespace {

constexpr unsigned int chunks_of(size_t size)
{
	return unsigned((size + 7) / 8);
}

// The length of each kind of record, in 8-byte chunks.
constexpr u8 skb_ext_type_len(int id)
{
	return id == SKB_EXT_SEC_PATH ? u8(chunks_of(sizeof(struct sec_path))) : 0;
}

constexpr unsigned int skb_ext_total_length()
{
	unsigned int len = chunks_of(sizeof(struct skb_ext));
	for (int id = 0; id < SKB_EXT_NUM; id++)
		len += skb_ext_type_len(id);
	return len;
}

constinit struct kmem_cache *skbuff_ext_cache = nullptr;

void *skb_ext_get_ptr(struct skb_ext *ext, enum skb_ext_id id)
{
	return reinterpret_cast<char *>(ext) + (ext->offset[id] << 3);
}

struct skb_ext *skb_ext_alloc()
{
	auto *ext = static_cast<struct skb_ext *>(kmem_cache_alloc(skbuff_ext_cache, GFP_ATOMIC));
	if (ext) {
		memset(ext->offset, 0, sizeof ext->offset);
		ext->chunks = 0;
		refcount_set(&ext->refcnt, 1);
	}
	return ext;
}

// Lets go of the states a security path names.
void skb_ext_put_sp(struct sec_path *sp)
{
	for (int i = 0; i < sp->len; i++)
		xfrm_state_put(sp->xvec[i]);
}

// old itself when nobody else holds it, else a private copy (old's
// reference given up); null when memory is short.
struct skb_ext *skb_ext_maybe_cow(struct skb_ext *old, unsigned int old_active)
{
	if (refcount_read(&old->refcnt) == 1)
		return old;
	struct skb_ext *n = static_cast<struct skb_ext *>(kmem_cache_alloc(skbuff_ext_cache, GFP_ATOMIC));
	if (!n)
		return nullptr;
	memcpy(n, old, old->chunks * 8u);
	refcount_set(&n->refcnt, 1);
	if (old_active & (1u << SKB_EXT_SEC_PATH)) {
		auto *sp = static_cast<struct sec_path *>(skb_ext_get_ptr(old, SKB_EXT_SEC_PATH));
		for (int i = 0; i < sp->len; i++)
			xfrm_state_hold(sp->xvec[i]);
	}
	__skb_ext_put(old);
	return n;
}

} // namespace

extern "C" {

void __init skb_extensions_init(void)
{
	skbuff_ext_cache = kmem_cache_create("skbuff_ext_cache", skb_ext_total_length() * 8, 8, SLAB_PANIC, nullptr);
}

void *skb_ext_add(struct sk_buff *skb, enum skb_ext_id id)
{
	struct skb_ext *ext;
	u8 newoff;
	if (skb->active_extensions) {
		ext = skb_ext_maybe_cow(skb->extensions, skb->active_extensions);
		if (!ext)
			return nullptr;
		if (__skb_ext_exist(ext, id))
			goto set_active;
		newoff = ext->chunks;
	} else {
		ext = skb_ext_alloc();
		if (!ext)
			return nullptr;
		newoff = u8(chunks_of(sizeof(struct skb_ext)));
	}
	ext->chunks = u8(newoff + skb_ext_type_len(id));
	ext->offset[id] = newoff;
set_active:
	skb->extensions = ext;
	skb->active_extensions = u8(skb->active_extensions | (1u << id));
	return skb_ext_get_ptr(ext, id);
}

void __skb_ext_del(struct sk_buff *skb, enum skb_ext_id id)
{
	struct skb_ext *ext = skb->extensions;
	skb->active_extensions = u8(skb->active_extensions & ~(1u << id));
	if (skb->active_extensions == 0) {
		skb->extensions = nullptr;
		__skb_ext_put(ext);
	} else if (id == SKB_EXT_SEC_PATH && refcount_read(&ext->refcnt) == 1) {
		auto *sp = static_cast<struct sec_path *>(skb_ext_get_ptr(ext, id));
		skb_ext_put_sp(sp);
		sp->len = 0;
	}
}

void __skb_ext_put(struct skb_ext *ext)
{
	// The last holder needs no atomic operation.
	if (refcount_read(&ext->refcnt) != 1 && !refcount_dec_and_test(&ext->refcnt))
		return;
	if (__skb_ext_exist(ext, SKB_EXT_SEC_PATH))
		skb_ext_put_sp(static_cast<struct sec_path *>(skb_ext_get_ptr(ext, SKB_EXT_SEC_PATH)));
	kmem_cache_free(skbuff_ext_cache, ext);
}

} // extern "C"

// Packet buffers: moving the boundaries of the data (put, push, pull,
// trim), making fragment bytes linear, copying bytes out wherever they
// lie, and the locked queues of packets.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/skbuff.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

#include "skbuff_internal.h"

namespace {

// Frees the buffers of a fragment list from *listp on and ends the list.
void skb_drop_list(struct sk_buff **listp)
{
	kfree_skb_list(*listp);
	*listp = nullptr;
}

__cold __noreturn void skb_panic(struct sk_buff *skb, unsigned int sz, void *addr, const char *msg)
{
	pr_emerg("%s: text:%px len:%u put:%u head:%px data:%px tail:%#lx end:%#lx\n", msg, addr, skb->len, sz,
		 skb->head, skb->data, (unsigned long)(skb->tail - skb->head), (unsigned long)(skb->end - skb->head));
	BUG();
}

} // namespace

extern "C" {

__cold void skb_over_panic(struct sk_buff *skb, unsigned int sz, void *addr)
{
	skb_panic(skb, sz, addr, "skb_over_panic");
}

__cold void skb_under_panic(struct sk_buff *skb, unsigned int sz, void *addr)
{
	skb_panic(skb, sz, addr, "skb_under_panic");
}

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	BUG_ON(skb_is_nonlinear(skb));
	if (unlikely(len > unsigned(skb->end - skb->tail)))
		skb_over_panic(skb, len, __builtin_return_address(0));
	return __skb_put(skb, len);
}
EXPORT_SYMBOL(skb_put);

void *skb_push(struct sk_buff *skb, unsigned int len)
{
	if (unlikely(len > skb_headroom(skb)))
		skb_under_panic(skb, len, __builtin_return_address(0));
	return __skb_push(skb, len);
}

void *skb_pull(struct sk_buff *skb, unsigned int len)
{
	return unlikely(len > skb->len) ? nullptr : __skb_pull(skb, len);
}

void skb_trim(struct sk_buff *skb, unsigned int len)
{
	if (skb->len > len)
		__skb_trim(skb, len);
}
EXPORT_SYMBOL(skb_trim);

int ___pskb_trim(struct sk_buff *skb, unsigned int len)
{
	if (skb_cloned(skb) && unlikely(pskb_expand_head(skb, 0, 0, GFP_ATOMIC)))
		return -ENOMEM;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	unsigned int offset = skb_headlen(skb);
	int nfrags = shinfo->nr_frags;
	// The first fragment that ends at len or beyond keeps what is before
	// len; every later one and the fragment list go.
	int keep = 0;
	bool cut = offset >= len;
	for (; !cut && keep < nfrags; keep++) {
		skb_frag_t *frag = &shinfo->frags[keep];
		unsigned int end = offset + skb_frag_size(frag);
		if (end >= len) {
			skb_frag_size_set(frag, len - offset);
			keep++;
			cut = true;
			break;
		}
		offset = end;
	}
	if (cut) {
		shinfo->nr_frags = u8(keep);
		for (int i = keep; i < nfrags; i++)
			__skb_frag_unref(&shinfo->frags[i]);
		if (shinfo->frag_list)
			skb_drop_list(&shinfo->frag_list);
	} else {
		// The cut falls in the fragment list: trim the buffer it falls
		// in (a private copy if shared), drop the ones after it.
		struct sk_buff **fragp = &shinfo->frag_list;
		struct sk_buff *frag;
		for (; (frag = *fragp) != nullptr; fragp = &frag->next) {
			unsigned int end = offset + frag->len;
			if (skb_shared(frag)) {
				struct sk_buff *nfrag = skb_clone(frag, GFP_ATOMIC);
				if (unlikely(!nfrag))
					return -ENOMEM;
				nfrag->next = frag->next;
				consume_skb(frag);
				frag = nfrag;
				*fragp = frag;
			}
			if (end < len) {
				offset = end;
				continue;
			}
			if (end > len) {
				int err = pskb_trim(frag, len - offset);
				if (unlikely(err))
					return err;
			}
			if (frag->next)
				skb_drop_list(&frag->next);
			break;
		}
	}
	if (len > skb_headlen(skb)) {
		skb->data_len -= skb->len - len;
		skb->len = len;
	} else {
		skb->len = len;
		skb->data_len = 0;
		skb_set_tail_pointer(skb, int(len));
	}
	if (!skb->sk)
		skb_condense(skb);
	return 0;
}

void *__pskb_pull_tail(struct sk_buff *skb, int delta)
{
	// Room for delta more linear bytes, and a private head to put them in.
	int eat = int(skb->tail + delta - skb->end);
	if (eat > 0 || skb_cloned(skb)) {
		if (pskb_expand_head(skb, 0, eat > 0 ? eat + 128 : 0, GFP_ATOMIC))
			return nullptr;
	}
	if (skb_copy_bits(skb, int(skb_headlen(skb)), skb_tail_pointer(skb), delta))
		return nullptr;
	struct skb_shared_info *shinfo = skb_shinfo(skb);
	// Bytes beyond the fragments come from the fragment list.
	eat = delta;
	for (int i = 0; i < shinfo->nr_frags && eat > 0; i++)
		eat -= int(skb_frag_size(&shinfo->frags[i]));
	if (eat > 0) {
		struct sk_buff *list = shinfo->frag_list;
		struct sk_buff *clone = nullptr;
		struct sk_buff *insp = nullptr;
		do {
			if (list->len <= unsigned(eat)) {
				// Taken whole.
				eat -= int(list->len);
				list = list->next;
				insp = list;
			} else {
				// Taken in part: pull from a private copy.
				if (skb_shared(list)) {
					clone = skb_clone(list, GFP_ATOMIC);
					if (!clone)
						return nullptr;
					insp = list->next;
					list = clone;
				} else {
					insp = list;
				}
				if (!pskb_pull(list, unsigned(eat))) {
					kfree_skb(clone);
					return nullptr;
				}
				break;
			}
		} while (eat);
		// Free the buffers taken whole (and the shared one a clone replaced).
		while ((list = shinfo->frag_list) != insp) {
			shinfo->frag_list = list->next;
			consume_skb(list);
		}
		if (clone) {
			clone->next = list;
			shinfo->frag_list = clone;
		}
	}
	// Drop the fragment bytes now linear.
	eat = delta;
	int k = 0;
	for (int i = 0; i < shinfo->nr_frags; i++) {
		int size = int(skb_frag_size(&shinfo->frags[i]));
		if (size <= eat) {
			__skb_frag_unref(&shinfo->frags[i]);
			eat -= size;
		} else {
			skb_frag_t *frag = &shinfo->frags[k];
			*frag = shinfo->frags[i];
			if (eat) {
				skb_frag_off_add(frag, eat);
				skb_frag_size_sub(frag, eat);
				eat = 0;
			}
			k++;
		}
	}
	shinfo->nr_frags = u8(k);
	skb->tail += delta;
	skb->data_len -= unsigned(delta);
	if (!skb->data_len)
		skb_zcopy_clear(skb, false);
	return skb_tail_pointer(skb);
}

int skb_copy_bits(const struct sk_buff *skb, int offset, void *to, int len)
{
	u8 *dst = static_cast<u8 *>(to);
	bool ok = ovrin::skb::walk(skb, offset, len,
				   [dst](const u8 *p, int n, int pos) { memcpy(dst + pos, p, size_t(n)); });
	return ok ? 0 : -EFAULT;
}
EXPORT_SYMBOL_GPL(skb_copy_bits);

int skb_ensure_writable(struct sk_buff *skb, int write_len)
{
	if (write_len < 0 || !pskb_may_pull(skb, unsigned(write_len)))
		return -ENOMEM;
	if (!skb_cloned(skb) || skb_clone_writable(skb, unsigned(write_len)))
		return 0;
	return pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
}

void skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk)
{
	ovrin::spin_lock_irqsave_guard lock(list->lock);
	__skb_queue_head(list, newsk);
}

void skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	ovrin::spin_lock_irqsave_guard lock(list->lock);
	__skb_queue_tail(list, newsk);
}

struct sk_buff *skb_dequeue(struct sk_buff_head *list)
{
	ovrin::spin_lock_irqsave_guard lock(list->lock);
	return __skb_dequeue(list);
}

struct sk_buff *skb_dequeue_tail(struct sk_buff_head *list)
{
	ovrin::spin_lock_irqsave_guard lock(list->lock);
	return __skb_dequeue_tail(list);
}

void skb_unlink(struct sk_buff *skb, struct sk_buff_head *list)
{
	ovrin::spin_lock_irqsave_guard lock(list->lock);
	__skb_unlink(skb, list);
}

void skb_append(struct sk_buff *old, struct sk_buff *newsk, struct sk_buff_head *list)
{
	ovrin::spin_lock_irqsave_guard lock(list->lock);
	__skb_insert(newsk, old, old->next, list);
}

void skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;
	while ((skb = skb_dequeue(list)) != nullptr)
		kfree_skb(skb);
}
EXPORT_SYMBOL_GPL(skb_queue_purge);

} // extern "C"

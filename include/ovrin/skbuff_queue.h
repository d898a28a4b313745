// What travels with a packet buffer beside its data (the route, the
// owning socket, time stamps, VLAN tags and extensions) and queues of
// buffers, over the records and calls of <ovrin/skbuff.h>, which includes
// this header.
#pragma once

#include <ovrin/skbuff.h>

// ---- The route ----

inline struct dst_entry *skb_dst(const struct sk_buff *skb)
{
	return reinterpret_cast<struct dst_entry *>(skb->_skb_refdst & SKB_DST_PTRMASK);
}

// Attaches a route with the caller's reference.
inline void skb_dst_set(struct sk_buff *skb, struct dst_entry *dst)
{
	skb->_skb_refdst = reinterpret_cast<unsigned long>(dst);
}

// Attaches a route someone else holds (valid until the next grace period).
inline void skb_dst_set_noref(struct sk_buff *skb, struct dst_entry *dst)
{
	skb->_skb_refdst = reinterpret_cast<unsigned long>(dst) | SKB_DST_NOREF;
}

inline bool skb_dst_is_noref(const struct sk_buff *skb)
{
	return (skb->_skb_refdst & SKB_DST_NOREF) && skb_dst(skb);
}

inline void skb_dst_drop(struct sk_buff *skb)
{
	if (skb->_skb_refdst) {
		if (!(skb->_skb_refdst & SKB_DST_NOREF))
			dst_release(skb_dst(skb));
		skb->_skb_refdst = 0UL;
	}
}

// Gives nskb the route of oskb (with a reference of its own).
inline void skb_dst_copy(struct sk_buff *nskb, const struct sk_buff *oskb)
{
	nskb->_skb_refdst = oskb->_skb_refdst;
	if (!(nskb->_skb_refdst & SKB_DST_NOREF))
		dst_clone(skb_dst(nskb));
}

// Makes a route held without a reference a counted one, or drops it when
// its count already reached zero: whether the packet still has a route.
inline bool skb_dst_force(struct sk_buff *skb)
{
	if (skb_dst_is_noref(skb)) {
		struct dst_entry *dst = skb_dst(skb);
		if (!dst_hold_safe(dst))
			dst = nullptr;
		skb->_skb_refdst = reinterpret_cast<unsigned long>(dst);
	}
	return skb->_skb_refdst != 0UL;
}

// ---- The owner ----

// Runs and clears the destructor and detaches the socket.
inline void skb_orphan(struct sk_buff *skb)
{
	if (skb->destructor) {
		skb->destructor(skb);
		skb->destructor = nullptr;
		skb->sk = nullptr;
	} else {
		BUG_ON(skb->sk);
	}
}

// ---- Time stamps ----

inline void __net_timestamp(struct sk_buff *skb)
{
	skb->tstamp = ktime_get_real();
}

// ---- VLAN tags carried beside the data ----

inline bool skb_vlan_tag_present(const struct sk_buff *skb)
{
	return skb->vlan_present;
}

inline u16 skb_vlan_tag_get(const struct sk_buff *skb)
{
	return skb->vlan_tci;
}

inline void __vlan_hwaccel_put_tag(struct sk_buff *skb, __be16 vlan_proto, u16 vlan_tci)
{
	skb->vlan_proto = vlan_proto;
	skb->vlan_tci = vlan_tci;
	skb->vlan_present = 1;
}

inline void __vlan_hwaccel_clear_tag(struct sk_buff *skb)
{
	skb->vlan_present = 0;
}

// ---- Extensions ----

inline bool __skb_ext_exist(const struct skb_ext *ext, enum skb_ext_id i)
{
	return ext->offset[i];
}

inline bool skb_ext_exist(const struct sk_buff *skb, enum skb_ext_id id)
{
	return skb->active_extensions & (1 << id);
}

inline void *skb_ext_find(const struct sk_buff *skb, enum skb_ext_id id)
{
	if (skb_ext_exist(skb, id))
		return reinterpret_cast<char *>(skb->extensions) + (skb->extensions->offset[id] << 3);
	return nullptr;
}

inline void skb_ext_put(struct sk_buff *skb)
{
	if (skb->active_extensions)
		__skb_ext_put(skb->extensions);
}

inline void skb_ext_reset(struct sk_buff *skb)
{
	if (unlikely(skb->active_extensions)) {
		__skb_ext_put(skb->extensions);
		skb->active_extensions = 0;
	}
}

inline void skb_ext_del(struct sk_buff *skb, enum skb_ext_id id)
{
	if (skb_ext_exist(skb, id))
		__skb_ext_del(skb, id);
}

// dst shares src's extensions.
inline void __skb_ext_copy(struct sk_buff *dst, const struct sk_buff *src)
{
	dst->active_extensions = src->active_extensions;
	if (src->active_extensions) {
		refcount_inc(&src->extensions->refcnt);
		dst->extensions = src->extensions;
	}
}

inline struct sec_path *skb_sec_path(const struct sk_buff *skb)
{
	return static_cast<struct sec_path *>(skb_ext_find(skb, SKB_EXT_SEC_PATH));
}

// ---- Queues ----

inline void __skb_queue_head_init(struct sk_buff_head *list)
{
	list->prev = list->next = reinterpret_cast<struct sk_buff *>(list);
	list->qlen = 0;
}

inline void skb_queue_head_init(struct sk_buff_head *list)
{
	spin_lock_init(&list->lock);
	__skb_queue_head_init(list);
}

inline bool skb_queue_empty(const struct sk_buff_head *list)
{
	return list->next == reinterpret_cast<const struct sk_buff *>(list);
}

inline u32 skb_queue_len(const struct sk_buff_head *list)
{
	return list->qlen;
}

inline struct sk_buff *skb_peek(const struct sk_buff_head *list)
{
	struct sk_buff *skb = list->next;
	return skb == reinterpret_cast<const struct sk_buff *>(list) ? nullptr : skb;
}

inline struct sk_buff *skb_peek_tail(const struct sk_buff_head *list)
{
	struct sk_buff *skb = list->prev;
	return skb == reinterpret_cast<const struct sk_buff *>(list) ? nullptr : skb;
}

inline void __skb_insert(struct sk_buff *newsk, struct sk_buff *prev, struct sk_buff *next, struct sk_buff_head *list)
{
	newsk->next = next;
	newsk->prev = prev;
	next->prev = newsk;
	prev->next = newsk;
	list->qlen++;
}

inline void __skb_queue_tail(struct sk_buff_head *list, struct sk_buff *newsk)
{
	__skb_insert(newsk, list->prev, reinterpret_cast<struct sk_buff *>(list), list);
}

inline void __skb_queue_head(struct sk_buff_head *list, struct sk_buff *newsk)
{
	__skb_insert(newsk, reinterpret_cast<struct sk_buff *>(list), list->next, list);
}

inline void __skb_unlink(struct sk_buff *skb, struct sk_buff_head *list)
{
	list->qlen--;
	struct sk_buff *next = skb->next, *prev = skb->prev;
	skb->next = skb->prev = nullptr;
	next->prev = prev;
	prev->next = next;
}

inline struct sk_buff *__skb_dequeue(struct sk_buff_head *list)
{
	struct sk_buff *skb = skb_peek(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}

inline struct sk_buff *__skb_dequeue_tail(struct sk_buff_head *list)
{
	struct sk_buff *skb = skb_peek_tail(list);
	if (skb)
		__skb_unlink(skb, list);
	return skb;
}

// Moves every packet of list to the tail of head (list left undefined
// without its lock: the _init form empties it).
inline void skb_queue_splice_tail(struct sk_buff_head *list, struct sk_buff_head *head)
{
	if (skb_queue_empty(list))
		return;
	struct sk_buff *first = list->next, *last = list->prev, *prev = head->prev;
	first->prev = prev;
	prev->next = first;
	last->next = reinterpret_cast<struct sk_buff *>(head);
	head->prev = last;
	head->qlen += list->qlen;
}

// Moves every packet of list in front of those of head.
inline void skb_queue_splice(struct sk_buff_head *list, struct sk_buff_head *head)
{
	if (skb_queue_empty(list))
		return;
	struct sk_buff *first = list->next, *last = list->prev, *next = head->next;
	first->prev = reinterpret_cast<struct sk_buff *>(head);
	head->next = first;
	last->next = next;
	next->prev = last;
	head->qlen += list->qlen;
}

inline void skb_queue_splice_init(struct sk_buff_head *list, struct sk_buff_head *head)
{
	skb_queue_splice(list, head);
	__skb_queue_head_init(list);
}

inline void skb_queue_splice_tail_init(struct sk_buff_head *list, struct sk_buff_head *head)
{
	skb_queue_splice_tail(list, head);
	__skb_queue_head_init(list);
}

inline void __skb_queue_purge(struct sk_buff_head *list)
{
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(list)) != nullptr)
		kfree_skb(skb);
}

#define skb_queue_walk(queue, skb) \
	for (skb = (queue)->next; skb != reinterpret_cast<struct sk_buff *>(queue); skb = skb->next)

// The same, skb free to leave the queue on the way.
#define skb_queue_walk_safe(queue, skb, tmp)                                                         \
	for (skb = (queue)->next, tmp = skb->next; skb != reinterpret_cast<struct sk_buff *>(queue); \
	     skb = tmp, tmp = skb->next)

// Packet buffers as netlink messages use them: a buffer of a fixed size
// filled from its start, and the netlink port it came from.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>

struct sk_buff {
	unsigned char *data;
	unsigned int len;
	unsigned int size;
	// The sender's port of a request.
	u32 portid;
};

__BEGIN_DECLS
struct sk_buff *alloc_skb(unsigned int size, gfp_t gfp);
// A copy of the buffer and its data.
struct sk_buff *skb_clone(struct sk_buff *skb, gfp_t gfp);
void kfree_skb(struct sk_buff *skb);
void consume_skb(struct sk_buff *skb);
// Appends len bytes and answers where they start (the caller checked the
// room).
void *skb_put(struct sk_buff *skb, unsigned int len);
__END_DECLS

static inline unsigned int skb_tailroom(const struct sk_buff *skb)
{
	return skb->size - skb->len;
}

static inline unsigned char *skb_tail_pointer(const struct sk_buff *skb)
{
	return skb->data + skb->len;
}

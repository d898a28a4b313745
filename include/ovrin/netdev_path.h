// The packet path's per-CPU state and the helpers of the device core
// that work on packet buffers: building a link-layer header, the
// receive-merge offsets and the segmentation decisions.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/netdevice.h>
#include <ovrin/skbuff.h>

// The per-CPU state of the packet path: the receive backlog with its
// polling context, the output queue of scheduled qdiscs, the packets
// freed after transmit, and the transmit nesting depth.
struct softnet_data {
	struct list_head poll_list;
	struct sk_buff_head input_pkt_queue;
	struct napi_struct backlog;
	struct Qdisc *output_queue;
	struct Qdisc **output_queue_tailp;
	struct sk_buff *completion_queue;
	struct sk_buff_head xfrm_backlog;
	unsigned int processed;
	unsigned int time_squeeze;
	unsigned int dropped;
	struct {
		u16 recursion;
		u8 more;
	} xmit;
};

__BEGIN_DECLS
extern struct softnet_data softnet_data;
__END_DECLS

inline int dev_hard_header(struct sk_buff *skb, struct net_device *dev, unsigned short type, const void *daddr,
			   const void *saddr, unsigned int len)
{
	if (!dev->header_ops || !dev->header_ops->create)
		return 0;
	return dev->header_ops->create(skb, dev, type, daddr, saddr, len);
}

inline void skb_gro_pull(struct sk_buff *skb, unsigned int len)
{
	NAPI_GRO_CB(skb)->data_offset += int(len);
}

inline unsigned int skb_gro_offset(struct sk_buff *skb)
{
	return unsigned(NAPI_GRO_CB(skb)->data_offset);
}

inline unsigned int skb_gro_len(struct sk_buff *skb)
{
	return skb->len - skb_gro_offset(skb);
}

inline void *skb_gro_header(struct sk_buff *skb, unsigned int offset)
{
	if (!pskb_may_pull(skb, offset))
		return nullptr;
	return skb->data;
}

inline struct sk_buff *skb_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	return __skb_gso_segment(skb, features, true);
}

// The lowest bit set in the GSO feature range: the features a gso_type
// needs.
inline bool net_gso_ok(netdev_features_t features, int gso_type)
{
	netdev_features_t feature = (netdev_features_t)gso_type << NETIF_F_GSO_SHIFT;
	return (features & feature) == feature;
}

inline bool skb_gso_ok(struct sk_buff *skb, netdev_features_t features)
{
	return net_gso_ok(features, int(skb_shinfo(skb)->gso_type)) &&
	       (!skb_has_frag_list(skb) || (features & NETIF_F_FRAGLIST));
}

inline bool netif_needs_gso(struct sk_buff *skb, netdev_features_t features)
{
	return skb_is_gso(skb) && (!skb_gso_ok(skb, features) || skb->ip_summed != CHECKSUM_PARTIAL);
}

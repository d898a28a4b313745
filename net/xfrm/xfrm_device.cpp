// IPsec on devices that do ESP themselves: binding a state to such a
// device, the choice to hand a packet over untransformed, its preparation
// on the transmit path (segmented in software where the device cannot),
// the resumption of packets whose device transform finished later through
// a per-CPU backlog, and the device notifier that checks the ESP features
// and drops the states of a device that goes down.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/notifier.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/xfrm.h>

#include "xfrm_internal.h"

namespace {

// Moves the data start to where the device expects the payload, by the
// state's outer mode.
void outer_mode_prep(struct xfrm_state *x, struct sk_buff *skb)
{
	const struct xfrm_offload *xo = xfrm_offload(skb);
	const bool segment = xo && (xo->flags & XFRM_GSO_SEGMENT);
	unsigned int hsize;
	if (x->outer_mode.family == AF_INET)
		hsize = 20;
	else if (x->outer_mode.family == AF_INET6)
		hsize = 40;
	else
		return;
	switch (x->outer_mode.encap) {
	case XFRM_MODE_TRANSPORT:
		skb->mac_len = u16(skb->network_header - skb->mac_header);
		if (segment)
			skb->transport_header -= x->props.header_len;
		__skb_pull(skb, unsigned(skb_transport_offset(skb) + x->props.header_len));
		break;
	case XFRM_MODE_TUNNEL:
		if (segment)
			skb->transport_header = skb->network_header + hsize;
		skb->mac_len = u16(skb->network_header - skb->mac_header);
		__skb_pull(skb, skb->mac_len + x->props.header_len);
		break;
	case XFRM_MODE_BEET: {
		if (segment)
			skb->transport_header = skb->network_header + hsize;
		skb->mac_len = u16(skb->network_header - skb->mac_header);
		int p = x->sel.family == AF_INET6 ? 0 : 8;
		if (x->outer_mode.family == AF_INET6)
			p += 20;
		__skb_pull(skb, skb->mac_len + hsize + unsigned(x->props.header_len - p));
		break;
	}
	default:
		break;
	}
}

// Back to the link-layer header after the device's transform step.
void push_to_mac(struct sk_buff *skb)
{
	skb_push(skb, unsigned(skb->data - skb_mac_header(skb)));
}

void unbind(struct xfrm_state *x)
{
	struct net_device *dev = x->xso.dev;
	x->xso = {};
	if (dev)
		dev_put(dev);
}

constinit struct notifier_block xfrm_dev_notifier = {};

int xfrm_api_check(struct net_device *dev)
{
	if ((dev->features & NETIF_F_HW_ESP_TX_CSUM) && !(dev->features & NETIF_F_HW_ESP))
		return NOTIFY_BAD;
	if ((dev->features & NETIF_F_HW_ESP) &&
	    (!dev->xfrmdev_ops || !dev->xfrmdev_ops->xdo_dev_state_add || !dev->xfrmdev_ops->xdo_dev_state_delete))
		return NOTIFY_BAD;
	return NOTIFY_DONE;
}

int xfrm_dev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	switch (event) {
	case NETDEV_REGISTER:
	case NETDEV_FEAT_CHANGE:
		return xfrm_api_check(dev);
	case NETDEV_DOWN:
	case NETDEV_UNREGISTER:
		if (dev->features & NETIF_F_HW_ESP)
			xfrm_dev_state_flush(dev_net(dev), dev, true);
		return NOTIFY_DONE;
	default:
		return NOTIFY_DONE;
	}
}

} // namespace

extern "C" int __cold xfrm_dev_state_add(struct net *net, struct xfrm_state *x, struct xfrm_user_offload *xuo)
{
	if (!x->type_offload || x->encap || x->tfcpad)
		return -EINVAL;
	if (xuo->flags & ~(XFRM_OFFLOAD_IPV6 | XFRM_OFFLOAD_INBOUND))
		return -EINVAL;
	const bool inbound = xuo->flags & XFRM_OFFLOAD_INBOUND;
	struct net_device *dev = dev_get_by_index(net, xuo->ifindex);
	if (!dev) {
		struct xfrm_dst_lookup_params params = {};
		params.net = net;
		params.saddr = inbound ? &x->id.daddr : &x->props.saddr;
		params.daddr = inbound ? &x->props.saddr : &x->id.daddr;
		params.mark = x->props.smark.v & x->props.smark.m;
		struct dst_entry *dst = __xfrm_dst_lookup(x->props.family, &params);
		if (IS_ERR_OR_NULL(dst))
			return 0;
		dev = dst->dev;
		dev_hold(dev);
		dst_release(dst);
	}
	const struct xfrmdev_ops *ops = dev->xfrmdev_ops;
	if (!ops || !ops->xdo_dev_state_add) {
		x->xso.dev = nullptr;
		dev_put(dev);
		return 0;
	}
	if ((x->props.flags & XFRM_STATE_ESN) && !ops->xdo_dev_state_advance_esn) {
		x->xso.dev = nullptr;
		dev_put(dev);
		return -EINVAL;
	}
	struct xfrm_dev_offload *xso = &x->xso;
	xso->dev = dev;
	xso->real_dev = dev;
	xso->num_exthdrs = 1;
	xso->flags = xuo->flags & ~XFRM_OFFLOAD_IPV6;
	xso->dir = inbound ? XFRM_DEV_OFFLOAD_IN : XFRM_DEV_OFFLOAD_OUT;
	int err = ops->xdo_dev_state_add(x);
	if (err) {
		unbind(x);
		return err == -EOPNOTSUPP ? 0 : err;
	}
	return 0;
}

extern "C" void xfrm_dev_state_delete(struct xfrm_state *x)
{
	struct net_device *dev = x->xso.dev;
	if (dev && dev->xfrmdev_ops && dev->xfrmdev_ops->xdo_dev_state_delete)
		dev->xfrmdev_ops->xdo_dev_state_delete(x);
}

extern "C" void xfrm_dev_state_free(struct xfrm_state *x)
{
	struct net_device *dev = x->xso.dev;
	if (!dev || !dev->xfrmdev_ops)
		return;
	if (dev->xfrmdev_ops->xdo_dev_state_free)
		dev->xfrmdev_ops->xdo_dev_state_free(x);
	x->xso.dev = nullptr;
	dev_put(dev);
}

extern "C" bool xfrm_dev_offload_ok(struct sk_buff *skb, struct xfrm_state *x)
{
	if (!x->type_offload || x->encap)
		return false;
	struct dst_entry *dst = skb_dst(skb);
	struct net_device *dev = x->xso.dev;
	const struct dst_entry *child = xfrm_dst_child(dst);
	if ((dev && dev != xfrm_dst_path(dst)->dev) || (child && child->xfrm))
		return false;
	const auto *xdst = reinterpret_cast<const struct xfrm_dst *>(dst);
	const unsigned int mtu = xfrm_state_mtu(x, int(xdst->child_mtu_cached));
	if (skb->len > mtu && !(skb_is_gso(skb) && skb_gso_validate_network_len(skb, mtu)))
		return false;
	if (dev && dev->xfrmdev_ops && dev->xfrmdev_ops->xdo_dev_offload_ok)
		return dev->xfrmdev_ops->xdo_dev_offload_ok(skb, x);
	return true;
}

extern "C" struct sk_buff *validate_xmit_xfrm(struct sk_buff *skb, netdev_features_t features, bool *again)
{
	struct xfrm_offload *xo = xfrm_offload(skb);
	if (likely(!xo) || (xo->flags & XFRM_XMIT))
		return skb;
	netdev_features_t esp_features = features;
	if (!(features & NETIF_F_HW_ESP))
		esp_features = features & ~(NETIF_F_SG | NETIF_F_CSUM_MASK);
	struct sec_path *sp = skb_sec_path(skb);
	struct xfrm_state *x = sp->xvec[sp->len - 1];
	struct net_device *dev = skb->dev;
	if ((xo->flags & XFRM_GRO) || x->xso.dir == XFRM_DEV_OFFLOAD_IN)
		return skb;
	// Prepared already on the upper device it was bound to.
	if (x->xso.dev != dev && x->xso.real_dev == dev)
		return skb;
	{
		// Packets resumed earlier go first.
		ovrin::irq_save_guard irq;
		if (!skb_queue_empty(&softnet_data.xfrm_backlog)) {
			*again = true;
			return skb;
		}
	}
	if (skb_is_gso(skb) && (x->xso.dev != dev || xo->seq.low + u32(skb_shinfo(skb)->gso_segs) < xo->seq.low)) {
		esp_features &= ~(NETIF_F_HW_ESP | NETIF_F_GSO_ESP);
		struct sk_buff *segs = skb_gso_segment(skb, esp_features);
		if (IS_ERR(segs)) {
			kfree_skb(skb);
			atomic_long_inc(&dev->tx_dropped);
			return nullptr;
		}
		if (segs) {
			consume_skb(skb);
			skb = segs;
		}
	}
	if (!skb->next) {
		esp_features |= skb->dev->gso_partial_features;
		outer_mode_prep(x, skb);
		xo->flags |= XFRM_DEV_RESUME;
		int err = x->type_offload->xmit(x, skb, esp_features);
		if (err) {
			if (err == -EINPROGRESS)
				return nullptr;
			XFRM_INC_STATS(xs_net(x), OVRIN_MIB_XFRMOUTSTATEPROTOERROR);
			kfree_skb(skb);
			return nullptr;
		}
		push_to_mac(skb);
		return skb;
	}
	struct sk_buff *head = skb, **link = &head;
	while (skb) {
		struct sk_buff *next = skb->next;
		esp_features |= skb->dev->gso_partial_features;
		struct xfrm_offload *sxo = xfrm_offload(skb);
		if (sxo)
			sxo->flags |= XFRM_DEV_RESUME;
		outer_mode_prep(x, skb);
		int err = x->type_offload->xmit(x, skb, esp_features);
		if (!err) {
			push_to_mac(skb);
			link = &skb->next;
		} else if (err == -EINPROGRESS) {
			// Taken out: it comes back through the resumption.
			*link = next;
			skb->next = nullptr;
		} else {
			XFRM_INC_STATS(xs_net(x), OVRIN_MIB_XFRMOUTSTATEPROTOERROR);
			*link = nullptr;
			kfree_skb_list(skb);
			kfree_skb_list(head);
			return nullptr;
		}
		skb = next;
	}
	return head;
}

extern "C" void xfrm_dev_resume(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	int ret = NETDEV_TX_BUSY;
	rcu_read_lock();
	struct netdev_queue *txq = netdev_core_pick_tx(dev, skb, nullptr);
	const bool lock = !(dev->features & NETIF_F_LLTX);
	if (lock) {
		spin_lock(&txq->_xmit_lock);
		txq->xmit_lock_owner = 0;
	}
	if (!netif_xmit_frozen_or_stopped(txq))
		skb = dev_hard_start_xmit(skb, dev, txq, &ret);
	if (lock) {
		txq->xmit_lock_owner = -1;
		spin_unlock(&txq->_xmit_lock);
	}
	if (!dev_xmit_complete(ret)) {
		ovrin::irq_save_guard irq;
		skb_queue_tail(&softnet_data.xfrm_backlog, skb);
		raise_softirq_irqoff(NET_TX_SOFTIRQ);
	}
	rcu_read_unlock();
}

extern "C" void xfrm_dev_backlog(struct softnet_data *sd)
{
	struct sk_buff_head *backlog = &sd->xfrm_backlog;
	if (skb_queue_empty(backlog))
		return;
	struct sk_buff_head list;
	__skb_queue_head_init(&list);
	{
		ovrin::spin_lock_irqsave_guard lock(backlog->lock);
		skb_queue_splice_init(backlog, &list);
	}
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(&list)))
		xfrm_dev_resume(skb);
}

extern "C" void __init xfrm_dev_init(void)
{
	xfrm_dev_notifier.notifier_call = xfrm_dev_event;
	register_netdevice_notifier(&xfrm_dev_notifier);
}

// The transmit path: a packet picks its device's queue, goes through the
// queue's qdisc or straight to the driver when the qdisc has no queue
// (noqueue), after it was made fit for the device (segmented in
// software, its checksum completed).  Nested transmits (a virtual device
// sending through another) stop at XMIT_RECURSION_LIMIT.  The NET_TX
// soft interrupt runs scheduled disciplines and frees packets freed in
// interrupts.
#include "dev_internal.h"

#include <ovrin/byteorder.h>
#include <ovrin/checksum.h>
#include <ovrin/export.h>
#include <ovrin/rculist.h>
#include <uapi/ovrin/if_ether.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/sch_generic.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/xfrm.h>

namespace {

// What a computed sum of 0 is sent as (0 means "none").
constexpr __sum16 CSUM_MANGLED_0 = __sum16(0xffff);

bool dev_xmit_recursion()
{
	return softnet_data.xmit.recursion >= XMIT_RECURSION_LIMIT;
}

// The queue's lock, unless the driver locks for itself.
void hard_tx_lock(struct net_device *dev, struct netdev_queue *txq)
{
	if (!(dev->features & NETIF_F_LLTX)) {
		spin_lock(&txq->_xmit_lock);
		txq->xmit_lock_owner = 0;
	}
}

void hard_tx_unlock(struct net_device *dev, struct netdev_queue *txq)
{
	if (!(dev->features & NETIF_F_LLTX)) {
		txq->xmit_lock_owner = -1;
		spin_unlock(&txq->_xmit_lock);
	}
}

// Copies of an outgoing packet for the taps that see every packet.
void dev_queue_xmit_nit(struct sk_buff *skb, struct net_device *dev)
{
	struct packet_type *ptype;
	struct list_head *all = dev_ptype_all();
	list_for_each_entry_rcu(ptype, all, list) {
		if (ptype->ignore_outgoing || (ptype->dev && ptype->dev != dev))
			continue;
		if (skb->sk && ptype->af_packet_priv == skb->sk)
			continue;
		struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
		if (!skb2)
			return;
		skb_reset_mac_header(skb2);
		skb2->pkt_type = PACKET_OUTGOING;
		ptype->func(skb2, skb->dev, ptype, skb->dev);
	}
}

int xmit_one(struct sk_buff *skb, struct net_device *dev, struct netdev_queue *txq)
{
	if (dev_ptype_all_used())
		dev_queue_xmit_nit(skb, dev);
	int rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
	if (rc == NETDEV_TX_OK)
		txq->trans_start = jiffies;
	return rc;
}

bool skb_needs_linearize(struct sk_buff *skb, netdev_features_t features)
{
	return skb_is_nonlinear(skb) && ((skb_has_frag_list(skb) && !(features & NETIF_F_FRAGLIST)) ||
					 (skb_shinfo(skb)->nr_frags && !(features & NETIF_F_SG)));
}

// Completes a partial checksum the device cannot.
int skb_csum_hwoffload_help(struct sk_buff *skb, netdev_features_t features)
{
	if (features & NETIF_F_HW_CSUM)
		return 0;
	if (features & (NETIF_F_IP_CSUM | NETIF_F_IPV6_CSUM)) {
		if (skb->protocol == htons(ETH_P_IP) && (features & NETIF_F_IP_CSUM))
			return 0;
		if (skb->protocol == htons(ETH_P_IPV6) && (features & NETIF_F_IPV6_CSUM))
			return 0;
	}
	return skb_checksum_help(skb);
}

struct sk_buff *validate_xmit_skb(struct sk_buff *skb, struct net_device *dev, bool *again)
{
	netdev_features_t features = netif_skb_features(skb);
	if (netif_needs_gso(skb, features)) {
		struct sk_buff *segs = skb_gso_segment(skb, features);
		if (IS_ERR(segs))
			goto out_kfree_skb;
		if (segs) {
			consume_skb(skb);
			skb = segs;
		}
	} else {
		if (skb_needs_linearize(skb, features) && !__pskb_pull_tail(skb, int(skb->data_len)))
			goto out_kfree_skb;
		if (skb->ip_summed == CHECKSUM_PARTIAL && skb_csum_hwoffload_help(skb, features))
			goto out_kfree_skb;
	}
	// Only a packet with a security path can carry an offload record.
	return skb_sec_path(skb) ? validate_xmit_xfrm(skb, features, again) : skb;

out_kfree_skb:
	kfree_skb(skb);
	atomic_long_inc(&dev->tx_dropped);
	return nullptr;
}

// Through the queue's qdisc: a qdisc detached from its queue takes
// nothing; an empty one that may be bypassed and that this caller can own
// sends the packet directly; otherwise it is queued and a run started.
int __dev_xmit_skb(struct sk_buff *skb, struct Qdisc *q, struct net_device *dev, struct netdev_queue *txq)
{
	struct sk_buff *to_free = nullptr;
	int rc;
	qdisc_skb_cb(skb)->pkt_len = skb->len;
	if (const struct qdisc_size_table *stab = READ_ONCE(q->stab))
		__qdisc_calculate_pkt_len(skb, stab);
	if (unlikely(test_bit(__QDISC_STATE_DEACTIVATED, &q->state))) {
		qdisc_drop(skb, q, &to_free);
		rc = NET_XMIT_DROP;
	} else if ((q->flags & (QF_CAN_BYPASS | QF_NOLOCK)) == QF_CAN_BYPASS && !q->q.qlen && qdisc_run_begin(q)) {
		bstats_update(&q->bstats, skb);
		if (sch_direct_xmit(skb, q, dev, txq, nullptr, true))
			__qdisc_run(q);
		qdisc_run_end(q);
		rc = NET_XMIT_SUCCESS;
	} else {
		rc = q->enqueue(skb, q, &to_free) & NET_XMIT_MASK;
		qdisc_run(q);
	}
	if (unlikely(to_free))
		kfree_skb_list(to_free);
	return rc;
}

void net_tx_action(struct softirq_action *)
{
	struct softnet_data *sd = &softnet_data;
	if (sd->completion_queue) {
		struct sk_buff *clist;
		{
			ovrin::irq_save_guard irq;
			clist = sd->completion_queue;
			sd->completion_queue = nullptr;
		}
		while (clist) {
			struct sk_buff *skb = clist;
			clist = clist->next;
			__kfree_skb(skb);
		}
	}
	if (sd->output_queue) {
		struct Qdisc *head;
		{
			ovrin::irq_save_guard irq;
			head = sd->output_queue;
			sd->output_queue = nullptr;
			sd->output_queue_tailp = &sd->output_queue;
		}
		while (head) {
			struct Qdisc *q = head;
			head = head->next_sched;
			clear_bit(__QDISC_STATE_SCHED, &q->state);
			// A qdisc deactivated since it was scheduled is reset.
			if (!test_bit(__QDISC_STATE_DEACTIVATED, &q->state))
				qdisc_run(q);
		}
	}
	xfrm_dev_backlog(sd);
}

} // namespace

extern "C" {

constinit atomic_t netdev_xmit_recursion_drops = ATOMIC_INIT(0);

netdev_features_t netif_skb_features(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;
	netdev_features_t features = dev->features;
	if (skb_is_gso(skb) && skb_shinfo(skb)->gso_segs > dev->gso_max_segs)
		features &= ~NETIF_F_GSO_MASK;
	if (skb->encapsulation)
		features &= dev->hw_enc_features;
	if (skb->vlan_present)
		features &= dev->vlan_features | NETIF_F_HW_VLAN_CTAG_TX;
	if (dev->netdev_ops && dev->netdev_ops->ndo_features_check)
		features &= dev->netdev_ops->ndo_features_check(skb, dev, features);
	return features;
}

int skb_checksum_help(struct sk_buff *skb)
{
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		goto out_set_summed;
	if (WARN_ONCE(skb_is_gso(skb), "skb_checksum_help on a segmentation-offload packet\n"))
		return -EINVAL;
	{
		int offset = skb_checksum_start_offset(skb);
		if (WARN_ONCE(offset < 0 || unsigned(offset) >= skb_headlen(skb),
			      "checksum start %d outside the head\n", offset))
			return -EINVAL;
		__wsum csum = skb_checksum(skb, offset, int(skb->len) - offset, 0);
		offset += skb->csum_offset;
		if (WARN_ONCE(unsigned(offset) + sizeof(__sum16) > skb_headlen(skb),
			      "checksum field outside the head\n"))
			return -EINVAL;
		int ret = skb_ensure_writable(skb, offset + int(sizeof(__sum16)));
		if (ret)
			return ret;
		__sum16 sum = csum_fold(csum);
		*reinterpret_cast<__sum16 *>(skb->data + offset) = sum ? sum : CSUM_MANGLED_0;
	}
out_set_summed:
	skb->ip_summed = CHECKSUM_NONE;
	return 0;
}

struct sk_buff *skb_mac_gso_segment(struct sk_buff *skb, netdev_features_t features)
{
	struct sk_buff *segs = static_cast<struct sk_buff *>(ERR_PTR(-EPROTONOSUPPORT));
	__be16 type = skb->protocol;
	int vlan_depth = skb->mac_len;
	if (type == htons(ETH_P_8021Q) || type == htons(ETH_P_8021AD)) {
		// The protocol inside the tag.
		if (!pskb_may_pull(skb, unsigned(vlan_depth) + 4))
			return static_cast<struct sk_buff *>(ERR_PTR(-EINVAL));
		type = *reinterpret_cast<__be16 *>(skb->data + vlan_depth + 2);
		vlan_depth += 4;
	}
	__skb_pull(skb, unsigned(vlan_depth));
	struct packet_offload *ptype = gro_find_receive_by_type(type);
	if (ptype && ptype->callbacks.gso_segment)
		segs = ptype->callbacks.gso_segment(skb, features);
	__skb_push(skb, unsigned(skb->data - skb_mac_header(skb)));
	return segs;
}

struct sk_buff *__skb_gso_segment(struct sk_buff *skb, netdev_features_t features, bool tx_path)
{
	// A packet whose header others share gets its own first.
	bool needs_check = tx_path ? skb->ip_summed != CHECKSUM_PARTIAL : skb->ip_summed == CHECKSUM_NONE;
	if (needs_check && skb_header_cloned(skb)) {
		int err = pskb_expand_head(skb, 0, 0, GFP_ATOMIC);
		if (err)
			return static_cast<struct sk_buff *>(ERR_PTR(err));
	}
	SKB_GSO_CB(skb)->mac_offset = int(skb_headroom(skb));
	SKB_GSO_CB(skb)->encap_level = 0;
	skb_reset_mac_header(skb);
	skb_reset_mac_len(skb);
	return skb_mac_gso_segment(skb, features);
}

struct sk_buff *validate_xmit_skb_list(struct sk_buff *skb, struct net_device *dev, bool *again)
{
	struct sk_buff *head = nullptr, *tail = nullptr;
	while (skb) {
		struct sk_buff *next = skb->next;
		skb->next = nullptr;
		skb = validate_xmit_skb(skb, dev, again);
		if (skb) {
			// Segments come as a list whose prev points at its last.
			struct sk_buff *last = skb->next ? skb->prev : skb;
			if (!head)
				head = skb;
			else
				tail->next = skb;
			tail = last;
			tail->next = nullptr;
		}
		skb = next;
	}
	return head;
}

struct netdev_queue *netdev_core_pick_tx(struct net_device *dev, struct sk_buff *skb, struct net_device *sb_dev)
{
	unsigned int index = 0;
	if (dev->real_num_tx_queues != 1) {
		if (dev->netdev_ops && dev->netdev_ops->ndo_select_queue)
			index = dev->netdev_ops->ndo_select_queue(dev, skb, sb_dev);
		else
			index = skb->queue_mapping;
		if (index >= dev->real_num_tx_queues)
			index %= dev->real_num_tx_queues;
	}
	skb->queue_mapping = u16(index);
	return netdev_get_tx_queue(dev, index);
}

struct sk_buff *dev_hard_start_xmit(struct sk_buff *first, struct net_device *dev, struct netdev_queue *txq, int *ret)
{
	struct sk_buff *skb = first;
	int rc = NETDEV_TX_OK;
	while (skb) {
		struct sk_buff *next = skb->next;
		skb->next = nullptr;
		rc = xmit_one(skb, dev, txq);
		if (!dev_xmit_complete(rc)) {
			skb->next = next;
			break;
		}
		skb = next;
		if (skb && netif_xmit_stopped(txq)) {
			rc = NETDEV_TX_BUSY;
			break;
		}
	}
	*ret = rc;
	return skb;
}

int __dev_queue_xmit(struct sk_buff *skb, struct net_device *sb_dev)
{
	struct net_device *dev = skb->dev;
	int rc;
	bool again = false;
	skb_reset_mac_header(skb);
	local_bh_disable();
	rcu_read_lock();
	if (dev->priv_flags & IFF_XMIT_DST_RELEASE)
		skb_dst_drop(skb);
	else
		skb_dst_force(skb);
	struct netdev_queue *txq = netdev_core_pick_tx(dev, skb, sb_dev);
	struct Qdisc *q = READ_ONCE(txq->qdisc);
	if (q && q->enqueue && (dev->flags & IFF_UP)) {
		rc = __dev_xmit_skb(skb, q, dev, txq);
		goto out;
	}
	// No queue (noqueue): straight to the driver, if the device is up.
	if (dev->flags & IFF_UP) {
		if (!dev_xmit_recursion()) {
			skb = validate_xmit_skb(skb, dev, &again);
			if (!skb) {
				rc = NET_XMIT_DROP;
				goto out;
			}
			hard_tx_lock(dev, txq);
			if (!netif_xmit_stopped(txq)) {
				softnet_data.xmit.recursion++;
				skb = dev_hard_start_xmit(skb, dev, txq, &rc);
				softnet_data.xmit.recursion--;
				if (dev_xmit_complete(rc)) {
					hard_tx_unlock(dev, txq);
					goto out;
				}
			}
			hard_tx_unlock(dev, txq);
			if (net_ratelimit())
				pr_crit("Virtual device %s asks to queue packet!\n", dev->name);
		} else {
			atomic_inc(&netdev_xmit_recursion_drops);
			if (net_ratelimit())
				pr_crit("Dead loop on virtual device %s, fix it urgently!\n", dev->name);
		}
	}
	rc = -ENETDOWN;
	rcu_read_unlock();
	local_bh_enable();
	atomic_long_inc(&dev->tx_dropped);
	kfree_skb_list(skb);
	return rc;
out:
	rcu_read_unlock();
	local_bh_enable();
	return rc;
}

int dev_queue_xmit(struct sk_buff *skb)
{
	return __dev_queue_xmit(skb, nullptr);
}
EXPORT_SYMBOL(dev_queue_xmit);

void __netif_schedule(struct Qdisc *q)
{
	if (test_and_set_bit(__QDISC_STATE_SCHED, &q->state))
		return;
	ovrin::irq_save_guard irq;
	struct softnet_data *sd = &softnet_data;
	q->next_sched = nullptr;
	*sd->output_queue_tailp = q;
	sd->output_queue_tailp = &q->next_sched;
	raise_softirq_irqoff(NET_TX_SOFTIRQ);
}

void netif_schedule_queue(struct netdev_queue *txq)
{
	if (!netif_xmit_stopped(txq) && txq->qdisc)
		__netif_schedule(txq->qdisc);
}

void dev_kfree_skb_irq(struct sk_buff *skb)
{
	if (!skb)
		return;
	if (refcount_dec_and_test(&skb->users)) {
		ovrin::irq_save_guard irq;
		skb->next = softnet_data.completion_queue;
		softnet_data.completion_queue = skb;
		raise_softirq_irqoff(NET_TX_SOFTIRQ);
	}
}

void dev_kfree_skb_any(struct sk_buff *skb)
{
	if (in_hardirq() || irqs_disabled())
		dev_kfree_skb_irq(skb);
	else
		kfree_skb(skb);
}

int dev_loopback_xmit(struct net *, struct sock *, struct sk_buff *skb)
{
	skb_reset_mac_header(skb);
	__skb_pull(skb, unsigned(skb_network_offset(skb)));
	skb->pkt_type = PACKET_LOOPBACK;
	if (skb->ip_summed == CHECKSUM_NONE)
		skb->ip_summed = CHECKSUM_UNNECESSARY;
	skb_dst_force(skb);
	netif_rx_ni(skb);
	return 0;
}

__cold struct netdev_queue *dev_ingress_queue_create(struct net_device *dev)
{
	if (dev->ingress_queue)
		return dev->ingress_queue;
	auto *queue = static_cast<struct netdev_queue *>(kzalloc(sizeof(struct netdev_queue), GFP_KERNEL));
	if (!queue)
		return nullptr;
	queue->dev = dev;
	spin_lock_init(&queue->_xmit_lock);
	queue->xmit_lock_owner = -1;
	queue->qdisc = queue->qdisc_sleeping = &noop_qdisc;
	dev->ingress_queue = queue;
	return queue;
}

void generic_xdp_tx(struct sk_buff *skb, struct bpf_prog *)
{
	struct net_device *dev = skb->dev;
	struct netdev_queue *txq = netdev_core_pick_tx(dev, skb, nullptr);
	bool sent = false;
	hard_tx_lock(dev, txq);
	if (!netif_xmit_stopped(txq)) {
		int rc = dev->netdev_ops->ndo_start_xmit(skb, dev);
		sent = dev_xmit_complete(rc);
	}
	hard_tx_unlock(dev, txq);
	if (!sent)
		kfree_skb(skb);
}

} // extern "C"

void net_tx_init(void)
{
	softnet_data.output_queue_tailp = &softnet_data.output_queue;
	open_softirq(NET_TX_SOFTIRQ, net_tx_action);
}

// The receive path: netif_rx queues a packet on the CPU's backlog, whose
// polling context the NET_RX soft interrupt runs with every scheduled
// driver context, within a budget; each packet then goes to the handlers
// that take every packet, the device's netfilter ingress hooks and the
// handlers of its ethertype.  Forwarding into a device's receive path,
// the handler and offload registries, polling contexts and busy polling.
#include "dev_internal.h"

#include <ovrin/busy_poll.h>
#include <ovrin/byteorder.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/if_vlan.h>
#include <ovrin/interrupt.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>

namespace {

#define PTYPE_HASH_SIZE 16
#define PTYPE_HASH_MASK (PTYPE_HASH_SIZE - 1)

// Handlers by ethertype, the handlers of every packet and the offloads,
// changed under ptype_lock, read under RCU.
constinit DEFINE_SPINLOCK(ptype_lock);
constinit struct list_head ptype_base[PTYPE_HASH_SIZE];
constinit LIST_HEAD(ptype_all);
constinit LIST_HEAD(offload_base);
constinit int ptype_all_count = 0;
constinit atomic_t ingress_users = ATOMIC_INIT(0);

constinit unsigned int napi_gen_id = 1;

// Packets one NET_RX run handles at most.
constexpr int netdev_budget = 300;

struct list_head *ptype_head(const struct packet_type *pt)
{
	if (pt->type == htons(ETH_P_ALL))
		return &ptype_all;
	return &ptype_base[ntohs(pt->type) & PTYPE_HASH_MASK];
}

int deliver_skb(struct sk_buff *skb, struct packet_type *pt_prev, struct net_device *orig_dev)
{
	refcount_inc(&skb->users);
	return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
}

int __netif_receive_skb_core(struct sk_buff *skb)
{
	struct net_device *orig_dev = skb->dev;
	struct packet_type *ptype, *pt_prev = nullptr;
	skb_reset_network_header(skb);
	if (!skb_transport_header_was_set(skb))
		skb_reset_transport_header(skb);
	skb_reset_mac_len(skb);
	softnet_data.processed++;
another_round:
	skb->skb_iif = skb->dev->ifindex;
	// A tag in the data goes into the tag fields, as a device that takes
	// tags off itself would have put it.
	if (eth_type_vlan(skb->protocol)) {
		skb = skb_vlan_untag(skb);
		if (unlikely(!skb))
			return NET_RX_DROP;
	}
	list_for_each_entry_rcu(ptype, &ptype_all, list) {
		if (ptype->dev && ptype->dev != skb->dev)
			continue;
		if (pt_prev)
			deliver_skb(skb, pt_prev, orig_dev);
		pt_prev = ptype;
	}
	// The device's netfilter ingress hooks, past the taps.
	if (static_branch_unlikely(&nf_hooks_needed[NFPROTO_NETDEV][NF_NETDEV_INGRESS])) {
		const struct nf_hook_entries *e = READ_ONCE(skb->dev->nf_hooks_ingress);
		if (e) {
			if (pt_prev) {
				deliver_skb(skb, pt_prev, orig_dev);
				pt_prev = nullptr;
			}
			struct nf_hook_state state = {.hook = NF_NETDEV_INGRESS,
						      .pf = NFPROTO_NETDEV,
						      .in = skb->dev,
						      .net = dev_net(skb->dev)};
			if (nf_hook_slow(skb, &state, e, 0) != 1)
				return NET_RX_DROP;
		}
	}
	// A tagged packet goes round again as its VLAN device's; a tag no
	// device here serves makes it not ours.
	if (skb->vlan_present) {
		if (pt_prev) {
			deliver_skb(skb, pt_prev, orig_dev);
			pt_prev = nullptr;
		}
		if (vlan_do_receive(&skb))
			goto another_round;
		if (unlikely(!skb))
			return NET_RX_DROP;
		if (skb->vlan_tci & 0x0fff)
			skb->pkt_type = PACKET_OTHERHOST;
		__vlan_hwaccel_clear_tag(skb);
	}
	__be16 type = skb->protocol;
	list_for_each_entry_rcu(ptype, &ptype_base[ntohs(type) & PTYPE_HASH_MASK], list) {
		if (ptype->type != type)
			continue;
		if (ptype->dev && ptype->dev != skb->dev && ptype->dev != orig_dev)
			continue;
		if (pt_prev)
			deliver_skb(skb, pt_prev, orig_dev);
		pt_prev = ptype;
	}
	if (pt_prev) {
		if (skb_orphan_frags(skb, GFP_ATOMIC)) {
			kfree_skb(skb);
			atomic_long_inc(&orig_dev->rx_dropped);
			return NET_RX_DROP;
		}
		return pt_prev->func(skb, skb->dev, pt_prev, orig_dev);
	}
	atomic_long_inc(&skb->dev->rx_nohandler);
	kfree_skb(skb);
	return NET_RX_DROP;
}

int process_backlog(struct napi_struct *napi, int quota)
{
	struct softnet_data *sd = &softnet_data;
	int work = 0;
	while (work < quota) {
		struct sk_buff *skb;
		{
			ovrin::irq_save_guard irq;
			skb = __skb_dequeue(&sd->input_pkt_queue);
			if (!skb) {
				// Empty: the context is done until the next packet.
				list_del_init(&napi->poll_list);
				napi->state = 0;
				break;
			}
		}
		rcu_read_lock();
		__netif_receive_skb_core(skb);
		rcu_read_unlock();
		work++;
	}
	return work;
}

void ____napi_schedule(struct softnet_data *sd, struct napi_struct *napi)
{
	list_add_tail(&napi->poll_list, &sd->poll_list);
	__raise_softirq_irqoff(NET_RX_SOFTIRQ);
}

void net_rx_action(struct softirq_action *)
{
	struct softnet_data *sd = &softnet_data;
	int budget = netdev_budget;
	LIST_HEAD(list);
	LIST_HEAD(repoll);
	{
		ovrin::irq_save_guard irq;
		list_splice_init(&sd->poll_list, &list);
	}
	while (!list_empty(&list)) {
		struct napi_struct *n = list_first_entry(&list, struct napi_struct, poll_list);
		list_del_init(&n->poll_list);
		int work = n->poll(n, n->weight);
		budget -= work;
		// A context that used its whole weight wants more; it stays
		// scheduled, its held packets pushed out first.
		if (work >= n->weight && test_bit(NAPI_STATE_SCHED, &n->state)) {
			if (n->gro_list)
				napi_gro_flush(n, false);
			list_add_tail(&n->poll_list, &repoll);
		}
		if (budget <= 0) {
			sd->time_squeeze++;
			break;
		}
	}
	// What was not reached goes first, before what was scheduled
	// meanwhile; what wants more goes last.
	ovrin::irq_save_guard irq;
	while (!list_empty(&list))
		list_move(list.prev, &sd->poll_list);
	while (!list_empty(&repoll))
		list_move_tail(repoll.next, &sd->poll_list);
	if (!list_empty(&sd->poll_list))
		__raise_softirq_irqoff(NET_RX_SOFTIRQ);
}

// Queues a packet on the backlog: NET_RX_DROP when the device is down or
// the backlog full (counted as the device's and the CPU's drop).
int enqueue_to_backlog(struct sk_buff *skb)
{
	struct softnet_data *sd = &softnet_data;
	{
		ovrin::irq_save_guard irq;
		u32 qlen = skb_queue_len(&sd->input_pkt_queue);
		if (netif_running(skb->dev) && qlen < u32(READ_ONCE(netdev_max_backlog))) {
			if (!qlen && !__test_and_set_bit(NAPI_STATE_SCHED, &sd->backlog.state))
				____napi_schedule(sd, &sd->backlog);
			__skb_queue_tail(&sd->input_pkt_queue, skb);
			return NET_RX_SUCCESS;
		}
		sd->dropped++;
	}
	atomic_long_inc(&skb->dev->rx_dropped);
	kfree_skb(skb);
	return NET_RX_DROP;
}

} // namespace

struct list_head *dev_ptype_all(void)
{
	return &ptype_all;
}

struct list_head *dev_ptype_hash(unsigned int i)
{
	return i < PTYPE_HASH_SIZE ? &ptype_base[i] : nullptr;
}

bool dev_ptype_all_used(void)
{
	return READ_ONCE(ptype_all_count) != 0;
}

extern "C" {

constinit struct softnet_data softnet_data;

void dev_add_pack(struct packet_type *pt)
{
	struct list_head *head = ptype_head(pt);
	ovrin::spin_lock_guard lock(ptype_lock);
	list_add_rcu(&pt->list, head);
	if (head == &ptype_all)
		ptype_all_count++;
}
EXPORT_SYMBOL_GPL(dev_add_pack);

void dev_remove_pack(struct packet_type *pt)
{
	struct list_head *head = ptype_head(pt);
	{
		ovrin::spin_lock_guard lock(ptype_lock);
		struct packet_type *p;
		bool found = false;
		list_for_each_entry(p, head, list) {
			if (p == pt) {
				found = true;
				break;
			}
		}
		if (!found) {
			pr_warn("dev_remove_pack: %p not found\n", pt);
			return;
		}
		list_del_rcu(&pt->list);
		if (head == &ptype_all)
			ptype_all_count--;
	}
	synchronize_net();
}
EXPORT_SYMBOL_GPL(dev_remove_pack);

void dev_add_offload(struct packet_offload *po)
{
	ovrin::spin_lock_guard lock(ptype_lock);
	// In priority order, lowest first.
	struct list_head *head = &offload_base;
	struct packet_offload *elem;
	list_for_each_entry(elem, &offload_base, list) {
		if (po->priority < elem->priority)
			break;
		head = &elem->list;
	}
	list_add_rcu(&po->list, head);
}

__cold void dev_remove_offload(struct packet_offload *po)
{
	{
		ovrin::spin_lock_guard lock(ptype_lock);
		list_del_rcu(&po->list);
	}
	synchronize_net();
}

struct packet_offload *gro_find_receive_by_type(__be16 type)
{
	struct packet_offload *ptype;
	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type == type && ptype->callbacks.gro_receive)
			return ptype;
	}
	// Segmentation only: an offload without a merge callback.
	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type == type)
			return ptype;
	}
	return nullptr;
}

struct packet_offload *gro_find_complete_by_type(__be16 type)
{
	struct packet_offload *ptype;
	list_for_each_entry_rcu(ptype, &offload_base, list) {
		if (ptype->type == type && ptype->callbacks.gro_complete)
			return ptype;
	}
	return nullptr;
}

void synchronize_net(void)
{
	synchronize_rcu();
}

void net_inc_ingress_queue(void)
{
	atomic_inc(&ingress_users);
}

void net_dec_ingress_queue(void)
{
	atomic_dec(&ingress_users);
}

int netif_rx(struct sk_buff *skb)
{
	return enqueue_to_backlog(skb);
}
EXPORT_SYMBOL(netif_rx);

int netif_rx_ni(struct sk_buff *skb)
{
	local_bh_disable();
	int ret = netif_rx(skb);
	local_bh_enable();
	return ret;
}

int netif_receive_skb(struct sk_buff *skb)
{
	rcu_read_lock();
	int ret = __netif_receive_skb_core(skb);
	rcu_read_unlock();
	return ret;
}

int netif_receive_skb_core(struct sk_buff *skb)
{
	return netif_receive_skb(skb);
}

bool is_skb_forwardable(const struct net_device *dev, const struct sk_buff *skb)
{
	if (!(dev->flags & IFF_UP))
		return false;
	unsigned int len = dev->mtu + dev->hard_header_len + 4; // a VLAN tag
	if (skb->len <= len)
		return true;
	return skb_is_gso(skb);
}

int __dev_forward_skb(struct net_device *dev, struct sk_buff *skb)
{
	if (skb_orphan_frags(skb, GFP_ATOMIC) || !is_skb_forwardable(dev, skb)) {
		atomic_long_inc(&dev->rx_dropped);
		kfree_skb(skb);
		return NET_RX_DROP;
	}
	skb_scrub_packet(skb, !net_eq(dev_net(dev), dev_net(skb->dev)));
	skb->priority = 0;
	skb->protocol = eth_type_trans(skb, dev);
	skb_postpull_rcsum(skb, skb_mac_header(skb), ETH_HLEN);
	return 0;
}

int dev_forward_skb(struct net_device *dev, struct sk_buff *skb)
{
	int ret = __dev_forward_skb(dev, skb);
	return ret ? ret : netif_rx(skb);
}
EXPORT_SYMBOL(dev_forward_skb);

void netif_napi_add(struct net_device *dev, struct napi_struct *napi, int (*poll)(struct napi_struct *, int),
		    int weight)
{
	INIT_LIST_HEAD(&napi->poll_list);
	napi->gro_list = nullptr;
	napi->gro_count = 0;
	napi->poll = poll;
	napi->weight = weight;
	napi->dev = dev;
	// Added disabled: napi_enable lets it run.
	napi->state = 1UL << NAPI_STATE_SCHED;
	{
		ovrin::irq_save_guard irq;
		// Ids from 2 up: 0 and 1 mean "none" to busy polling.
		napi->napi_id = ++napi_gen_id;
		list_add_tail(&napi->dev_list, &dev->napi_list);
	}
}

void netif_napi_del(struct napi_struct *napi)
{
	{
		ovrin::irq_save_guard irq;
		list_del_init(&napi->dev_list);
	}
	napi_gro_flush(napi, false);
}

void napi_enable(struct napi_struct *n)
{
	clear_bit(NAPI_STATE_SCHED, &n->state);
	clear_bit(NAPI_STATE_DISABLE, &n->state);
}

void napi_disable(struct napi_struct *n)
{
	set_bit(NAPI_STATE_DISABLE, &n->state);
	while (test_and_set_bit(NAPI_STATE_SCHED, &n->state))
		schedule();
	napi_gro_flush(n, false);
}

bool napi_schedule_prep(struct napi_struct *n)
{
	if (test_bit(NAPI_STATE_DISABLE, &n->state))
		return false;
	return !test_and_set_bit(NAPI_STATE_SCHED, &n->state);
}

void __napi_schedule(struct napi_struct *n)
{
	ovrin::irq_save_guard irq;
	____napi_schedule(&softnet_data, n);
}

bool napi_complete_done(struct napi_struct *n, int)
{
	if (n->gro_list)
		napi_gro_flush(n, false);
	ovrin::irq_save_guard irq;
	list_del_init(&n->poll_list);
	clear_bit(NAPI_STATE_SCHED, &n->state);
	return true;
}

void napi_busy_loop(unsigned int napi_id, bool (*loop_end)(void *, unsigned long), void *loop_end_arg)
{
	unsigned long start_time = loop_end ? busy_loop_current_time() : 0;
	struct napi_struct *napi = nullptr;
	// Find the context by its id among every device's.
	rcu_read_lock();
	struct net *net;
	for_each_net(net) {
		struct net_device *dev;
		list_for_each_entry_rcu(dev, &net->dev_base_head, dev_list) {
			struct napi_struct *n;
			list_for_each_entry(n, &dev->napi_list, dev_list) {
				if (n->napi_id == napi_id)
					napi = n;
			}
		}
	}
	rcu_read_unlock();
	if (!napi)
		return;
	for (;;) {
		local_bh_disable();
		if (napi_schedule_prep(napi)) {
			int work = napi->poll(napi, 8);
			if (work < 8 && test_bit(NAPI_STATE_SCHED, &napi->state))
				napi_complete_done(napi, work);
			else if (test_bit(NAPI_STATE_SCHED, &napi->state))
				clear_bit(NAPI_STATE_SCHED, &napi->state);
		}
		local_bh_enable();
		if (!loop_end || loop_end(loop_end_arg, start_time))
			break;
		if (need_resched())
			break;
	}
}

} // extern "C"

// What the backlog still holds for devices on their way out goes: they
// would be received after their device (and, for a namespace's last
// devices, the namespace) was freed, when ksoftirqd gets to them.
void flush_backlog(void)
{
	struct softnet_data *sd = &softnet_data;
	struct sk_buff_head dead;
	__skb_queue_head_init(&dead);
	{
		ovrin::irq_save_guard irq;
		struct sk_buff *skb, *tmp;
		skb_queue_walk_safe(&sd->input_pkt_queue, skb, tmp)
		{
			if (skb->dev->reg_state == NETREG_UNREGISTERING) {
				__skb_unlink(skb, &sd->input_pkt_queue);
				__skb_queue_tail(&dead, skb);
			}
		}
	}
	struct sk_buff *skb;
	while ((skb = __skb_dequeue(&dead)) != nullptr) {
		atomic_long_inc(&skb->dev->rx_dropped);
		kfree_skb(skb);
	}
}

void net_rx_init(void)
{
	struct softnet_data *sd = &softnet_data;
	for (struct list_head &head : ptype_base)
		INIT_LIST_HEAD(&head);
	INIT_LIST_HEAD(&sd->poll_list);
	skb_queue_head_init(&sd->input_pkt_queue);
	skb_queue_head_init(&sd->xfrm_backlog);
	INIT_LIST_HEAD(&sd->backlog.poll_list);
	sd->backlog.poll = process_backlog;
	sd->backlog.weight = weight_p;
	open_softirq(NET_RX_SOFTIRQ, net_rx_action);
}
